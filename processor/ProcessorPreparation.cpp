#include "processor/PellitonV1AudioProcessor.h"

void PellitonV1AudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = (int) newSampleRate;
    blockSize = samplesPerBlock;
    updatePitchRatio();
    updateHoldTime();
    prepared.store (true);
}

void PellitonV1AudioProcessor::updateHoldTime()
{
    const auto macro = readBool (macroMode);
    const auto hold = readRaw (macro ? macroDecayRateSeconds : decayRateSeconds);
    const auto maximum = macro ? macroHoldMaximum : holdMaximum;

    holdLengthSamples.store ((std::uint64_t) ((float) sampleRate * hold), std::memory_order_relaxed);
    infiniteHold.store (juce::approximatelyEqual (hold, maximum), std::memory_order_relaxed);
}
