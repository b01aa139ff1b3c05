/*
 * Sets up the shared context with every pitch class allowed and guards the tempo, sample-rate and
 * output-channel values against non-finite or non-positive input.
 */
#include "sequencer/SequencerContext.h"

#include <cmath>

SequencerContext::SequencerContext()
{
    // Chromatic 0..11 to start, so quantising lets every pitch class through until a scale is set.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        QuantizedPitches.add (pitchClass);
}

void SequencerContext::setTempo (double newBpm) noexcept
{
    if (std::isfinite (newBpm) && newBpm > 0.0)
        bpm.store (newBpm, std::memory_order_relaxed);
}

void SequencerContext::setSampleRate (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate.store (newSampleRate, std::memory_order_relaxed);
}

int SequencerContext::getOutputChannel() const noexcept
{
    if (outputChannelRef == nullptr)
        return 0;

    const auto value = outputChannelRef->load (std::memory_order_relaxed);
    // NaN or infinity reads as 0, the same as no channel; 2.6 rounds to 3.
    return std::isfinite (value) ? juce::roundToInt (value) : 0;
}
