/*
 * Accumulates, block by block, the peak of all finite samples and the count and frame range of the
 * non-finite ones. Frame indices are absolute because each block is offset by the frames already
 * added.
 */
#include "SignalSummary.h"

#include <cmath>

namespace velmarin::host
{

void SignalSummary::add (const float* const* channels, size_t numChannels, size_t numFrames) noexcept
{
    for (size_t c = 0; c < numChannels; ++c)
    {
        for (size_t i = 0; i < numFrames; ++i)
        {
            const auto sample = channels[c][i];

            if (std::isfinite (sample))
            {
                peak = std::fmax (peak, std::fabs (sample));
                continue;
            }

            const auto frame = frames + i;

            // The first non-finite sample seeds both ends of the range, since the stored values
            // are meaningless until then.
            if (nonFiniteSamples == 0 || frame < firstNonFiniteFrame)
                firstNonFiniteFrame = frame;

            if (nonFiniteSamples == 0 || frame > lastNonFiniteFrame)
                lastNonFiniteFrame = frame;

            ++nonFiniteSamples;
        }
    }

    frames += numFrames;
}

} // namespace velmarin::host
