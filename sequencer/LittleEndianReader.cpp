/*
 * Reads from a byte range through one position. Each fixed-size read asks take for its bytes and
 * returns 0 when too few remain; take then moves to the end, so later reads return 0 too. Strings,
 * blocks and raw copies move the position themselves, never past size.
 */
#include "sequencer/LittleEndianReader.h"

#include "sequencer/Utf8Text.h"

#include <cstring>

// A null pointer counts as zero bytes, so every read returns 0.
LittleEndianReader::LittleEndianReader (const void* data, std::size_t sizeInBytes) noexcept
    : bytes (static_cast<const std::uint8_t*> (data)), size (data != nullptr ? sizeInBytes : 0)
{
}

LittleEndianReader::LittleEndianReader (const juce::MemoryBlock& block) noexcept
    : LittleEndianReader (block.getData(), block.getSize())
{
}

const std::uint8_t* LittleEndianReader::take (std::size_t count) noexcept
{
    if (remaining() < count)
    {
        position = size;
        return nullptr;
    }

    const auto* start = bytes + position;
    position += count;
    return start;
}

std::uint8_t LittleEndianReader::readUInt8() noexcept
{
    const auto* b = take (1);
    return b != nullptr ? b[0] : 0;
}

std::uint16_t LittleEndianReader::readUInt16() noexcept
{
    const auto* b = take (2);
    return b != nullptr ? (std::uint16_t) (b[0] | (b[1] << 8)) : 0;
}

std::int32_t LittleEndianReader::readInt32() noexcept
{
    const auto* b = take (4);
    if (b == nullptr)
        return 0;
    const auto value = (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16)
                       | ((std::uint32_t) b[3] << 24);
    return (std::int32_t) value;
}

bool LittleEndianReader::readBool() noexcept
{
    return readUInt8() != 0;
}

double LittleEndianReader::readFloat64() noexcept
{
    const auto* b = take (8);
    if (b == nullptr)
        return 0.0;

    std::uint64_t bits = 0;
    // Walking from the last byte down puts b[0] in the lowest eight bits; the bit pattern is then
    // copied into the double.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | b[i];

    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

juce::String LittleEndianReader::readString()
{
    const auto* start = bytes + position;
    std::size_t length = 0;
    while (length < remaining() && start[length] != 0)
        ++length;

    auto text = decodeUtf8Text (start, length);
    position += length;
    // With bytes left, only a zero byte can have stopped the scan, so only then is one skipped.
    if (remaining() > 0)
        ++position; // the terminating zero
    return text;
}

bool LittleEndianReader::readBlock (juce::MemoryBlock& out)
{
    out.reset();
    const auto blockSize = readInt32();
    // A short or negative size reads as an empty block and succeeds.
    if (blockSize <= 0)
        return true;
    // The position stays just after the size field.
    if ((std::size_t) blockSize > remaining())
        return false;

    out.append (bytes + position, (std::size_t) blockSize);
    position += (std::size_t) blockSize;
    return true;
}

std::size_t LittleEndianReader::readBytes (void* destination, std::size_t count) noexcept
{
    const auto copied = juce::jmin (count, remaining());
    if (copied > 0)
        std::memcpy (destination, bytes + position, copied);
    position += copied;
    return copied;
}
