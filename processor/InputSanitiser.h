#pragma once

#include <cmath>

// What the engine makes of the host's input before anything reads it. A sample that is not a
// finite number (NaN, an infinity) is silence: left in, it would count as loud, be recorded into
// a loop and turn every filter and limiter state it reaches into NaN for good. A finite sample
// beyond maximumMagnitude (+180 dB, far past any real signal) is clipped to it, so that the sums
// of five loops and their crossfades, the filters and the limiter stay far below float overflow.
namespace InputSanitiser
{
constexpr float maximumMagnitude = 1.0e9f;

// Makes samples [0, count) safe in place; returns how many it changed. The first loop only
// counts (and vectorises); the rare block that needs it is mended sample by sample.
inline int sanitise (float* samples, int count) noexcept
{
    int unsafe = 0;
    for (int i = 0; i < count; ++i)
        unsafe += std::abs (samples[i]) <= maximumMagnitude ? 0 : 1; // NaN compares false

    if (unsafe == 0)
        return 0;

    for (int i = 0; i < count; ++i)
    {
        const auto sample = samples[i];
        if (! std::isfinite (sample))
            samples[i] = 0.0f;
        else if (std::abs (sample) > maximumMagnitude)
            samples[i] = std::copysign (maximumMagnitude, sample);
    }

    return unsafe;
}
} // namespace InputSanitiser
