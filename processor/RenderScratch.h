#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

struct Looper;

// How a looper's render takes part in a direction change: the first pass records what it reads,
// the second may walk back over it.
enum class FirstPassMemo { none, record, reuse };

// Working memory of the loop rendering, one entry per sample of the largest block, allocated
// where the block size grows (never in a steady block).
//
// A direction change renders a segment twice: the old direction ramped out, then the new one
// ramped in, continuing from where the first pass left the looper. When the pitch holds still,
// the second pass walks back over the very positions the first read. So the first pass, when one
// steady run renders the whole segment, records each position and the loop's samples there; the
// second pass checks that every one of its steps lands exactly on the recorded positions and then
// takes the samples from here instead of walking and reading again; meanwhile the first pass's own
// samples wait here too, and both passes are mixed into the wet signal in one go. Where the first pass's steps
// add without rounding (a pitch that is a power of two, say, from a position it divides), the
// positions need no record: walking back lands on each of them exactly.
struct RenderScratch
{
    static constexpr int maximumChannels = 2;

    void setSize (int samples)
    {
        if (samples <= size)
            return;
        firstPassPositions.allocate ((size_t) samples, false);
        for (auto& channel : firstPassSamples)
            channel.allocate ((size_t) samples, false);
        for (auto& ramp : ramps)
        {
            ramp.values.allocate ((size_t) samples, false);
            ramp.blockSize = 0;
        }
        size = samples;
    }

    // The first pass of a direction change over one segment.
    struct FirstPass
    {
        bool whole = false; // one steady run rendered the whole segment, without a wrap
        const Looper* looper = nullptr;
        const juce::AudioBuffer<float>* buffer = nullptr;
        int length = 0;
        int start = 0, count = 0;
        double endPosition = 0.0; // where it left the looper
        // Its positions are in firstPassPositions; or else its steps added without rounding, and
        // its start position and step tell every one.
        bool positionsRecorded = true;
        double startPosition = 0.0;
        double step = 0.0;
        // Its samples are recorded but not mixed yet: the second pass mixes them with its own, or
        // on their own first. It began with these counters, in this state, with this ramp.
        bool mixPending = false;
        std::uint64_t startSamplesPlayed = 0;
        int startFadeCounter = 0;
        int state = 0;
        const float* rampOut = nullptr;
    };
    FirstPass firstPass;
    // By block index: the positions the first pass read and the loop's samples there.
    juce::HeapBlock<double> firstPassPositions;
    std::array<juce::HeapBlock<float>, maximumChannels> firstPassSamples;

    // The gain ramp of a direction change for every index of a block, worked out once for all the
    // loopers of the block: the factor at block index n is gainFrom + (gainTo - gainFrom) * n /
    // (blockSize - 1), or gainFrom for a one-sample block.
    const float* rampFor (float gainFrom, float gainTo, int blockSize) noexcept
    {
        jassert (blockSize <= size);
        for (auto& ramp : ramps)
            if (ramp.blockSize == blockSize && ramp.gainFrom == gainFrom && ramp.gainTo == gainTo)
                return ramp.values.get();

        auto& ramp = ramps[nextRamp];
        nextRamp = (nextRamp + 1) % ramps.size();
        const auto denominator = (float) (blockSize - 1);
        const auto longBlock = (float) blockSize > 1.0f;
        for (int n = 0; n < blockSize; ++n)
            ramp.values[n] = longBlock ? gainFrom + (gainTo - gainFrom) * (float) n / denominator : gainFrom;
        ramp.gainFrom = gainFrom;
        ramp.gainTo = gainTo;
        ramp.blockSize = blockSize;
        return ramp.values.get();
    }

    int size = 0;

private:
    struct Ramp
    {
        juce::HeapBlock<float> values;
        float gainFrom = 0.0f, gainTo = 0.0f;
        int blockSize = 0;
    };
    std::array<Ramp, 2> ramps; // the ramp out and the ramp in
    size_t nextRamp = 0;
};
