/*
 * Keeps the lane positions and start offsets of a step sequence within 0..length-1 as the length
 * changes, as offsets are loaded, and as positions advance or are read back. Out-of-range values
 * are repaired by clamping or by restarting at 0; only applySequenceLength refuses its input,
 * leaving everything unchanged when n lies outside 1..maximum.
 */
#include "sequencer/SequencePositions.h"

#include <juce_core/juce_core.h>

std::int32_t nextSequencePosition (std::int32_t position, std::int32_t length) noexcept
{
    // With length 4: 0 gives 1, 2 gives 3, 3 gives 0, and -1 or 7 give 0; with length 1 the result
    // is always 0.
    return (position >= 0 && position < length - 1) ? position + 1 : 0;
}

bool applySequenceLength (std::int32_t& length, std::int32_t n, std::int32_t maximum, LanePositions& startOffsets,
                          LanePositions& positions) noexcept
{
    if (n < 1 || n > maximum)
        return false;

    length = n;
    // Clamped to n - 1, so with n = 3 an offset or position of 5 becomes 2, while 1 stays 1.
    for (auto& offset : startOffsets)
        offset = juce::jmin (offset, n - 1);
    for (auto& position : positions)
        position = juce::jmin (position, n - 1);
    return true;
}

void applyStartOffsets (const LanePositions& loadedOffsets, std::int32_t length, LanePositions& startOffsets,
                        LanePositions& positions) noexcept
{
    for (size_t lane = 0; lane < loadedOffsets.size(); ++lane)
    {
        const auto offset = loadedOffsets[lane];
        if (offset < 0 || offset >= length)
            continue;

        // Widened: a far-off position may overflow.
        const auto moved = (juce::int64) positions[lane] + offset - startOffsets[lane];
        // Example with length 8 and an old offset of 2: a new offset of 5 moves position 3 to 6,
        // but position 6 would move to 9, which is outside, so it becomes 0.
        positions[lane] = (moved >= 0 && moved < length) ? (std::int32_t) moved : 0;
        startOffsets[lane] = offset;
    }
}

std::int32_t loadedSequencePosition (std::int32_t loaded, std::int32_t blockLength, std::int32_t currentLength,
                                     std::int32_t maximum) noexcept
{
    // The block's own length bounds its positions, whatever the module's length is at the time.
    const auto limit = (blockLength >= 1 && blockLength <= maximum) ? blockLength : currentLength;
    return (loaded >= 0 && loaded < limit) ? loaded : 0;
}
