#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Note messages built from raw bytes: JUCE's own constructors assert on out-of-range values
// before masking them. The channel is clamped into 1..16, the note number and pressure keep
// their low seven bits, and a velocity is clamped into 0..127.
juce::MidiMessage makeNoteOnBytes (int channel, int note, int velocity) noexcept;
juce::MidiMessage makeNoteOffBytes (int channel, int note, int velocity = 0) noexcept;
juce::MidiMessage makePolyAftertouchBytes (int channel, int note, int pressure) noexcept;

// A note-on with a velocity above 0.
bool isNoteOnMessage (const juce::MidiMessage& message) noexcept;
// A note-off, or a note-on with velocity 0.
bool isNoteOffMessage (const juce::MidiMessage& message) noexcept;
bool isPolyAftertouchMessage (const juce::MidiMessage& message) noexcept;

// The note number the engine sends: clamped into 0..127.
int clampNoteNumber (int note) noexcept;

// The event as a message, copied without allocating: a message longer than JUCE's inline storage
// (only ever a system message, which no module reads as a note) is represented by an empty
// system-exclusive message.
juce::MidiMessage shortMessageOf (const juce::MidiMessageMetadata& metadata) noexcept;
