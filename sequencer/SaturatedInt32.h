#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <limits>

// Conversions to int32 that saturate at the ends of its range instead of wrapping.

inline std::int32_t saturatedInt32 (std::int64_t value) noexcept
{
    return (std::int32_t) juce::jlimit<std::int64_t> (std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max(), value);
}

// Truncated towards zero; NaN gives 0.
inline std::int32_t truncatedInt32 (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    return (std::int32_t) juce::jlimit ((double) std::numeric_limits<std::int32_t>::min(),
                                        (double) std::numeric_limits<std::int32_t>::max(), value);
}
