/*
 * Turns each value into its bytes, lowest first, and writes them to the stream; LittleEndianReader
 * reads the same layouts back.
 */
#include "sequencer/LittleEndianWriter.h"

#include <cstring>

void LittleEndianWriter::writeUInt8 (std::uint8_t value)
{
    out.write (&value, 1);
}

void LittleEndianWriter::writeUInt16 (std::uint16_t value)
{
    const std::uint8_t b[2] = { (std::uint8_t) (value & 0xFF), (std::uint8_t) (value >> 8) };
    out.write (b, sizeof (b));
}

void LittleEndianWriter::writeInt32 (std::int32_t value)
{
    // Casting to unsigned first shifts a negative value's two's-complement bits, e.g. -1 writes
    // four 0xFF bytes.
    const auto bits = (std::uint32_t) value;
    const std::uint8_t b[4] = { (std::uint8_t) bits, (std::uint8_t) (bits >> 8), (std::uint8_t) (bits >> 16),
                                (std::uint8_t) (bits >> 24) };
    out.write (b, sizeof (b));
}

void LittleEndianWriter::writeBool (bool value)
{
    writeUInt8 (value ? 1 : 0);
}

void LittleEndianWriter::writeFloat64 (double value)
{
    std::uint64_t bits;
    // The double's bit pattern is written unchanged, low byte first.
    std::memcpy (&bits, &value, sizeof (bits));
    std::uint8_t b[8];
    for (auto& byte : b)
    {
        byte = (std::uint8_t) (bits & 0xFF);
        bits >>= 8;
    }
    out.write (b, sizeof (b));
}

void LittleEndianWriter::writeString (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    // strlen stops at the first zero byte, and the terminator written after it is where readString
    // stops.
    out.write (utf8, std::strlen (utf8));
    writeUInt8 (0);
}

void LittleEndianWriter::writeBlock (const juce::MemoryBlock& block)
{
    writeInt32 ((std::int32_t) block.getSize());
    writeBytes (block.getData(), block.getSize());
}

void LittleEndianWriter::writeBytes (const void* data, std::size_t count)
{
    if (count > 0)
        out.write (data, count);
}
