#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The pipe's message framing: uint32 magic 0xF2B49E2C, uint32 payload length (both little-endian),
// then the payload. Frames are read by us, never by the framework, so that a hostile length
// cannot make us allocate more than the cap.
namespace LinkFrame
{
constexpr std::uint32_t magic = 0xF2B49E2Cu;
constexpr int headerSize = 8;
constexpr std::uint32_t maximumPayloadSize = 16u * 1024u * 1024u;

// Header and payload in one block, ready to be written whole.
juce::MemoryBlock makeFrame (const juce::MemoryBlock& payload);

enum class ReadResult
{
    frame,     // a whole frame was read
    closed,    // the source ended or was closed (no fault of the peer)
    badMagic,  // the header does not start with the magic number
    oversized, // the declared length exceeds maximumPayloadSize
    stalled    // the rest of a begun frame did not come in time (told by the pipe's reader)
};

// Fills a buffer completely, or returns false when the source ends or is closed.
using ReadExactly = std::function<bool (void* destination, int numBytes)>;

// Reads one frame through readExactly. The payload is only allocated once the header has passed.
ReadResult readFrame (const ReadExactly& readExactly, juce::MemoryBlock& payload);
} // namespace LinkFrame
