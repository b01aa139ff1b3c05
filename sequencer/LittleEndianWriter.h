#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Writes little-endian values to an output stream, byte by byte.
class LittleEndianWriter
{
public:
    explicit LittleEndianWriter (juce::OutputStream& stream) noexcept : out (stream) {}

    void writeInt32 (std::int32_t value);
    void writeUInt8 (std::uint8_t value);
    void writeUInt16 (std::uint16_t value);
    void writeBool (bool value);
    void writeFloat64 (double value);
    // The UTF-8 bytes, then one zero byte.
    void writeString (const juce::String& text);
    // The int32 size, then the bytes.
    void writeBlock (const juce::MemoryBlock& block);
    void writeBytes (const void* data, std::size_t count);

private:
    juce::OutputStream& out;
};
