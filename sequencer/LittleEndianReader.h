#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Reads little-endian values from a byte range, never past its end. A value that the remaining
// bytes cannot hold reads as 0 (false, 0.0, empty) and consumes what is left, as the link's
// binary forms require.
class LittleEndianReader
{
public:
    LittleEndianReader (const void* data, std::size_t size) noexcept;
    explicit LittleEndianReader (const juce::MemoryBlock& block) noexcept;

    std::int32_t readInt32() noexcept;
    std::uint8_t readUInt8() noexcept;
    std::uint16_t readUInt16() noexcept;
    bool readBool() noexcept;
    double readFloat64() noexcept;

    // UTF-8 bytes up to the first zero byte (consumed) or the end; malformed bytes become U+FFFD.
    juce::String readString();

    // An int32 size, then that many bytes. A size of 0 or less is an empty block. Returns false,
    // leaving out empty, when the size exceeds what remains.
    bool readBlock (juce::MemoryBlock& out);

    // Copies up to count bytes into destination; returns how many were copied.
    std::size_t readBytes (void* destination, std::size_t count) noexcept;

    // Moves on by count bytes, or to the end.
    void skip (std::size_t count) noexcept { position += juce::jmin (count, remaining()); }

    std::size_t remaining() const noexcept { return size - position; }
    std::size_t getPosition() const noexcept { return position; }

private:
    // The next count bytes, or null (consuming the rest) when fewer remain.
    const std::uint8_t* take (std::size_t count) noexcept;

    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};
