/*
 * A minimal MidiModule for manager and host tests, whose lane values move by exactly one per
 * advance so tests can count steps. Module data and sequence position share one block layout but
 * are loaded separately: loadModuleData reads only the pitch offset, and loadSequencePosition
 * reads only the positions. Both ignore blocks of any other size. The factory below picks each
 * type id's supported progression types, starting progression and modes.
 */
#pragma once

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/MidiModule.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velmarin::test
{
// A small module type: lane value = pitch offset + the lane's position; each step moves a lane one
// position on. Its data block is 32 bytes: int32 pitch offset, then seven int32 positions.
class SequencerTestModule : public MidiModule
{
public:
    // 4 bytes of pitch offset plus seven 4-byte positions.
    static constexpr int dataSize = 32;

    SequencerTestModule (SequencerContext* sharedContext, ChangeCallback callback, int initialProgressionType = progressionClocked,
                         std::vector<int> supportedProgressionTypes = { 0, 1, 2, 3 }, std::vector<int> supportedModes = { 1, 2, 3 })
        : MidiModule (sharedContext, std::move (callback), initialProgressionType),
          progressionTypes (std::move (supportedProgressionTypes)),
          modes (std::move (supportedModes))
    {
        // Runs after the members are set, so the state written reflects this module's own
        // settings.
        writeModuleState();
    }

    bool isProgressionTypeSupported (int type) override
    {
        return std::find (progressionTypes.begin(), progressionTypes.end(), type) != progressionTypes.end();
    }

    juce::MemoryBlock serialiseModuleData() override
    {
        juce::MemoryOutputStream stream;
        LittleEndianWriter writer (stream);
        writer.writeInt32 (pitchOffset);
        for (const auto position : positions)
            writer.writeInt32 (position);
        return stream.getMemoryBlock();
    }

    void loadModuleData (juce::MemoryBlock data) override
    {
        // A block of the wrong size leaves the module unchanged.
        if (data.getSize() != dataSize)
            return;
        LittleEndianReader reader (data);
        pitchOffset = reader.readInt32();
    }

    void loadSequencePosition (juce::MemoryBlock data) override
    {
        if (data.getSize() != dataSize)
            return;
        LittleEndianReader reader (data);
        // Skips the pitch offset word, which this loader leaves alone.
        reader.readInt32();
        for (auto& position : positions)
            position = reader.readInt32();
    }

    std::vector<int> getSupportedSequencerModes() override { return modes; }

    double getLaneValue (int lane) override
    {
        if (lane < 0 || lane >= numLanes)
            return 0.0;
        // For example, offset 5 with lane 2 advanced three times gives 8.
        return (double) pitchOffset + positions[(size_t) lane];
    }

    void advanceLane (int lane) override
    {
        if (lane >= 0 && lane < numLanes)
            ++positions[(size_t) lane];
    }

    // Positions go back to 0; the pitch offset is kept.
    void resetPositions() override { positions.fill (0); }

    std::unique_ptr<MidiModule> clone() override
    {
        // The copy has no change callback and takes the progression type, supported types and
        // modes.
        auto copy = std::make_unique<SequencerTestModule> (context, nullptr, progression.type, progressionTypes, modes);
        // Only the pitch offset carries over, so the copy's positions start at 0.
        copy->loadModuleData (serialiseModuleData());
        return copy;
    }

    int pitchOffset = 0;
    std::array<int, numLanes> positions {};

private:
    std::vector<int> progressionTypes;
    std::vector<int> modes;
};

// Module types for a manager under test: type 1 static only and GENERATE only, type 2
// note-triggered only and GENERATE only, type 12 static only, every other type all four
// progressions starting clocked.
inline std::unique_ptr<MidiModule> createSequencerTestModule (int type, SequencerContext* context, MidiModule::ChangeCallback callback)
{
    switch (type)
    {
        case 1: return std::make_unique<SequencerTestModule> (context, std::move (callback), 0, std::vector<int> { 0 }, std::vector<int> { 1 });
        case 2: return std::make_unique<SequencerTestModule> (context, std::move (callback), 3, std::vector<int> { 3 }, std::vector<int> { 1 });
        case 12: return std::make_unique<SequencerTestModule> (context, std::move (callback), 0, std::vector<int> { 0 });
        // Any other id, including 3 and 4 in the stress tests, takes the constructor defaults:
        // clocked, types 0..3, modes 1..3.
        default: return std::make_unique<SequencerTestModule> (context, std::move (callback));
    }
}
} // namespace velmarin::test
