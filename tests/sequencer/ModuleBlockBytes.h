/*
 * Builds a zero-filled byte block for tests and writes little-endian 32-bit integers, 64-bit
 * doubles and single bytes into it at chosen offsets. The setters return the object, so a whole
 * layout can be filled in one chained expression and then read back or resized.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>

namespace velmarin::test
{
// A module data block written field by field at the offsets its layout lists, independently of
// the module's own writer.
class ModuleBlockBytes
{
public:
    // The second argument zero-fills the block, so any offset that is never written reads as 0.
    explicit ModuleBlockBytes (size_t size) : block (size, true) {}

    // Writes the least significant byte first: 0x01020304 at offset 0 gives bytes 04 03 02 01.
    // Going through uint32 keeps the shifts defined for negatives, so -1 writes four 0xFF bytes.
    // The offset plus 4 must stay within the block.
    ModuleBlockBytes& int32At (size_t offset, std::int32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes()[offset + i] = (std::uint8_t) (((std::uint32_t) value >> (8 * i)) & 0xFF);
        return *this;
    }

    ModuleBlockBytes& float64At (size_t offset, double value)
    {
        std::uint64_t bits;
        // Copying the double's bits into an integer gives its IEEE pattern, which is then stored
        // in the same low-byte-first order.
        std::memcpy (&bits, &value, sizeof (bits));
        for (size_t i = 0; i < 8; ++i)
            bytes()[offset + i] = (std::uint8_t) ((bits >> (8 * i)) & 0xFF);
        return *this;
    }

    ModuleBlockBytes& byteAt (size_t offset, std::uint8_t value)
    {
        bytes()[offset] = value;
        return *this;
    }

    std::int32_t int32At (size_t offset) const
    {
        std::uint32_t value = 0;
        // The bytes are assembled unsigned, so the high byte does not sign-extend before the final
        // cast back to int32.
        for (size_t i = 0; i < 4; ++i)
            value |= (std::uint32_t) constBytes()[offset + i] << (8 * i);
        return (std::int32_t) value;
    }

    const juce::MemoryBlock& get() const noexcept { return block; }

    // The block cut or padded to another size.
    juce::MemoryBlock resizedTo (size_t size) const
    {
        auto copy = block;
        // Growing zero-fills the new tail, and shrinking drops trailing bytes.
        copy.setSize (size, true);
        return copy;
    }

private:
    std::uint8_t* bytes() { return static_cast<std::uint8_t*> (block.getData()); }
    const std::uint8_t* constBytes() const { return static_cast<const std::uint8_t*> (block.getData()); }

    juce::MemoryBlock block;
};
} // namespace velmarin::test
