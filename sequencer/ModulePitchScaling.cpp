#include "sequencer/ModulePitchScaling.h"

#include <juce_core/juce_core.h>

std::int32_t scaledPitchParameter (float x, bool rangeFlag) noexcept
{
    // Callers refuse non-finite values; the clamp keeps the cast defined for any other.
    const auto clamped = juce::jlimit (0.0f, 1.0f, x);
    if (rangeFlag)
        return (std::int32_t) (24.0f * clamped + 0.5f) - 12;
    return (std::int32_t) (48.0f * clamped + 0.5f) - 24;
}
