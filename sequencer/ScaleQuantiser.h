#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The nearest allowed note to x: x is folded into one octave, matched against the scale's pitch
// classes in their stored order (the first of equally near entries wins, no wrap across the
// octave) and moved back by the folded octaves. An empty scale rounds x, halves to even.
// Non-finite input gives 0 (NaN) or the saturated extreme (±inf); results saturate to int32.
std::int32_t quantiseToScale (double x, const juce::Array<int>& scale) noexcept;

// quantiseToScale of x + root + 12 x (octave + 2), less a further 12 when octave is negative.
std::int32_t quantiseToScaleNote (double x, std::int32_t root, const juce::Array<int>& scale, std::int32_t octave) noexcept;

// Semitones of a scale degree: 12 x floor(d / 7) + the table entry of d mod 7. The half values let
// the quantiser land on whichever neighbour the scale allows.
double degreeToSemitones (std::int32_t degree) noexcept;

constexpr double degreeSemitoneTable[7] = { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
