#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 5: eight weighted pitch entries. Every advance of a lane draws one entry by the
// entries' probabilities, and the lane plays that entry's pitch.
class RandomizerMidiModule : public MidiModule
{
public:
    static constexpr int numEntries = 8;
    // 8 entries of 40 bytes, seven int32 choices, 4 reserved bytes.
    static constexpr int dataSize = 352;

    struct Entry
    {
        std::int32_t pitch = 0;
        double probability = 0.0; // the eight sum to 1
        bool on = false;          // set by setStepEnabled; the draw does not read it
        double gateMultiplier = 1.0;
        double velocityMultiplier = 1.0;
    };

    RandomizerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    double getGateMultiplier() override;
    double getVelocityMultiplier() override;
    bool isProgressionTypeSupported (int type) override;
    void setStepEnabled (int entry, bool on) override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    double getLaneValue (int lane) override;
    // Draws u = nextDouble from the thread's sequencer generator and chooses the lane's entry by it.
    void advanceLane (int lane) override;
    void resetPositions() override {}
    std::unique_ptr<MidiModule> clone() override;

    // Entry i takes probability x (0..1) and the others scale so that the eight still sum to 1. An
    // entry that holds the whole probability cannot be lowered; anything out of range does nothing.
    void setProbability (int i, double x);

    // The entry chosen by a uniform draw u in [0, 1): the first whose running sum of probabilities
    // exceeds u, or current when none does.
    static std::int32_t chooseEntry (const std::array<Entry, numEntries>& entries, double u, std::int32_t current) noexcept;

    std::array<Entry, numEntries> entries {};
    std::array<std::int32_t, numLanes> choices {};
};
