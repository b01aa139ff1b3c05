#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarin::host
{

// What a render's output holds, gathered a block at a time as it passes: its peak and its
// samples that are not finite numbers (NaN or infinite), which no file or listener can use.
class SignalSummary
{
public:
    // The next `frames` frames of every channel.
    void add (const float* const* channels, size_t numChannels, size_t frames) noexcept;

    uint64_t getFrames() const noexcept { return frames; }

    // The largest magnitude among the finite samples; 0 when there are none.
    float getPeak() const noexcept { return peak; }

    // Samples (a frame counts once per channel) that are NaN or infinite.
    uint64_t getNonFiniteSamples() const noexcept { return nonFiniteSamples; }
    // The frames of the first and the last of them; meaningful when there are any.
    uint64_t getFirstNonFiniteFrame() const noexcept { return firstNonFiniteFrame; }
    uint64_t getLastNonFiniteFrame() const noexcept { return lastNonFiniteFrame; }

private:
    uint64_t frames = 0;
    float peak = 0.0f;
    uint64_t nonFiniteSamples = 0;
    uint64_t firstNonFiniteFrame = 0;
    uint64_t lastNonFiniteFrame = 0;
};

} // namespace velmarin::host
