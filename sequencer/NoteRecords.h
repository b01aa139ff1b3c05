#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

// One note as the MIDI engine tracks it.
struct NoteKey
{
    std::int32_t note = 0;
    std::int64_t time = 0;    // absolute sample time of the event
    std::int32_t channel = 0; // 1..16; 0 for system messages
    std::uint8_t velocity = 0;
};

// A note held between its note-on and its note-off.
struct NoteRecord
{
    NoteKey source;   // the incoming note it came from; zero when generated
    NoteKey sounding; // the note actually sent
    double gateFactor = 1.0;
    std::int32_t noteId = 0;
};

// Note, channel and velocity of a message; the time is left to the caller. Bytes a short message
// does not have read as 0.
NoteKey makeNoteKey (const juce::MidiMessage& message) noexcept;

// A record with gate factor 1.0 and a fresh note id (0..99999 from the thread's generator).
NoteRecord initNoteRecord();
// The same, with both keys made from the message.
NoteRecord initNoteRecord (const juce::MidiMessage& message);

// Where a note-off wanted at offset goes for a note that began at absolute time noteStart, in a
// block at timelinePosition: never ahead of the note's start (a note-off before its note-on would
// leave it sounding), that start counted no later than ceiling.
inline int notBeforeNoteStart (int offset, std::int64_t noteStart, std::int64_t timelinePosition, int ceiling) noexcept
{
    return std::max (offset, (int) std::min<std::int64_t> (ceiling, noteStart - timelinePosition));
}
