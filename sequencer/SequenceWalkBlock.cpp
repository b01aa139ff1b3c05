/*
 * Writes and reads the sequence-walk section of a settings block in the fixed order length, start
 * offsets, positions, reserved bytes. Reading is split in two: readSequenceLengthAndOffsets takes
 * the length and offsets from a running reader, while readSequencePositions goes back into the
 * whole block at a given offset for the positions alone, so positions can be loaded apart from the
 * settings.
 */
#include "sequencer/SequenceWalkBlock.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"

void writeSequenceWalk (LittleEndianWriter& writer, std::int32_t length, const LanePositions& startOffsets,
                        const LanePositions& positions)
{
    writer.writeInt32 (length);
    for (const auto offset : startOffsets)
        writer.writeInt32 (offset);
    for (const auto position : positions)
        writer.writeInt32 (position);
    // Zero bytes keep the section at a fixed size for every writer.
    for (int i = 0; i < sequenceWalkReservedBytes; ++i)
        writer.writeUInt8 (0);
}

void readSequenceLengthAndOffsets (LittleEndianReader& reader, std::int32_t maximum, std::int32_t& length,
                                   LanePositions& startOffsets, LanePositions& positions) noexcept
{
    // A rejected length leaves length as it was, so the loaded offsets are then checked against
    // that kept length.
    applySequenceLength (length, reader.readInt32(), maximum, startOffsets, positions);

    LanePositions loadedOffsets {};
    for (auto& offset : loadedOffsets)
        offset = reader.readInt32();
    applyStartOffsets (loadedOffsets, length, startOffsets, positions);
}

void readSequencePositions (const juce::MemoryBlock& block, int walkOffset, std::int32_t currentLength,
                            std::int32_t maximum, LanePositions& positions) noexcept
{
    // The block's own length is read through a reader limited to its four bytes at walkOffset; the
    // second reader then skips that length and the numLanes offsets to reach the positions.
    LittleEndianReader lengthReader (static_cast<const char*> (block.getData()) + walkOffset, sizeof (std::int32_t));
    const auto blockLength = lengthReader.readInt32();

    LittleEndianReader reader (block);
    reader.skip ((size_t) walkOffset + sizeof (std::int32_t) * (1 + numLanes));
    for (auto& position : positions)
        position = loadedSequencePosition (reader.readInt32(), blockLength, currentLength, maximum);
}
