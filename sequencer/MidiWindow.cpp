/*
 * Clamps a window's length and finds the iterator range of a MIDI buffer's events that fall inside
 * that window.
 */
#include "sequencer/MidiWindow.h"

#include <algorithm>
#include <limits>

int clampedWindowLength (int startSample, int numSamples) noexcept
{
    // A startSample of INT_MAX-10 with 100 samples gives 10; a negative start is limited as if it
    // were 0.
    return juce::jlimit (0, std::numeric_limits<int>::max() - std::max (startSample, 0), numSamples);
}

MidiWindowEvents eventsInWindow (const juce::MidiBuffer& midi, int startSample, int length) noexcept
{
    // Each end is the first event at or after its position, so events at startSample + length are
    // left out.
    return { midi.findNextSamplePosition (startSample), midi.findNextSamplePosition (startSample + length) };
}
