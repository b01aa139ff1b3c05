#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// Settings of one of the companion's modulators, kept for it and sent back in the module snapshot.
// The plug-in does not interpret the bytes. Each kind 1..7 keeps the bytes last received for it.
struct ModulatorRecord
{
    static constexpr int numKinds = 7;

    // The fixed byte count of a kind 1..7; 0 for any other kind.
    static int sizeOfKind (std::int32_t kind) noexcept;

    // The bytes of the active kind; an empty block for kind 0 or one outside 1..7.
    juce::MemoryBlock activeBytes() const;

    std::int32_t kind = 0;
    std::array<juce::MemoryBlock, numKinds> bytesOfKind;
};
