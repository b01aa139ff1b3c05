#pragma once

#include <cstdint>

// The semitones of a pitch parameter x in 0..1: -12..12 when rangeFlag is set, -24..24 otherwise,
// computed in single precision and truncated towards zero. x is clamped into 0..1 first.
std::int32_t scaledPitchParameter (float x, bool rangeFlag) noexcept;
