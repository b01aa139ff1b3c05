#include "sequencer/ScaleQuantiser.h"

#include "sequencer/SaturatedInt32.h"

#include <cmath>

std::int32_t quantiseToScale (double x, const juce::Array<int>& scale) noexcept
{
    if (! std::isfinite (x))
        return std::isnan (x) ? 0 : truncatedInt32 (x);

    if (scale.isEmpty())
        return truncatedInt32 (std::nearbyint (x)); // the default rounding mode: halves to even

    // Fold in constant time: link data can carry values near 2^31 or beyond.
    const auto octaves = std::floor (x / 12.0);
    auto folded = x - octaves * 12.0;
    auto octaveCount = octaves;
    if (folded >= 12.0) // rounding of x - 12k can land on 12 exactly
    {
        folded -= 12.0;
        octaveCount += 1.0;
    }
    if (folded < 0.0)
    {
        folded += 12.0;
        octaveCount -= 1.0;
    }

    int result = 0;
    double bestDistance = 1000000.0;
    for (const auto entry : scale)
    {
        const auto distance = std::abs (folded - (double) entry);
        if (distance < bestDistance)
        {
            result = entry;
            bestDistance = distance;
        }
    }

    // The octave count of a finite double can exceed int64 only for |x| beyond 1e20.
    if (std::abs (octaveCount) > 1.0e15)
        return truncatedInt32 (octaveCount * 12.0);

    return saturatedInt32 ((std::int64_t) result + 12 * (std::int64_t) octaveCount);
}

std::int32_t quantiseToScaleNote (double x, std::int32_t root, const juce::Array<int>& scale, std::int32_t octave) noexcept
{
    auto offset = (std::int64_t) root + 12 * ((std::int64_t) octave + 2);
    if (octave < 0)
        offset -= 12;
    return quantiseToScale (x + (double) offset, scale);
}

double degreeToSemitones (std::int32_t degree) noexcept
{
    const auto octaves = (std::int64_t) std::floor ((double) degree / 7.0);
    const auto index = (int) ((std::int64_t) degree - 7 * octaves);
    return 12.0 * (double) octaves + degreeSemitoneTable[index];
}
