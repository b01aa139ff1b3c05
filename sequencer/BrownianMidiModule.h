#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 7: a bounded random walk, one walker per lane, counted in scale degrees and turned
// into semitones for the lane value. A walker that goes past the range either returns to zero or
// is pushed back inside and then homes towards zero, as the bound mode says.
class BrownianMidiModule : public MidiModule
{
public:
    static constexpr int historySize = 10;
    // The record below as little-endian bytes, with 5 reserved bytes before the table.
    static constexpr int dataSize = 168;

    enum BoundMode : std::int32_t
    {
        backToZero = 0,
        reflect = 1
        // any other value leaves a walker on a bound free to leave the range
    };

    BrownianMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    bool isProgressionTypeSupported (int type) override;
    // In MODIFY mode the lane values are semitones already: both keep the transpose type at 0.
    void setSequencerMode (int mode, bool dontNotify) override;
    void setTransposeType (int type, bool dontNotify) override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    bool reservedQuery() override { return true; }
    double getLaneValue (int lane) override;
    void advanceLane (int lane) override { brownianStep (lane); }
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // One step of the lane's walker. Unless the lane is homing, draws u = nextDouble from the
    // thread's sequencer generator: above the down probability it steps up, else down. Worked in
    // 64 bits and saturated to int32, so received step sizes and bounds cannot overflow it.
    void brownianStep (int lane) noexcept;

    // Semitones of a walk position: 12 x octave + the table entry of its degree.
    double semitonesOfPosition (std::int32_t position) const noexcept;

    double downProbability = 0.65;
    std::int32_t stepUp = 4;
    std::int32_t stepDown = 1;
    std::array<std::int32_t, numLanes> positions {};
    std::int32_t rangeTop = 7;
    std::int32_t rangeBottom = -7;
    std::array<std::int32_t, historySize> laneZeroHistory {}; // oldest first
    std::int32_t laneZeroStepCount = 0;
    std::int32_t boundMode = backToZero;
    std::array<bool, numLanes> homing {};
    std::array<double, 7> degreeTable { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
};
