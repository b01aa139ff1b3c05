#pragma once

#include <array>
#include <cstdint>

// Notes a module let out as they came in, keeping no record of them (its table was full, or the
// note needed none): counted per channel and note number, so that their note-offs, passed as they
// come, still find and release them. Fixed size: the audio thread uses it.
class UnrecordedNotes
{
public:
    void add (int channel, int note) noexcept
    {
        if (auto* count = find (channel, note); count != nullptr && *count < UINT16_MAX)
            ++*count;
    }

    // Takes one such note of this channel and number; false when none is counted.
    bool take (int channel, int note) noexcept
    {
        auto* count = find (channel, note);
        if (count == nullptr || *count == 0)
            return false;
        --*count;
        return true;
    }

    bool contains (int channel, int note) const noexcept
    {
        return channel >= 1 && channel <= 16 && note >= 0 && note < 128 && counts[index (channel, note)] > 0;
    }

private:
    static std::size_t index (int channel, int note) noexcept { return (std::size_t) ((channel - 1) * 128 + note); }

    std::uint16_t* find (int channel, int note) noexcept
    {
        return channel >= 1 && channel <= 16 && note >= 0 && note < 128 ? &counts[index (channel, note)] : nullptr;
    }

    std::array<std::uint16_t, 16 * 128> counts {};
};
