#pragma once

#include "processor/PellitonV1AudioProcessor.h"

// What renderLooper works with: filled in once per block, then per segment, then per looper, so
// that a small block does not spend on it again what it spent on the block before.
struct PellitonV1AudioProcessor::RenderSettings
{
    // The whole block
    int channels;
    bool linked;
    // Linked with a first module in the chain: the sequencer gives each slot its pitch.
    bool pitchFromSequencer;
    float blockLength;
    bool infiniteHold;
    std::uint64_t holdLength;
    int wetChannels;
    float* wet[2];
    // A mono loop with stereo outputs is added to the second wet channel too.
    bool monoToBoth;

    // One segment: [segmentStart, segmentStart + segmentCount)
    int segmentStart;
    int segmentCount;

    // One looper's pass over the segment
    int slotIndex;
    bool reverse;
    int crossfade;
    // The gain ramp of a direction change for every block index (null without a ramp).
    const float* ramp;
    // A direction change's passes over the segment.
    FirstPassMemo memo;
};

// How many samples from the looper's position a steady run can render (0: the next sample needs
// renderSample). Inline: every looper asks at least once in every segment.
inline int PellitonV1AudioProcessor::steadyRunLength (const Looper& looper, int remaining, const RenderSettings& settings) const noexcept
{
    // The start of a pass crossfades with the neighbouring pass's tail.
    if (looper.position - (double) looper.windowStart < (double) settings.crossfade)
        return 0;

    // Steady runs read every loop channel they write: stereo to stereo, mono to mono or to both.
    const auto bufferChannels = looper.buffer->getNumChannels();
    const auto layoutHandled = (settings.channels == 2 && bufferChannels >= 2 && settings.wetChannels == 2)
                            || (settings.channels == 1 && bufferChannels >= 1 && settings.wetChannels >= 1);
    if (! layoutHandled)
        return 0;

    switch (looper.getState())
    {
        case Looper::fadingIn:
        case Looper::beingReplaced:
            return remaining;

        case Looper::playing:
        {
            // The hold expires at the first sample that starts with more than the hold played.
            if (settings.infiniteHold)
                return remaining;
            if (looper.samplesPlayed > settings.holdLength)
                return 0;
            const auto beforeExpiry = settings.holdLength - looper.samplesPlayed + 1;
            return (int) juce::jmin ((std::uint64_t) remaining, beforeExpiry);
        }

        case Looper::fadingOut:
        case Looper::pausing:
            // The sample that completes the fade stops the looper.
            return juce::jlimit (0, remaining, looper.fadeLength - 1 - looper.fadeCounter);

        default:
            // Idle, paused and resuming loopers are rendered sample by sample.
            return 0;
    }
}
