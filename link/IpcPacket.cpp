/*
 * Converts packets to and from their wire bytes. writePacket sends the four int32 header fields,
 * then the payload, through the little-endian writer. readPacket reads them back through the
 * matching reader and refuses bad packets, and make assembles a packet from its parts.
 */
#include "link/IpcPacket.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"

juce::MemoryBlock IpcPacket::writePacket() const
{
    // The stream is presized to the 20-byte header plus the payload, so a 100-byte payload starts
    // with room for 120 bytes.
    juce::MemoryOutputStream stream (headerSize + payload.getSize());
    LittleEndianWriter writer (stream);
    writer.writeInt32 (type);
    writer.writeInt32 (senderId);
    writer.writeInt32 (role);
    writer.writeInt32 (value);
    writer.writeBlock (payload);
    return stream.getMemoryBlock();
}

std::optional<IpcPacket> IpcPacket::readPacket (const juce::MemoryBlock& framed)
{
    return readPacket (framed.getData(), framed.getSize());
}

std::optional<IpcPacket> IpcPacket::readPacket (const void* data, std::size_t size)
{
    LittleEndianReader reader (data, size);
    IpcPacket packet;
    packet.type = reader.readInt32();
    packet.senderId = reader.readInt32();
    packet.role = reader.readInt32();
    packet.value = reader.readInt32();

    if (packet.type < hello || packet.type > IpcPacket::data)
        return std::nullopt;

    if (packet.role < (std::int32_t) LinkRole::unset || packet.role > (std::int32_t) LinkRole::hub)
        return std::nullopt;

    // Type and role are checked before the payload is read, so a refused packet never copies its
    // payload.
    if (! reader.readBlock (packet.payload))
        return std::nullopt;

    return packet;
}

IpcPacket IpcPacket::make (Type type, std::int32_t senderId, std::int32_t role, std::int32_t value,
                           juce::MemoryBlock payload)
{
    IpcPacket packet;
    packet.type = type;
    packet.senderId = senderId;
    packet.role = role;
    packet.value = value;
    packet.payload = std::move (payload);
    return packet;
}
