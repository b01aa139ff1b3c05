/*
 * Builds and parses the pipe's frames. makeFrame places the magic number and length before the
 * payload. readFrame checks both header fields before allocating, and reads through a
 * caller-supplied readExactly so any byte source can use it.
 */
#include "link/LinkFrame.h"

namespace LinkFrame
{
namespace
{
void putUInt32 (std::uint8_t* destination, std::uint32_t value) noexcept
{
    // Byte i holds bits 8i to 8i+7, least significant first, whatever the host order: 0x00000102
    // becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        destination[i] = (std::uint8_t) (value >> (8 * i));
}

std::uint32_t getUInt32 (const std::uint8_t* source) noexcept
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= (std::uint32_t) source[i] << (8 * i);
    return value;
}
} // namespace

juce::MemoryBlock makeFrame (const juce::MemoryBlock& payload)
{
    juce::MemoryBlock frame ((size_t) headerSize + payload.getSize());
    auto* bytes = static_cast<std::uint8_t*> (frame.getData());
    putUInt32 (bytes, magic);
    putUInt32 (bytes + 4, (std::uint32_t) payload.getSize());
    // An empty payload gives an 8-byte frame with only the header.
    if (payload.getSize() > 0)
        frame.copyFrom (payload.getData(), headerSize, payload.getSize());
    return frame;
}

ReadResult readFrame (const ReadExactly& readExactly, juce::MemoryBlock& payload)
{
    std::uint8_t header[headerSize];
    if (! readExactly (header, headerSize))
        return ReadResult::closed;

    if (getUInt32 (header) != magic)
        return ReadResult::badMagic;

    const auto size = getUInt32 (header + 4);
    // The length is checked before setSize, so a declared size above 16 MiB never allocates.
    if (size > maximumPayloadSize)
        return ReadResult::oversized;

    payload.setSize (size, false);
    // A size of 0 skips the read and leaves the payload empty.
    if (size > 0 && ! readExactly (payload.getData(), (int) size))
        return ReadResult::closed;

    return ReadResult::frame;
}
} // namespace LinkFrame
