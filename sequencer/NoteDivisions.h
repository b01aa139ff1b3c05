#pragma once

#include <cstdint>

constexpr int numNoteDivisions = 23;

// Fraction of a bar of each note-division index 0..22, from 1/64 to 16 bars.
constexpr double noteDivisionBars[numNoteDivisions] = { 1.0 / 64, 1.0 / 32, 1.0 / 24, 1.0 / 16, 3.0 / 32, 1.0 / 12,
                                                         1.0 / 8,  3.0 / 16, 1.0 / 6,  1.0 / 4,  3.0 / 8,  1.0 / 3,
                                                         1.0 / 2,  3.0 / 4,  1.0,      3.0 / 2,  2.0,      3.0,
                                                         4.0,      6.0,      8.0,      12.0,     16.0 };

// Samples in one note division (a bar is 60 / bpm x 4 x sampleRate samples); an index outside
// 0..22 gives one bar.
double noteDivisionLength (std::int32_t division, double bpm, double sampleRate) noexcept;
