#pragma once

#include "sequencer/ModulatorProgression.h"

#include <array>
#include <cstdint>

// The lane positions of a module that walks a sequence of steps: every lane from its own start
// offset through steps 0..length-1. Shared by the module types whose lanes walk a sequence.
using LanePositions = std::array<std::int32_t, numLanes>;

// The position after one advance: the next step, or the first one at the end of the sequence and
// from any position outside it.
std::int32_t nextSequencePosition (std::int32_t position, std::int32_t length) noexcept;

// A new sequence length n (1..maximum, otherwise ignored): start offsets and positions of n or
// more move to its last step. Returns whether n was taken.
bool applySequenceLength (std::int32_t& length, std::int32_t n, std::int32_t maximum, LanePositions& startOffsets,
                          LanePositions& positions) noexcept;

// Start offsets read from a module's settings block: each lane whose new offset lies within the
// sequence keeps its distance from its start (a position that leaves the sequence becomes 0) and
// takes the offset; the other lanes stay as they are.
void applyStartOffsets (const LanePositions& loadedOffsets, std::int32_t length, LanePositions& startOffsets,
                        LanePositions& positions) noexcept;

// A position read from a block, judged against that block's own sequence length when it is
// 1..maximum (else the current one): outside the sequence it starts it again.
std::int32_t loadedSequencePosition (std::int32_t loaded, std::int32_t blockLength, std::int32_t currentLength,
                                     std::int32_t maximum) noexcept;
