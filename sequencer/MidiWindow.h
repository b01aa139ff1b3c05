#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The window [startSample, startSample + length) of a MIDI buffer that a module's engine works on.

// numSamples clamped to 0 and so that the window's end stays within int.
int clampedWindowLength (int startSample, int numSamples) noexcept;

// The events of a time-ordered buffer within the window, in order, for a range-for. Valid while
// the buffer is not changed.
struct MidiWindowEvents
{
    juce::MidiBufferIterator first;
    juce::MidiBufferIterator last;

    juce::MidiBufferIterator begin() const noexcept { return first; }
    juce::MidiBufferIterator end() const noexcept { return last; }
};

MidiWindowEvents eventsInWindow (const juce::MidiBuffer& midi, int startSample, int length) noexcept;
