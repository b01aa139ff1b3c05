/*
 * Converts a note-division index to samples: at 120 bpm and 48000 Hz a bar is 96000 samples, so
 * index 9 gives 24000.
 */
#include "sequencer/NoteDivisions.h"

double noteDivisionLength (std::int32_t division, double bpm, double sampleRate) noexcept
{
    const auto bar = 60.0 / bpm * 4.0 * sampleRate;
    if (division < 0 || division >= numNoteDivisions)
        return bar;
    return bar * noteDivisionBars[division];
}
