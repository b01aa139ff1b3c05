#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

namespace velmarin::clap
{

// Copies UTF-8 text into a fixed CLAP buffer, always terminated and never
// cutting a multi-byte sequence in half.
inline void copyText (char* dest, size_t capacity, const juce::String& text) noexcept
{
    if (dest == nullptr || capacity == 0)
        return;

    const char* utf8 = text.toRawUTF8();
    size_t length = std::strlen (utf8);

    if (length >= capacity)
    {
        length = capacity - 1;

        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;
    }

    std::memcpy (dest, utf8, length);
    dest[length] = '\0';
}

} // namespace velmarin::clap
