#include "link/IpcPacket.h"
#include "link/LinkFrame.h"
#include "tests/support/LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using velmarin::test::block;
using velmarin::test::Bytes;
using velmarin::test::bytesOf;
using velmarin::test::int32;

Bytes packetBytes (std::int32_t type, std::int32_t sender, std::int32_t role, std::int32_t value,
                   std::int32_t size, const Bytes& payload = {})
{
    Bytes out;
    int32 (out, type);
    int32 (out, sender);
    int32 (out, role);
    int32 (out, value);
    int32 (out, size);
    out.insert (out.end(), payload.begin(), payload.end());
    return out;
}

TEST (IpcPacketCodec, WritesTheFiveFieldsLittleEndianThenThePayload)
{
    // The welcome that answers a hello before any instance id was set.
    EXPECT_EQ (bytesOf (IpcPacket::make (IpcPacket::welcome, -1, 1, 0).writePacket()),
               (Bytes { 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

    // A pong echoing 12345 (0x3039) from instance 0x123456.
    EXPECT_EQ (bytesOf (IpcPacket::make (IpcPacket::pong, 0x123456, 1, 12345).writePacket()),
               (Bytes { 5, 0, 0, 0, 0x56, 0x34, 0x12, 0, 1, 0, 0, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0 }));

    EXPECT_EQ (bytesOf (IpcPacket::make (IpcPacket::data, 0, 0, 0, block ({ 9, 8, 7 })).writePacket()),
               (Bytes { 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7 }));
}

TEST (IpcPacketCodec, ReadsWhatItWrites)
{
    const auto original = IpcPacket::make (IpcPacket::ping, -7, 3, -123456789, block ({ 1, 2, 3, 4, 5 }));
    const auto read = IpcPacket::readPacket (original.writePacket());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->type, IpcPacket::ping);
    EXPECT_EQ (read->senderId, -7);
    EXPECT_EQ (read->role, 3);
    EXPECT_EQ (read->value, -123456789);
    EXPECT_EQ (bytesOf (read->payload), (Bytes { 1, 2, 3, 4, 5 }));
}

TEST (IpcPacketCodec, RefusesTypesAndRolesOutsideTheirRanges)
{
    struct Case
    {
        std::int32_t type, role;
        bool accepted;
    };
    const Case cases[] = { { 0, 0, true },   { 6, 3, true },   { 7, 0, false }, { -1, 0, false },
                           { 0, 4, false },  { 0, -1, false }, { 3, 2, true },  { 1000, 1, false },
                           { 4, 1000, false } };

    for (const auto& c : cases)
        EXPECT_EQ (IpcPacket::readPacket (block (packetBytes (c.type, 0, c.role, 0, 0))).has_value(), c.accepted)
            << "type " << c.type << ", role " << c.role;
}

TEST (IpcPacketCodec, ShortPacketsReadTheirMissingFieldsAsZero)
{
    // Four zero bytes are a hello.
    const auto hello = IpcPacket::readPacket (block ({ 0, 0, 0, 0 }));
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ (hello->type, IpcPacket::hello);
    EXPECT_EQ (hello->payload.getSize(), 0u);

    // An empty packet is a hello too; a lone type with two stray bytes keeps its type.
    EXPECT_TRUE (IpcPacket::readPacket (juce::MemoryBlock()).has_value());
    const auto ping = IpcPacket::readPacket (block ({ 4, 0, 0, 0, 1, 2 }));
    ASSERT_TRUE (ping.has_value());
    EXPECT_EQ (ping->type, IpcPacket::ping);
    EXPECT_EQ (ping->senderId, 0);

    // Three bytes cannot hold the type: it reads as 0.
    const auto partial = IpcPacket::readPacket (block ({ 5, 0, 0 }));
    ASSERT_TRUE (partial.has_value());
    EXPECT_EQ (partial->type, IpcPacket::hello);
}

TEST (IpcPacketCodec, PayloadSizesAreCheckedAgainstTheBytesThatRemain)
{
    // Size past the end: refused, whatever the size's sign bit in unsigned terms would suggest.
    EXPECT_FALSE (IpcPacket::readPacket (block (packetBytes (6, 0, 0, 0, 4, { 1, 2, 3 }))).has_value());
    EXPECT_FALSE (IpcPacket::readPacket (block (packetBytes (6, 0, 0, 0, 0x7FFFFFFF, { 1 }))).has_value());

    // Zero or negative sizes give an empty payload; bytes after the payload are ignored.
    for (const auto size : { 0, -1, -100 })
    {
        const auto packet = IpcPacket::readPacket (block (packetBytes (6, 0, 0, 0, size, { 1, 2 })));
        ASSERT_TRUE (packet.has_value()) << size;
        EXPECT_EQ (packet->payload.getSize(), 0u);
    }

    const auto trailing = IpcPacket::readPacket (block (packetBytes (6, 0, 0, 0, 2, { 1, 2, 3, 4 })));
    ASSERT_TRUE (trailing.has_value());
    EXPECT_EQ (bytesOf (trailing->payload), (Bytes { 1, 2 }));
}

// A byte source over a fixed buffer, counting how much the reader asked for at most at once.
struct BufferSource
{
    Bytes bytes;
    std::size_t position = 0;
    int largestRequest = 0;

    LinkFrame::ReadExactly reader()
    {
        return [this] (void* destination, int numBytes)
        {
            largestRequest = std::max (largestRequest, numBytes);
            if ((std::size_t) numBytes > bytes.size() - position)
                return false;
            std::memcpy (destination, bytes.data() + position, (std::size_t) numBytes);
            position += (std::size_t) numBytes;
            return true;
        };
    }
};

TEST (LinkFrameCodec, FramesCarryTheMagicNumberAndLengthLittleEndian)
{
    EXPECT_EQ (bytesOf (LinkFrame::makeFrame (block ({ 0xAA, 0xBB }))),
               (Bytes { 0x2C, 0x9E, 0xB4, 0xF2, 2, 0, 0, 0, 0xAA, 0xBB }));
    EXPECT_EQ (bytesOf (LinkFrame::makeFrame ({})), (Bytes { 0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0 }));
}

TEST (LinkFrameCodec, ReadsConsecutiveFramesAndStopsAtTheEnd)
{
    BufferSource source;
    for (const auto& payload : { Bytes { 1 }, Bytes {}, Bytes { 2, 3, 4 } })
    {
        const auto frame = bytesOf (LinkFrame::makeFrame (block (payload)));
        source.bytes.insert (source.bytes.end(), frame.begin(), frame.end());
    }

    juce::MemoryBlock payload;
    const auto read = source.reader();
    ASSERT_EQ (LinkFrame::readFrame (read, payload), LinkFrame::ReadResult::frame);
    EXPECT_EQ (bytesOf (payload), Bytes { 1 });
    ASSERT_EQ (LinkFrame::readFrame (read, payload), LinkFrame::ReadResult::frame);
    EXPECT_EQ (payload.getSize(), 0u);
    ASSERT_EQ (LinkFrame::readFrame (read, payload), LinkFrame::ReadResult::frame);
    EXPECT_EQ (bytesOf (payload), (Bytes { 2, 3, 4 }));
    EXPECT_EQ (LinkFrame::readFrame (read, payload), LinkFrame::ReadResult::closed);
}

TEST (LinkFrameCodec, RefusesABadMagicNumberAndAnOversizedLengthBeforeReadingThePayload)
{
    {
        BufferSource source { { 0x2D, 0x9E, 0xB4, 0xF2, 1, 0, 0, 0, 7 } };
        juce::MemoryBlock payload;
        EXPECT_EQ (LinkFrame::readFrame (source.reader(), payload), LinkFrame::ReadResult::badMagic);
        EXPECT_EQ (source.position, 8u);
    }
    {
        // 2 GiB declared: refused from the header alone, nothing allocated or read for it.
        BufferSource source { { 0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0x80 } };
        juce::MemoryBlock payload;
        EXPECT_EQ (LinkFrame::readFrame (source.reader(), payload), LinkFrame::ReadResult::oversized);
        EXPECT_EQ (source.largestRequest, LinkFrame::headerSize);
        EXPECT_EQ (payload.getSize(), 0u);
    }
    {
        // One byte past the cap is refused; the cap itself is allowed (then the data runs out).
        Bytes header { 0x2C, 0x9E, 0xB4, 0xF2 };
        int32 (header, (std::int32_t) LinkFrame::maximumPayloadSize + 1);
        BufferSource over { header };
        juce::MemoryBlock payload;
        EXPECT_EQ (LinkFrame::readFrame (over.reader(), payload), LinkFrame::ReadResult::oversized);

        Bytes atCap { 0x2C, 0x9E, 0xB4, 0xF2 };
        int32 (atCap, (std::int32_t) LinkFrame::maximumPayloadSize);
        BufferSource truncated { atCap };
        EXPECT_EQ (LinkFrame::readFrame (truncated.reader(), payload), LinkFrame::ReadResult::closed);
    }
    {
        // A header cut short is the end of the stream, not a fault.
        BufferSource source { { 0x2C, 0x9E, 0xB4 } };
        juce::MemoryBlock payload;
        EXPECT_EQ (LinkFrame::readFrame (source.reader(), payload), LinkFrame::ReadResult::closed);
    }
}
} // namespace
