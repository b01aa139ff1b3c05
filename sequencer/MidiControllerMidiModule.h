#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 2: each lane follows the last note played on its channel, relative to a base note.
class MidiControllerMidiModule : public MidiModule
{
public:
    // int32 values of lanes 0..6, then the int32 base note.
    static constexpr int dataSize = 32;
    static constexpr int defaultBaseNote = 36;

    MidiControllerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    std::array<bool, numLanes> onIncomingNoteOn (const juce::MidiMessage& message) override;
    bool isProgressionTypeSupported (int type) override;
    std::vector<int> getSupportedSequencerModes() override;
    double getLaneValue (int lane) override;
    void advanceLane (int) override {}
    void resetPositions() override {}
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::unique_ptr<MidiModule> clone() override;

    std::array<std::int32_t, numLanes> laneValues {};
    std::int32_t baseNote = defaultBaseNote;
};
