#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// The role a link endpoint announces.
enum class LinkRole : std::int32_t
{
    unset = 0,
    plugin = 1,      // this product
    otherPlugin = 2, // the maker's other plug-in product
    hub = 3          // the companion
};

// One packet of the link protocol; one framed payload on the pipe holds one packet.
// Wire form, little-endian: int32 type, senderId, role, value, payload size, then the payload.
struct IpcPacket
{
    enum Type : std::int32_t
    {
        hello = 0,
        welcome = 1,
        goodbye = 2,
        alive = 3,
        ping = 4,
        pong = 5,
        data = 6
    };

    static constexpr int headerSize = 20;

    std::int32_t type = hello;
    std::int32_t senderId = 0;
    std::int32_t role = 0;
    std::int32_t value = 0;
    juce::MemoryBlock payload;

    // The five int32 fields, then the payload bytes.
    juce::MemoryBlock writePacket() const;

    // The packet a framed payload holds, or nothing when it is refused: a type outside 0..6, a
    // role outside 0..3, or a payload size past the end. Missing fields read as 0; a size of 0
    // or less is an empty payload; bytes after the payload are ignored.
    static std::optional<IpcPacket> readPacket (const juce::MemoryBlock& framed);
    static std::optional<IpcPacket> readPacket (const void* data, std::size_t size);

    static IpcPacket make (Type type, std::int32_t senderId = 0, std::int32_t role = 0,
                           std::int32_t value = 0, juce::MemoryBlock payload = {});
};
