/*
 * Turns a message's raw bytes into a note key and seeds note records; the message form copies that
 * one key into both the source and the sounding key.
 */
#include "sequencer/NoteRecords.h"

#include "sequencer/SequencerRandom.h"

NoteKey makeNoteKey (const juce::MidiMessage& message) noexcept
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();
    const int status = size > 0 ? bytes[0] : 0;

    NoteKey key;
    key.note = size > 1 ? bytes[1] : 0;
    // Status 0x93 gives channel 4 (low nibble plus one); any status from 0xF0 up gives 0.
    key.channel = status >= 0xF0 ? 0 : (status & 0x0F) + 1;
    key.velocity = (status >= 0x80 && status <= 0x9F && size > 2) ? bytes[2] : 0;
    return key;
}

NoteRecord initNoteRecord()
{
    NoteRecord record;
    record.gateFactor = 1.0;
    record.noteId = sequencerRandom().nextInt (100000);
    return record;
}

NoteRecord initNoteRecord (const juce::MidiMessage& message)
{
    auto record = initNoteRecord();
    record.source = makeNoteKey (message);
    record.sounding = record.source;
    return record;
}
