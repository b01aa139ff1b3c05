// A byte stream read as the pipe's frames: every frame is cut from the stream exactly as its
// header says, no payload is larger than the cap, reading stops at the first bad header or at the
// end, and every frame's packet goes through the packet reader.
#include "link/IpcPacket.h"
#include "link/LinkFrame.h"

#include <cstdlib>
#include <cstring>

// Compared by hand: JUCE's block comparison hands null pointers to memcmp when a block is empty.
static bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::size_t position = 0;
    const LinkFrame::ReadExactly readExactly = [&] (void* destination, int numBytes)
    {
        if (numBytes < 0 || (std::size_t) numBytes > size - position)
        {
            position = size;
            return false;
        }
        if (numBytes > 0)
            std::memcpy (destination, data + position, (std::size_t) numBytes);
        position += (std::size_t) numBytes;
        return true;
    };

    juce::MemoryBlock payload;
    for (;;)
    {
        const auto frameStart = position;
        const auto result = LinkFrame::readFrame (readExactly, payload);
        if (result != LinkFrame::ReadResult::frame)
            break;

        if (payload.getSize() > LinkFrame::maximumPayloadSize
            || position != frameStart + LinkFrame::headerSize + payload.getSize()
            || (payload.getSize() > 0 && std::memcmp (payload.getData(), data + frameStart + LinkFrame::headerSize, payload.getSize()) != 0))
            std::abort();

        // What the sender made of it frames to the same bytes.
        if (! sameBytes (LinkFrame::makeFrame (payload), juce::MemoryBlock (data + frameStart, position - frameStart)))
            std::abort();

        (void) IpcPacket::readPacket (payload);
    }
    return 0;
}
