#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// How a looper's render takes part in a direction change: the first pass records what it reads,
// the second may walk back over it.
enum class FirstPassMemo { none, record, reuse };

// Working memory of the loop rendering, one entry per sample of the largest block, allocated
// where the block size grows (never in a steady block).
//
// A direction change renders a segment twice: the old direction ramped out, then the new one
// ramped in, continuing from where the first pass left the looper. When the pitch holds still,
// the second pass walks back over the very positions the first read. So the first pass, when one
// steady run may render the whole segment, records each position and the loop's samples there;
// the second pass checks that every one of its steps lands exactly on the recorded positions and
// then takes the samples from here instead of walking and reading again; meanwhile the first
// pass's own samples wait here too, and both passes are mixed into the wet signal in one go.
// Where the first pass's steps add without rounding (a pitch that is a power of two, say, from a position it divides), the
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
        rampOut.allocate ((size_t) samples, false);
        rampIn.allocate ((size_t) samples, false);
        rampBlockSize = 0;
        size = samples;
    }

    // Fills the ramps in for blocks of blockSize samples, unless they are already.
    void prepareRamps (int blockSize) noexcept
    {
        if (blockSize == rampBlockSize)
            return;
        jassert (blockSize <= size);
        fillRamp (rampOut.get(), 1.0f, 0.0f, blockSize);
        fillRamp (rampIn.get(), 0.0f, 1.0f, blockSize);
        rampBlockSize = blockSize;
    }

    // The first pass of a direction change over the segment, when one steady run rendered all of
    // it without a wrap.
    struct FirstPass
    {
        // Its samples are recorded but not mixed yet: the second pass mixes them with its own, or
        // on their own first. It began with these counters, in this state.
        bool mixPending = false;
        std::uint64_t startSamplesPlayed = 0;
        int startFadeCounter = 0;
        int state = 0;
        double endPosition = 0.0; // where it left the looper
        // Its positions are in firstPassPositions; or else its steps added without rounding, and
        // its start position and step tell every one.
        bool positionsRecorded = true;
        double startPosition = 0.0;
        double step = 0.0;
    };
    FirstPass firstPass;
    // By block index: the positions the first pass read and the loop's samples there.
    juce::HeapBlock<double> firstPassPositions;
    std::array<juce::HeapBlock<float>, maximumChannels> firstPassSamples;

    // The gain ramps of a direction change by block index, worked out once for all the loopers of
    // a block: the first pass's from 1 to 0, the second's from 0 to 1.
    juce::HeapBlock<float> rampOut, rampIn;

    int size = 0;

private:
    // The factor at block index n is from + (to - from) * n / (blockSize - 1), or `from` for a
    // one-sample block.
    static void fillRamp (float* ramp, float from, float to, int blockSize) noexcept
    {
        const auto denominator = (float) (blockSize - 1);
        const auto longBlock = (float) blockSize > 1.0f;
        for (int n = 0; n < blockSize; ++n)
            ramp[n] = longBlock ? from + (to - from) * (float) n / denominator : from;
    }

    int rampBlockSize = 0;
};
