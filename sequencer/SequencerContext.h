#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The settings block shared by all modules of one chain. The manager holds it; modules only read it.
// Tempo and sample rate are written by the audio and preparation paths while modules read them,
// hence atomic; the other settings change under the manager's state lock.
struct SequencerContext
{
    SequencerContext();

    int RootNote = 0;
    int Octave = -1;
    std::atomic<double> bpm { 70.0 };
    std::atomic<double> sampleRate { 48000.0 };
    int ScaleOption = 8;
    bool scaleHasBeenSet = false;
    juce::Array<int> QuantizedPitches; // allowed pitch classes 0..11, ascending
    int SequenceLength = 4;
    int SequenceLengthType = 2;
    // The channel setting the MIDI engine emits on (rounded; 1..16, 0 off). Absent reads as 0.
    const std::atomic<float>* outputChannelRef = nullptr;

    // A tempo or rate that is not a positive finite number is ignored: the last good one stays,
    // so no step length is ever derived from it.
    void setTempo (double newBpm) noexcept;
    void setSampleRate (double newSampleRate) noexcept;

    int getOutputChannel() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (SequencerContext)
};
