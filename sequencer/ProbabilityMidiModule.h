#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/UnrecordedNotes.h"

#include <array>
#include <cstdint>

// Module type 8: lets each incoming note through with the probability of the current step of an
// eight-step sequence, and drops the rest together with their note-offs and aftertouch.
class ProbabilityMidiModule : public MidiModule
{
public:
    static constexpr int numSteps = 8;
    static constexpr int numHeldNotes = 25;
    // The length, then the eight probabilities.
    static constexpr int dataSize = 68;
    // A single probability: a one-step sequence.
    static constexpr int singleProbabilitySize = 8;

    struct HeldNote
    {
        int note = 0;
        bool passed = false; // its note-on was let through
        bool inUse = false;
        int channel = 0;
    };

    ProbabilityMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                       bool endOfSequence) override;
    bool isProgressionTypeSupported (int type) override;
    std::vector<int> getSupportedSequencerModes() override;
    int getSequenceLength() override { return getStepsInUse(); }
    double getLaneValue (int) override { return 0.0; }
    void advanceLane (int lane) override;
    void resetPositions() override { currentStep = 0; }
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock) override {}
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    std::unique_ptr<MidiModule> clone() override;

    // The length as the steps use it: a loaded length is kept as it is, but only 1..8 steps exist.
    int getStepsInUse() const noexcept { return juce::jlimit (1, numSteps, (int) length); }

    std::array<double, numSteps> probabilities;
    std::int32_t length = 1;
    std::int32_t currentStep = 0;
    std::array<HeldNote, numHeldNotes> heldNotes {};
    // Notes filtered while every slot was taken, so that their note-offs still follow them.
    UnrecordedNotes unrecordedPassed;
    UnrecordedNotes unrecordedDropped;
    juce::Random random; // seeded at random; the filter's own draws

private:
    // The first slot holding this note of this channel, else of any channel; nullptr when none does.
    HeldNote* findHeld (int note, int channel) noexcept;
};
