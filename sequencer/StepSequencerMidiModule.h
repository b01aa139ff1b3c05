#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 3: a sequence of up to 16 pitched steps that every lane walks through from its own
// start offset.
class StepSequencerMidiModule : public MidiModule
{
public:
    static constexpr int numSteps = 16;
    static constexpr int defaultSequenceLength = 8;
    // 16 steps of 24 bytes, the length, seven start offsets, seven positions, 4 reserved bytes.
    static constexpr int dataSize = 448;

    struct Step
    {
        std::int32_t pitch = 0;
        bool on = true;
        bool pitchLocked = false; // loading a sequence position keeps this step's pitch
        double gateMultiplier = 1.0;
        double velocityMultiplier = 1.0;
    };

    StepSequencerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    double getGateMultiplier() override;
    double getVelocityMultiplier() override;
    bool isProgressionTypeSupported (int type) override;
    int getSequenceLength() override { return sequenceLength; }
    void setStepEnabled (int step, bool on) override;
    bool isCurrentStepEnabled() override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    int getFirstStepPitch() override { return steps[0].pitch; }
    double getLaneValue (int lane) override;
    void advanceLane (int lane) override;
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // Ignored unless n is 1..16; start offsets and positions past the new end move to its last step.
    void setSequenceLength (int n);
    // Lane 0's position, or in ADDING mode the current step of the branch used last (0 without
    // branches). May lie outside 0..15 only through a branch that is not a step sequencer.
    int getCurrentStep();

    std::array<Step, numSteps> steps {};
    std::int32_t sequenceLength = defaultSequenceLength;
    std::array<std::int32_t, numLanes> startOffsets {};
    std::array<std::int32_t, numLanes> positions {};
};
