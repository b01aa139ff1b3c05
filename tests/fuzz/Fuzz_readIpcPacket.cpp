// Any framed payload is refused or read without touching memory past its end; an accepted packet,
// written again, reads back to the same fields, and its data payload goes through the message
// reader like the instance's own.
#include "link/IpcPacket.h"
#include "link/OstrelMessageFormat.h"

#include <cstdlib>
#include <cstring>

// Compared by hand: JUCE's block comparison hands null pointers to memcmp when a block is empty.
static bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto packet = IpcPacket::readPacket (data, size);
    if (! packet.has_value())
        return 0;

    if (packet->type < IpcPacket::hello || packet->type > IpcPacket::data || packet->role < 0 || packet->role > 3
        || packet->payload.getSize() + IpcPacket::headerSize > juce::jmax (size, (std::size_t) IpcPacket::headerSize))
        std::abort();

    const auto written = packet->writePacket();
    const auto reread = IpcPacket::readPacket (written);
    if (! reread.has_value() || reread->type != packet->type || reread->senderId != packet->senderId
        || reread->role != packet->role || reread->value != packet->value || ! sameBytes (reread->payload, packet->payload)
        || ! sameBytes (reread->writePacket(), written))
        std::abort();

    if (packet->type == IpcPacket::data)
        (void) readOstrelMessage (packet->payload);
    return 0;
}
