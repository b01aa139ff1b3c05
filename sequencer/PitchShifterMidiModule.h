/*
 * Declares the pitch-shifter module, which holds one static offset per lane. It has no position,
 * so advancing, resetting and loading a position do nothing.
 */
#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 1: a fixed pitch offset per lane. Its lanes never advance.
class PitchShifterMidiModule : public MidiModule
{
public:
    // int32 pitch offsets of lanes 0..6.
    static constexpr int dataSize = 28;

    PitchShifterMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    bool isProgressionTypeSupported (int type) override;
    std::vector<int> getSupportedSequencerModes() override;
    double getLaneValue (int lane) override;
    // With no sequence position there is nothing to advance, reset or restore.
    void advanceLane (int) override {}
    void resetPositions() override {}
    void loadSequencePosition (juce::MemoryBlock) override {}
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    std::unique_ptr<MidiModule> clone() override;

    // Zero until set; read by getLaneValue and written by setParameter and loadModuleData.
    std::array<std::int32_t, numLanes> pitchOffsets {};
};
