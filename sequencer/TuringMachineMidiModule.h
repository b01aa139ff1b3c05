#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/SequencePositions.h"

#include <array>
#include <cstdint>

// Module type 4: a loop of 16 stages holding values, normally 0..1, scaled into a pitch range,
// which every lane walks through from its own start offset. Every few passes of lane 0 through the
// loop a number of the unlocked stages get new random values, so the melody slowly mutates.
//
// The range is in semitones, except in MODIFY mode with transpose type 1, where it is in scale
// degrees.
class TuringMachineMidiModule : public MidiModule
{
public:
    static constexpr int numStages = 16;
    static constexpr int defaultSequenceLength = 8;
    // 16 stages of 32 bytes, the length, seven start offsets, seven positions, 4 reserved bytes,
    // range bottom and top, number and frequency of changes, the pass counter, 68 reserved bytes.
    static constexpr int dataSize = 664;

    struct Stage
    {
        double value = 0.0;
        bool on = true;
        bool locked = false; // morphing and position loading leave the value alone
        double gateMultiplier = 1.0;
        double velocityMultiplier = 1.0;
    };

    TuringMachineMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    double getGateMultiplier() override;
    double getVelocityMultiplier() override;
    bool isProgressionTypeSupported (int type) override;
    int getSequenceLength() override { return sequenceLength; }
    void setStepEnabled (int stage, bool on) override;
    bool isCurrentStepEnabled() override;
    void setSequencerMode (int mode, bool dontNotify) override;
    void setTransposeType (int type, bool dontNotify) override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    int getFirstStepPitch() override { return stagePitch (0); }
    double getLaneValue (int lane) override;
    void advanceLane (int lane) override;
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // The pitch of stage i: its value scaled into the range, rounded to the nearest integer (halves
    // to even) and saturated to int32; a stage outside 0..15 reads as value 0, the range's bottom.
    std::int32_t stagePitch (int i) const noexcept;

    // Ignored unless n is 1..16; start offsets and positions past the new end move to its last stage.
    void setSequenceLength (int n);

    // A new range, taken when top >= bottom; locked stages keep their pitch, the others stretch.
    void setRange (std::int32_t bottom, std::int32_t top);

    // Locks stage i at the pitch of parameter x (scaled by the range flag) and notifies.
    void setStagePitch (int i, float x, bool rangeFlag);

    // New random values for min(number of changes, unlocked stages) distinct unlocked stages among
    // the first length ones. Draws from the thread's sequencer generator, per change first the
    // candidate index (nextInt of the candidates left), then the value (nextDouble). Allocates nothing.
    void morphStages() noexcept;

    // One pass of lane 0 through the loop: morphs when the counter reaches the frequency of changes.
    void countPass() noexcept;

    // Lane 0's position, or in ADDING mode the current stage of the branch used last (0 without
    // branches).
    int getCurrentStage();

    std::array<Stage, numStages> stages {};
    std::int32_t sequenceLength = defaultSequenceLength;
    LanePositions startOffsets {};
    LanePositions positions {};
    std::int32_t rangeBottom = -12;
    std::int32_t rangeTop = 12;
    std::int32_t numberOfChanges = 1;
    std::int32_t frequencyOfChanges = 1; // passes of lane 0 between morphs
    std::int32_t passesSinceMorph = 0;

private:
    // Converts the range between semitones and scale degrees when the mode and transpose type
    // move it into or out of degrees. The caller holds the lock.
    void convertRangeFor (int newMode, int newTransposeType) noexcept;
};
