/*
 * Answers each incoming note-on with its harmony notes, one for each harmony that is on and at a
 * pitch not already in the chord, and keeps them in a free held-chord slot so the matching
 * note-off or polyphonic aftertouch can reach them. processBlock holds the lock while it reads
 * harmonies and heldChords, which setParameter also changes under the lock. The new events are
 * merged in beside the incoming ones. Harmonies are saved as five degree-and-on pairs.
 */
#include "sequencer/ChordMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/MidiWindow.h"
#include "sequencer/NoteMessages.h"
#include "sequencer/OwnChannelFirst.h"
#include "sequencer/ScaleQuantiser.h"

#include <algorithm>
#include <cmath>

ChordMidiModule::ChordMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionStatic)
{
    writeModuleState();
}

bool ChordMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionStatic;
}

std::vector<int> ChordMidiModule::getSupportedSequencerModes()
{
    return { ADDING };
}

// The degree's semitone offset is added first and only the sum is snapped to the scale, so two
// degrees can land on one pitch; processBlock drops such duplicates.
int ChordMidiModule::getHarmonyPitch (int degree, int note) const
{
    return quantiseToScale (note + degreeToSemitones (degree), context->QuantizedPitches);
}

juce::MemoryBlock ChordMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    for (const auto& harmony : harmonies)
    {
        writer.writeInt32 (harmony.degree);
        writer.writeBool (harmony.on);
    }
    return stream.getMemoryBlock();
}

void ChordMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // Any size: what the block does not hold reads as degree 0, off.
    LittleEndianReader reader (data);
    for (auto& harmony : harmonies)
    {
        harmony.degree = reader.readInt32();
        harmony.on = reader.readBool();
    }
}

std::vector<std::pair<int, juce::String>> ChordMidiModule::getParameterNames (bool)
{
    std::vector<std::pair<int, juce::String>> names;
    for (int harmony = 0; harmony < numHarmonies; ++harmony)
        names.emplace_back (harmony, "Harmony " + juce::String (harmony + 1));
    return names;
}

void ChordMidiModule::setParameter (int index, float value, bool)
{
    // An index outside 0..4 or a NaN changes nothing; values beyond 0..1 are clamped below.
    if (index < 0 || index >= numHarmonies || std::isnan (value))
        return;

    // -14..14 degrees; off exactly at 0.
    const auto steps = (int) (28.0 * juce::jlimit (0.0, 1.0, (double) value) + 0.5);
    const juce::ScopedLock sl (lock);
    auto& harmony = harmonies[(size_t) index];
    // Steps run 0..28: 0.5 gives (int) 14.5 = 14 and degree 0, which is off; 1.0 gives 14; 0.25
    // gives (int) 7.5 = 7, degree -7.
    harmony.degree = steps - 14;
    harmony.on = harmony.degree != 0;
}

std::unique_ptr<MidiModule> ChordMidiModule::clone()
{
    return std::make_unique<ChordMidiModule> (context, nullptr);
}

ChordMidiModule::HeldChord* ChordMidiModule::findHeld (int key, int channel) noexcept
{
    // The note-off's own channel is preferred, so two channels holding the same key each release
    // their own chord.
    return findOwnChannelFirst (heldChords, channel, [key] (const HeldChord& chord) { return chord.taken && chord.key == key; });
}

void ChordMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    const auto s = startSample;
    const auto n = clampedWindowLength (s, numSamples);
    // Cleared each block, so it holds only this window's new events until mergeOutputEvents.
    outputEvents.clear();

    for (const auto metadata : eventsInWindow (midi, s, n))
    {
        const auto t = metadata.samplePosition;

        const auto message = shortMessageOf (metadata);
        const auto channel = message.getChannel();

        if (isNoteOnMessage (message))
        {
            // With every chord slot taken the note sounds alone: harmonies no note-off could
            // find again would never end.
            const auto free = std::find_if (heldChords.begin(), heldChords.end(), [] (const HeldChord& c) { return ! c.taken; });
            if (free == heldChords.end())
                continue;

            auto& chord = *free;
            // Resets the reused slot so numNotes starts at 0 and nothing of its last chord
            // remains.
            chord = {};
            chord.taken = true;
            chord.key = message.getNoteNumber();
            chord.channel = channel;
            for (const auto& harmony : harmonies)
            {
                if (! harmony.on)
                    continue;

                const auto pitch = getHarmonyPitch (harmony.degree, chord.key);
                const auto end = chord.notes.begin() + chord.numNotes;
                // Skipping a pitch already in this chord keeps numNotes within the five-entry
                // array and sends no pitch twice.
                if (std::find (chord.notes.begin(), end, pitch) != end)
                    continue;

                chord.notes[(size_t) chord.numNotes++] = pitch;
                // Harmonies go on the incoming note's channel with its velocity, at its sample
                // position.
                outputEvents.addEvent (makeNoteOnBytes (channel, pitch, message.getVelocity()), t);
            }
        }
        else if (isNoteOffMessage (message))
        {
            // Released on the channel they sound on, which is the note-off's own unless only
            // another channel holds this key.
            if (auto* held = findHeld (message.getNoteNumber(), channel))
            {
                // Note-offs go on the channel stored with the chord, with the incoming note-off's
                // velocity; clearing the slot frees it for the next note-on.
                for (int i = 0; i < held->numNotes; ++i)
                    outputEvents.addEvent (makeNoteOffBytes (held->channel, held->notes[(size_t) i], message.getVelocity()), t);
                *held = {};
            }
        }
        else if (isPolyAftertouchMessage (message))
        {
            // Aftertouch on the key reaches every harmony of its chord, which stays held.
            if (const auto* held = findHeld (message.getNoteNumber(), channel))
                for (int i = 0; i < held->numNotes; ++i)
                    outputEvents.addEvent (makePolyAftertouchBytes (held->channel, held->notes[(size_t) i], message.getAfterTouchValue()), t);
        }
    }

    // The incoming notes stay, joined by their harmonies.
    mergeOutputEvents (midi, n, s, true);
}
