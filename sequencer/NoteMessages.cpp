/*
 * Builds and classifies three-byte channel messages for notes and polyphonic aftertouch. Builders
 * clamp the channel into 1..16 and mask the note to 7 bits. Classifiers treat any message shorter
 * than three bytes as status 0, so none of them match it.
 */
#include "sequencer/NoteMessages.h"

namespace
{
int statusByte (int kind, int channel) noexcept
{
    // Channel 1..16 maps to the low nibble 0..15: a note-on on channel 10 gives 0x99.
    return kind | (juce::jlimit (1, 16, channel) - 1);
}

int statusOf (const juce::MidiMessage& message) noexcept
{
    return message.getRawDataSize() >= 3 ? message.getRawData()[0] : 0;
}
} // namespace

juce::MidiMessage makeNoteOnBytes (int channel, int note, int velocity) noexcept
{
    // The note wraps rather than clamps, so 130 becomes 2, while velocity is clamped into 0..127.
    return juce::MidiMessage (statusByte (0x90, channel), note & 0x7F, juce::jlimit (0, 127, velocity));
}

juce::MidiMessage makeNoteOffBytes (int channel, int note, int velocity) noexcept
{
    return juce::MidiMessage (statusByte (0x80, channel), note & 0x7F, juce::jlimit (0, 127, velocity));
}

juce::MidiMessage makePolyAftertouchBytes (int channel, int note, int pressure) noexcept
{
    return juce::MidiMessage (statusByte (0xA0, channel), note & 0x7F, pressure & 0x7F);
}

bool isNoteOnMessage (const juce::MidiMessage& message) noexcept
{
    // A note-on with velocity 0 is excluded here because isNoteOffMessage counts it as a note-off.
    return (statusOf (message) & 0xF0) == 0x90 && message.getRawData()[2] > 0;
}

bool isNoteOffMessage (const juce::MidiMessage& message) noexcept
{
    const auto kind = statusOf (message) & 0xF0;
    return kind == 0x80 || (kind == 0x90 && message.getRawData()[2] == 0);
}

bool isPolyAftertouchMessage (const juce::MidiMessage& message) noexcept
{
    return (statusOf (message) & 0xF0) == 0xA0;
}

int clampNoteNumber (int note) noexcept
{
    return juce::jlimit (0, 127, note);
}

juce::MidiMessage shortMessageOf (const juce::MidiMessageMetadata& metadata) noexcept
{
    if (metadata.numBytes > 0 && metadata.numBytes <= 8)
        return metadata.getMessage();
    // A message of zero bytes or more than 8 bytes is replaced by an empty system-exclusive
    // message, 0xF0 0xF7.
    return juce::MidiMessage (0xF0, 0xF7);
}
