#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 6: eight square waves of different periods, each with a pitch. Lane i's advances
// drive square i; every lane's value is the sum of the pitches of the squares that are high among
// the first count ones.
class SquaresMidiModule : public MidiModule
{
public:
    static constexpr int numSquares = 8;
    static constexpr int defaultCount = 4;
    // The count, 4 reserved bytes, 8 squares of 32 bytes.
    static constexpr int dataSize = 264;

    struct Square
    {
        bool high = false;        // the square currently adds its pitch
        std::int32_t pitch = 0;
        std::int32_t period = 1;  // advances between two toggles; below 1 acts as 1
        std::int32_t counter = 0; // advances since the last toggle
        double gateMultiplier = 1.0;
        double velocityMultiplier = 1.0;
    };

    SquaresMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    double getGateMultiplier() override;
    double getVelocityMultiplier() override;
    bool isProgressionTypeSupported (int type) override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    // The same for every lane.
    double getLaneValue (int lane) override;
    void advanceLane (int lane) override;
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // A new period for square i: when its counter has already reached it, the square toggles and
    // its counter starts again.
    void setPeriod (int i, std::int32_t period) noexcept;

    std::int32_t count = defaultCount; // how many squares, from square 0, make up the value (1..8)
    std::array<Square, numSquares> squares {};

private:
    template <typename Multiplier>
    double meanOfHighSquares (Multiplier multiplier) const noexcept;
};
