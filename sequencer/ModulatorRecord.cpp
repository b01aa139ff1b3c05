/*
 * Maps a kind 1..7 to its fixed byte size and to the bytes stored for it, giving 0 or an empty
 * block for other kinds.
 */
#include "sequencer/ModulatorRecord.h"

int ModulatorRecord::sizeOfKind (std::int32_t kind) noexcept
{
    constexpr int sizes[numKinds] = { 48, 32, 40, 152, 152, 36, 24 };
    return (kind >= 1 && kind <= numKinds) ? sizes[kind - 1] : 0;
}

juce::MemoryBlock ModulatorRecord::activeBytes() const
{
    if (kind < 1 || kind > numKinds)
        return {};
    return bytesOfKind[(size_t) (kind - 1)];
}
