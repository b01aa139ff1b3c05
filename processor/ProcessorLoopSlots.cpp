#include "processor/PellitonV1AudioProcessor.h"

double PellitonV1AudioProcessor::ratioForSemitones (int semitones) const noexcept
{
    semitones = juce::jlimit (-12, 12, semitones);
    return semitones >= 0 ? ratioTable[(size_t) semitones] : ratioTable[(size_t) (13 - semitones)];
}

int PellitonV1AudioProcessor::quantiseSemitones (int semitones) const
{
    const auto label = choiceLabel (*quantization);

    if (label == octavesLabel)
    {
        if (semitones >= 7) return 12;
        if (semitones < -6) return -12;
        return 0;
    }

    if (label == octavesAndFifthsLabel)
    {
        if (semitones >= 10) return 12;
        if (semitones >= 5) return 7;
        if (semitones < -9) return -12;
        if (semitones < -4) return -7;
        return 0;
    }

    return semitones;
}

void PellitonV1AudioProcessor::updatePitchRatio()
{
    const auto quantised = quantiseSemitones (semitonePlayback->get());
    quantisedSemitones.store (quantised, std::memory_order_relaxed);
    currentRatio.store (ratioForSemitones (quantised), std::memory_order_relaxed);
}

int PellitonV1AudioProcessor::fadeLengthSamples (int length) const
{
    if (isFadeTimeInSeconds())
        return (int) ((float) sampleRate * readRaw (fadeTimeSeconds));

    return (int) (readRaw (fadeTimePercentage) / 100.0f * (float) length);
}

int PellitonV1AudioProcessor::requiredBufferLength (std::optional<double> ratio) const
{
    const auto r = ratio.value_or (getCurrentRatio());
    const auto macro = cachedMacroMode.load (std::memory_order_relaxed);

    if (! cachedTempoSynced.load (std::memory_order_relaxed))
        return (int) ((float) sampleRate * readRaw (macro ? macroLooperBufferLengthSeconds : looperBufferLengthSeconds));

    const auto bar = 60.0 / hostTempo.load (std::memory_order_relaxed) * 4.0 * (double) sampleRate * r;

    if (macro)
    {
        const auto label = choiceLabel (*macroLooperBufferLengthSynced);
        const std::pair<const juce::String*, double> beatsByLabel[] = {
            { &twoBeatsLabel, 2 }, { &threeBeatsLabel, 3 }, { &oneBarLabel, 4 }, { &fiveBeatsLabel, 5 },
            { &sixBeatsLabel, 6 }, { &sevenBeatsLabel, 7 }, { &twoBarsLabel, 8 }, { &threeBarsLabel, 12 },
            { &fourBarsLabel, 16 }, { &fiveBarsLabel, 20 }, { &sixBarsLabel, 24 }, { &sevenBarsLabel, 28 },
            { &eightBarsLabel, 32 }
        };

        double beats = 1.0; // fall-through: one beat
        for (const auto& [candidate, value] : beatsByLabel)
            if (label == *candidate) { beats = value; break; }

        return (int) (bar * beats / 4.0);
    }

    const auto label = choiceLabel (*looperBufferLengthSynced);
    const std::pair<const juce::String*, double> fractionsByLabel[] = {
        { &dottedHalfNoteLabel, 3.0 / 4.0 }, { &halfNoteLabel, 1.0 / 2.0 }, { &tripletHalfNoteLabel, 1.0 / 3.0 },
        { &dottedQuarterNoteLabel, 3.0 / 8.0 }, { &quarterNoteLabel, 1.0 / 4.0 }, { &tripletQuarterNoteLabel, 1.0 / 6.0 },
        { &dottedEighthNoteLabel, 3.0 / 16.0 }, { &eighthNoteLabel, 1.0 / 8.0 }, { &tripletEighthNoteLabel, 1.0 / 12.0 },
        { &dottedSixteenthNoteLabel, 3.0 / 32.0 }, { &sixteenthNoteLabel, 1.0 / 16.0 }, { &tripletSixteenthNoteLabel, 1.0 / 24.0 },
        { &thirtySecondNoteLabel, 1.0 / 32.0 }, { &sixtyFourthNoteLabel, 1.0 / 64.0 }
    };

    double fraction = 1.0; // fall-through: one whole bar
    for (const auto& [candidate, value] : fractionsByLabel)
        if (label == *candidate) { fraction = value; break; }

    return (int) (bar * fraction);
}

Looper* PellitonV1AudioProcessor::getLooper (int index) const noexcept
{
    if (index < 0 || index >= numSlots)
        index = 0;

    return looperTable[(size_t) index].load (std::memory_order_acquire);
}

Looper* PellitonV1AudioProcessor::getRecorder() const noexcept
{
    return looperTable[recorderIndex].load (std::memory_order_acquire);
}
