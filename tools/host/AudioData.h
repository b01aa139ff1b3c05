/*
 * Holds audio as one sample vector per channel plus a sample rate. Channel count, frame count and
 * duration are all derived from those vectors, and silence() builds a zero-filled buffer of a
 * given shape.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace velmarin::host
{

// Plain multichannel audio, one vector per channel.
struct AudioData
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;

    size_t getNumChannels() const noexcept { return channels.size(); }
    // The frame count is taken from the first channel only, so every channel is assumed to be
    // equally long; no channels means 0 frames.
    size_t getNumFrames() const noexcept { return channels.empty() ? 0 : channels.front().size(); }
    // A rate of zero or less gives 0 seconds instead of dividing by it; for example, 96000 frames
    // at 48000 give 2.0.
    double getSeconds() const noexcept { return sampleRate > 0.0 ? (double) getNumFrames() / sampleRate : 0.0; }

    static AudioData silence (double sampleRate, size_t numChannels, size_t numFrames)
    {
        AudioData data;
        data.sampleRate = sampleRate;
        data.channels.assign (numChannels, std::vector<float> (numFrames, 0.0f));
        return data;
    }
};

} // namespace velmarin::host
