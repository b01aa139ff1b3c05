/*
 * Keeps incoming notes within rangeBottom..rangeTop. A note-on inside the range, or any note-on
 * once every slot is taken outside drop mode, passes as it came and is noted in unchangedNotes;
 * one outside is placed by placeNote and remembered in a free slot. Note-offs and polyphonic
 * aftertouch look first for an unchanged note on their channel, then for the earliest slot with
 * their note number, else pass as they came. The lock guards mode and range, which setParameter
 * changes, and the slots.
 */
#include "sequencer/LimiterMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/NoteMessages.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int rangeBottomParameter = 0;
constexpr int rangeTopParameter = 1;

bool isMode (int value) noexcept { return value >= LimiterMidiModule::foldByOctaves && value <= LimiterMidiModule::passUnchanged; }

// Clamping before the cast keeps the conversion defined for any finite float; the fraction is cut
// toward zero, e.g. 60.7 gives 60 and -3.9 gives -3.
std::int32_t truncatedToInt32 (float value) noexcept
{
    return (std::int32_t) juce::jlimit (-2147483648.0, 2147483647.0, (double) value);
}
} // namespace

LimiterMidiModule::LimiterMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionStatic)
{
    // Room for a busy block, so the audio thread does not grow it.
    outputEvents.ensureSize (2048);
    writeModuleState();
}

bool LimiterMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionStatic;
}

std::vector<int> LimiterMidiModule::getSupportedSequencerModes()
{
    return { ADDING };
}

std::int64_t LimiterMidiModule::placeNote (int note) const noexcept
{
    // In 64 bits: the bounds come from a block and may be any int32, so N - top cannot overflow.
    const std::int64_t n = note;
    const std::int64_t bottom = rangeBottom;
    const std::int64_t top = rangeTop;

    // Called for notes outside the range, so a note not below bottom is taken as above top.
    if (mode == clamp)
        return n < bottom ? bottom : top;
    if (mode != foldByOctaves)
        return n;

    // Steps down by whole octaves to the highest pitch at or below top: with 24..60, 75 drops (14
    // / 12 + 1) = 2 octaves to 51 and 72 drops one to 60. n - top - 1 is never negative here, so
    // the division floors.
    if (n > top)
    {
        const auto folded = n - 12 * ((n - top - 1) / 12 + 1);
        // A range narrower than an octave can be stepped over; the note then goes to the bound it
        // came from, e.g. with 60..64, 70 folds to 58 and 64 is returned.
        return folded < bottom ? top : folded;
    }
    if (n < bottom)
    {
        // The same upward: with 24..60, 10 rises (13 / 12 + 1) = 2 octaves to 34.
        const auto folded = n + 12 * ((bottom - n - 1) / 12 + 1);
        return folded > top ? bottom : folded;
    }
    return n;
}

int LimiterMidiModule::findEarliestSlot (int note) const noexcept
{
    int earliest = -1;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = remappedNotes[(size_t) i];
        // Matches the incoming note number on any channel; the oldest start wins, so repeats of
        // one pitch end in the order they began.
        if (slot.taken && slot.record.source.note == note
            && (earliest < 0 || slot.record.source.time < remappedNotes[(size_t) earliest].record.source.time))
            earliest = i;
    }
    return earliest;
}

void LimiterMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample, bool)
{
    const juce::ScopedLock sl (lock);
    outputEvents.clear();

    const auto end = (std::int64_t) startSample + numSamples;
    for (const auto metadata : midi)
    {
        const auto t = metadata.samplePosition;
        // Events outside this block's window or shorter than three bytes are skipped.
        if (t < startSample || t >= end || metadata.numBytes < 3)
            continue;

        const auto* bytes = metadata.data;
        const int status = bytes[0] & 0xF0;
        const int channel = (bytes[0] & 0x0F) + 1;
        const int note = bytes[1];
        const int data2 = bytes[2];

        // A note-on of velocity 0 falls through to the note-off branch below.
        if (status == 0x90 && data2 > 0)
        {
            const auto free = std::find_if (remappedNotes.begin(), remappedNotes.end(), [] (const RemappedNote& slot) { return ! slot.taken; });
            // With every slot taken, a note outside the range is left as it is (or dropped): a
            // placed note no slot remembers would outlive its note-off.
            const auto inRange = note >= rangeBottom && note <= rangeTop;
            if (inRange || (free == remappedNotes.end() && mode != drop))
            {
                outputEvents.addEvent (bytes, metadata.numBytes, t);
                unchangedNotes.add (channel, note);
                continue;
            }
            // Only drop mode reaches here with no free slot, and its note is not sent.
            if (free == remappedNotes.end())
                continue;

            const auto placed = placeNote (note);
            auto& slot = *free;
            slot.taken = true;
            slot.record = initNoteRecord();
            // Times are on the timeline, so findEarliestSlot can order notes across blocks.
            slot.record.source = { note, timelinePosition + t, channel, (std::uint8_t) data2 };
            slot.record.sounding = { (std::int32_t) placed, timelinePosition + t, channel, (std::uint8_t) data2 };

            if (mode != drop)
                // A bound outside 0..127 places the note there modulo 128, its note-off alike.
                outputEvents.addEvent (makeNoteOnBytes (channel, (int) placed, data2), t);
        }
        else if (status == 0x80 || status == 0x90)
        {
            // take removes one unchanged note of this channel and number, and its note-off then
            // passes as it came; only otherwise is a slot searched.
            const auto index = unchangedNotes.take (channel, note) ? -1 : findEarliestSlot (note);
            if (index < 0)
            {
                outputEvents.addEvent (bytes, metadata.numBytes, t);
                continue;
            }

            auto& slot = remappedNotes[(size_t) index];
            // Ends the placed pitch on its channel; the incoming note-off's velocity is not
            // carried over.
            outputEvents.addEvent (makeNoteOffBytes (slot.record.sounding.channel, slot.record.sounding.note), t);
            slot.taken = false;
        }
        else if (status == 0xA0)
        {
            // contains, not take: aftertouch leaves the note held.
            const auto index = unchangedNotes.contains (channel, note) ? -1 : findEarliestSlot (note);
            if (index < 0)
            {
                outputEvents.addEvent (bytes, metadata.numBytes, t);
                continue;
            }

            const auto& sounding = remappedNotes[(size_t) index].record.sounding;
            outputEvents.addEvent (makePolyAftertouchBytes (sounding.channel, sounding.note, data2), t);
        }
    }

    mergeOutputEvents (midi, numSamples, startSample, false);
}

juce::MemoryBlock LimiterMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    writer.writeInt32 (mode);
    writer.writeInt32 (rangeBottom);
    writer.writeInt32 (rangeTop);
    return stream.getMemoryBlock();
}

void LimiterMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // Any size: a field past the end reads as 0.
    LittleEndianReader reader (data);
    const auto loadedMode = reader.readInt32();
    // A mode outside 1..4 keeps the current one; the bounds are taken as read, so a short block
    // sets them to 0.
    if (isMode (loadedMode))
        mode = loadedMode;
    rangeBottom = reader.readInt32();
    rangeTop = reader.readInt32();
}

std::vector<std::pair<int, juce::String>> LimiterMidiModule::getParameterNames (bool)
{
    return { { rangeBottomParameter, "Range bottom" }, { rangeTopParameter, "Range top" } };
}

void LimiterMidiModule::setParameter (int index, float value, bool)
{
    // The value is a note number, not a fraction; one that is no number changes nothing.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    if (index == rangeBottomParameter)
        rangeBottom = truncatedToInt32 (value);
    else if (index == rangeTopParameter)
        rangeTop = truncatedToInt32 (value);
}

std::unique_ptr<MidiModule> LimiterMidiModule::clone()
{
    return std::make_unique<LimiterMidiModule> (context, nullptr);
}
