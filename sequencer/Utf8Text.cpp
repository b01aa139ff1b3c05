/*
 * Decodes UTF-8 bytes that may be malformed into a juce::String. decodeSequence checks one
 * sequence at a time; decodeUtf8Text puts U+FFFD for each byte that starts no valid sequence,
 * moves on by one byte, and stops at a decoded zero. Code points collect in a zero-terminated
 * UTF-32 buffer that becomes the String.
 */
#include "sequencer/Utf8Text.h"

#include <vector>

namespace
{
constexpr juce::juce_wchar replacementCharacter = 0xFFFD;

bool isContinuation (std::uint8_t byte) noexcept { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence at bytes[0..], and its length; 0 when malformed.
int decodeSequence (const std::uint8_t* bytes, std::size_t available, juce::juce_wchar& codePoint) noexcept
{
    const auto lead = bytes[0];
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }

    int length;
    juce::juce_wchar minimum;
    // C0 and C1 could only start overlong two-byte forms, and leads past F4 would go beyond
    // U+10FFFF. Example: E2 82 AC gives 2, then 2 << 6 | 2 = 130, then 130 << 6 | 44 = 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; minimum = 0x80; codePoint = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; minimum = 0x800; codePoint = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; minimum = 0x10000; codePoint = lead & 0x07; }
    else return 0;

    // A sequence cut off by the end of the data is malformed. A trailing E2 82 becomes two U+FFFD,
    // since 82 then starts nothing.
    if ((std::size_t) length > available)
        return 0;

    for (int i = 1; i < length; ++i)
    {
        if (! isContinuation (bytes[i]))
            return 0;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }

    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (codePoint < minimum || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return length;
}
} // namespace

juce::String decodeUtf8Text (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::vector<juce::juce_wchar> text;
    // Each byte yields at most one code point, plus the terminator, so the buffer never
    // reallocates.
    text.reserve (size + 1);

    for (std::size_t i = 0; i < size;)
    {
        juce::juce_wchar codePoint = 0;
        const auto length = decodeSequence (bytes + i, size - i, codePoint);
        if (length == 0)
        {
            text.push_back (replacementCharacter);
            ++i;
        }
        else
        {
            if (codePoint == 0)
                break; // JUCE strings end at a zero
            text.push_back (codePoint);
            i += (std::size_t) length;
        }
    }

    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}
