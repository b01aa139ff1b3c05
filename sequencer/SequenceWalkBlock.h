#pragma once

#include "sequencer/SequencePositions.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class LittleEndianReader;
class LittleEndianWriter;

// The part of a settings block that holds a walk through a sequence of steps, shared by the module
// types whose lanes walk one: the length, the seven start offsets and the seven positions as
// little-endian int32s, then 4 reserved bytes.
constexpr int sequenceWalkReservedBytes = 4;

void writeSequenceWalk (LittleEndianWriter& writer, std::int32_t length, const LanePositions& startOffsets,
                        const LanePositions& positions);

// Reads the length and the start offsets and takes them as applySequenceLength and applyStartOffsets
// do (maximum: the number of steps). Leaves the reader at the positions.
void readSequenceLengthAndOffsets (LittleEndianReader& reader, std::int32_t maximum, std::int32_t& length,
                                   LanePositions& startOffsets, LanePositions& positions) noexcept;

// Reads the positions of a walk that starts at walkOffset of block, each judged by
// loadedSequencePosition against the block's own length. The caller checks the block's size.
void readSequencePositions (const juce::MemoryBlock& block, int walkOffset, std::int32_t currentLength,
                            std::int32_t maximum, LanePositions& positions) noexcept;
