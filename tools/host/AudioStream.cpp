/*
 * Implements the in-memory endpoints of the block interfaces. MemorySource copies from an
 * AudioData it references, at its own position, and pads past the end with silence. MemorySink
 * appends each written block to its own channels until take() moves them out.
 */
#include "AudioStream.h"

#include <algorithm>

namespace velmarin::host
{

bool MemorySource::read (float* const* channels, size_t frames, std::string&)
{
    // The position is clamped before subtracting, so reads past the end give available = 0 rather
    // than a wrapped count.
    const auto first = std::min<uint64_t> (position, getNumFrames());
    const auto available = static_cast<size_t> (std::min<uint64_t> (frames, getNumFrames() - first));

    for (size_t c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* from = audio.channels[c].data() + first;
        // The channel count comes from the referenced audio, so the caller must pass at least that
        // many channel pointers.
        std::copy (from, from + available, channels[c]);
        std::fill (channels[c] + available, channels[c] + frames, 0.0f);
    }

    // The position advances by the whole request, matching the file source; for example, reading
    // 256 frames with 100 left leaves the position 156 past the end.
    position += frames;
    return true;
}

MemorySink::MemorySink (double sampleRate, size_t numChannels)
{
    audio.sampleRate = sampleRate;
    audio.channels.resize (numChannels);
}

bool MemorySink::write (const float* const* channels, size_t frames, std::string&)
{
    // Only the channels set up at construction are appended to; a MemorySink built with 0 channels
    // stores nothing.
    for (size_t c = 0; c < audio.getNumChannels(); ++c)
        audio.channels[c].insert (audio.channels[c].end(), channels[c], channels[c] + frames);

    return true;
}

} // namespace velmarin::host
