#pragma once

#include "processor/PellitonV1AudioProcessor.h"

// What stays fixed while renderLooper renders one segment of one looper.
struct PellitonV1AudioProcessor::RenderSettings
{
    int channels;
    int outputChannels;
    int slotIndex;
    bool reverse;
    bool linked;
    int crossfade;
    bool rampActive;
    float gainFrom;
    float gainTo;
    float rampDenominator;
    float blockLength;
    bool infiniteHold;
    std::uint64_t holdLength;
    int wetChannels;
    float* wet[2];
    // A mono loop with stereo outputs is added to the second wet channel too.
    bool monoToBoth;
    // The gain ramp of a direction change for every block index (null without a ramp).
    const float* ramp;
    // A direction change's passes, over the segment [segmentStart, segmentStart + segmentCount).
    FirstPassMemo memo;
    int segmentStart;
    int segmentCount;

    // The gain ramp of a direction change at block index n.
    float rampAt (int n) const noexcept
    {
        if (! rampActive)
            return 1.0f;
        return blockLength > 1.0f ? gainFrom + (gainTo - gainFrom) * (float) n / rampDenominator : gainFrom;
    }
};
