#pragma once

#include <array>
#include <cstddef>

// The first entry that holds a note on the given channel, else the first that holds it on any
// channel; nullptr when none does. A note-off looks for its own channel's note first, so that it
// never ends another channel's note while its own sounds on. channelOf gives an entry's channel.
template <typename Entry, std::size_t size, typename Holds, typename ChannelOf>
Entry* findOwnChannelFirst (std::array<Entry, size>& entries, int channel, Holds holdsNote, ChannelOf channelOf) noexcept
{
    Entry* otherChannel = nullptr;
    for (auto& entry : entries)
    {
        if (! holdsNote (entry))
            continue;
        if (channelOf (entry) == channel)
            return &entry;
        if (otherChannel == nullptr)
            otherChannel = &entry;
    }
    return otherChannel;
}

// The same for entries that carry a `channel` member.
template <typename Entry, std::size_t size, typename Holds>
Entry* findOwnChannelFirst (std::array<Entry, size>& entries, int channel, Holds holdsNote) noexcept
{
    return findOwnChannelFirst (entries, channel, holdsNote, [] (const Entry& entry) { return entry.channel; });
}
