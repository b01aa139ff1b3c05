#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace velmarin::test
{
// Little-endian pieces for building the link's expected bytes by hand, independently of its writers.
using Bytes = std::vector<std::uint8_t>;

inline juce::MemoryBlock block (const Bytes& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); }

// Compared as byte vectors: JUCE's own block comparison hands null pointers to memcmp when empty.
inline Bytes bytesOf (const juce::MemoryBlock& data)
{
    const auto* begin = static_cast<const std::uint8_t*> (data.getData());
    return Bytes (begin, begin + data.getSize());
}

inline void int32 (Bytes& out, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((std::uint8_t) ((std::uint32_t) value >> (8 * i)));
}

inline void float64 (Bytes& out, double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    for (int i = 0; i < 8; ++i)
        out.push_back ((std::uint8_t) (bits >> (8 * i)));
}

inline Bytes ints (std::initializer_list<std::int32_t> values)
{
    Bytes out;
    for (const auto value : values)
        int32 (out, value);
    return out;
}

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert (out.end(), part.begin(), part.end());
    return out;
}
} // namespace velmarin::test
