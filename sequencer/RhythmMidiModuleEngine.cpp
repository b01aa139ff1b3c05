#include "sequencer/RhythmMidiModule.h"

#include "sequencer/NoteMessages.h"
#include "sequencer/NoteRecords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A quantised note released at a step start ends this many samples before it.
constexpr int releaseMarginSamples = 16;

bool isSystemEvent (const juce::MidiMessageMetadata& metadata) noexcept
{
    return metadata.numBytes > 0 && metadata.data[0] >= 0xF0;
}

bool sameHeldNote (const juce::MidiMessage& a, const juce::MidiMessage& b) noexcept
{
    return a.getNoteNumber() == b.getNoteNumber() && a.getChannel() == b.getChannel();
}
} // namespace

void RhythmMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                                     bool endOfSequence)
{
    const juce::ScopedLock sl (lock);

    // Not a mode of this type; should one be set all the same, the base engine runs it.
    if (sequencerMode == ADDING)
    {
        MidiModule::processBlock (midi, numSamples, timelinePosition, startSample, endOfSequence);
        return;
    }

    const auto n = std::max (numSamples, 0);
    const auto s = startSample;
    const auto end = s + n;
    const auto T = timelinePosition;
    const auto generate = sequencerMode == GENERATE;

    // Cleared before a stop writes its note-offs here, so that they reach the merge below.
    outputEvents.clear();

    if (runState == 2 || runState == 3)
    {
        for (const auto& note : soundingNotes)
            sendNoteOff (outputEvents, std::max (s, 0), note.sounding.channel, note.sounding.note);
        soundingNotes.clear();
        if (runState == 3)
            resetClock (true);
        runState = 1;
    }

    if (! generate)
    {
        // Other messages pass unchanged; copied from midi itself, as the queue holds only a
        // placeholder for a long system message.
        for (const auto metadata : midi)
            if (metadata.samplePosition >= s && metadata.samplePosition < end && isSystemEvent (metadata))
                outputEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    const auto lastEventTime = (generate && progression.type == progressionNoteTriggered) ? walkTriggeringEvents (midi, n, T, s)
                                                                                           : walkEventQueue (midi, n, T, s);

    endExpiredNotes (end - lastEventTime, T, lastEventTime);
    if (! generate && rhythmMode != gate)
        releaseNotesWhoseDurationEnds (end - lastEventTime, T, lastEventTime);

    const auto keepIncoming = generate && gateSettings.generateModeKeepOriginalNotes;
    if (keepIncoming)
    {
        for (const auto metadata : midi)
        {
            if (metadata.samplePosition < s || metadata.samplePosition >= end || isSystemEvent (metadata) || metadata.numBytes > 8)
                continue;

            const auto message = metadata.getMessage();
            if (isNoteOnMessage (message))
            {
                if (heldInputNotes.size() < heldInputNotes.capacity())
                    heldInputNotes.push_back (message);
            }
            else if (isNoteOffMessage (message))
            {
                const auto held = std::find_if (heldInputNotes.begin(), heldInputNotes.end(),
                                                [&] (const juce::MidiMessage& m) { return sameHeldNote (m, message); });
                if (held != heldInputNotes.end())
                    heldInputNotes.erase (held);
            }
        }
    }

    mergeOutputEvents (midi, n, s, keepIncoming);

    for (const auto& note : pendingNoteOffs)
        sendNoteOff (midi, std::max (s, 0), note.sounding.channel, note.sounding.note);
    pendingNoteOffs.clear();

    if (endOfSequence && generate)
        endAllSoundingNotes (midi, n, T, s);
}

int RhythmMidiModule::walkEventQueue (const juce::MidiBuffer& midi, int n, std::int64_t T, int s)
{
    prepareEventQueue (midi, n, s);
    const auto generate = sequencerMode == GENERATE;
    auto w = s;
    // Every note that comes exactly when a step starts counts as at that step start, not only
    // the first of a chord.
    auto stepStartTime = std::numeric_limits<int>::min();

    for (const auto& entry : eventQueue)
    {
        const auto t = entry.time;
        const auto& m = entry.message;
        const auto isEvent = ! entry.isStepMarker;

        endExpiredNotes (t - w, T, w);
        // Before this entry's step start, which would end them otherwise: in time order, so a
        // note's length never depends on where the host's blocks begin.
        if (! generate && rhythmMode != gate)
            releaseNotesWhoseDurationEnds (t - w, T, w);

        if (progression.type == progressionClocked && runState == 0)
        {
            advanceClock (t - w, false);

            if (generate && gateSettings.generateModeResetOnMidi && isEvent && isNoteOnMessage (m))
            {
                endAllSoundingNotes (outputEvents, n, T, s);
                resetClock (true);
            }

            if (atStepStart)
            {
                atStepStart = false;
                stepStartTime = t;
                if (generate)
                {
                    if (isCurrentStepOn())
                        startRhythmNote (t, T);
                }
                else if (rhythmMode != gate)
                {
                    startQuantisedStep (t, T, s);
                }
            }
        }

        w = t;
        if (! isEvent)
            continue;

        if (generate)
        {
            if (isNoteOnMessage (m))
                lastReceivedNote = m;
            continue;
        }

        if (isNoteOnMessage (m))
            receiveModifiedNoteOn (m, t, T, t == stepStartTime);
        else if (isNoteOffMessage (m))
            receiveModifiedNoteOff (m, t, T);
        else if (m.getRawDataSize() > 0 && m.getRawData()[0] >= 0xA0 && m.getRawData()[0] < 0xF0)
            outputEvents.addEvent (m, t);
    }

    if (progression.type == progressionClocked && runState == 0)
        advanceClock (n + s - w, false);
    return w;
}

int RhythmMidiModule::walkTriggeringEvents (const juce::MidiBuffer& midi, int n, std::int64_t T, int s)
{
    // Taken straight from the buffer, in its order; only those of this window, so that a caller
    // that splits its block never triggers an event twice.
    const auto end = s + n;
    auto w = s;

    for (const auto metadata : midi)
    {
        const auto t = metadata.samplePosition;
        if (t < s || t >= end || metadata.numBytes > 8 || isSystemEvent (metadata))
            continue;

        const auto m = metadata.getMessage();
        endExpiredNotes (t - w, T, w);
        w = t;

        const auto gateType = gateSettings.generateModeGateLengthType;
        if (isNoteOnMessage (m))
        {
            lastReceivedNote = m;
            if (! onIncomingNoteOn (m)[0])
                continue;

            const auto noteOnOffset = gateType == 5 ? endNoteBeforeTrigger (t, s, end, T) : t;
            if (isCurrentStepOn())
                startRhythmNote (noteOnOffset, T);
        }
        else if (isNoteOffMessage (m) && gateType == 4)
        {
            const auto laneChannel = progression.laneChannels[0];
            if ((laneChannel == 0 || laneChannel == m.getChannel()) && ! soundingNotes.empty())
                endSoundingNote (outputEvents, t, 0);
        }
    }

    return w;
}

void RhythmMidiModule::startRhythmNote (int offset, std::int64_t T)
{
    if (! (playLastReceivedNote && lastReceivedNote.has_value()))
    {
        startStepNote (outputEvents, offset, T);
        return;
    }

    auto record = initNoteRecord();
    auto key = makeNoteKey (*lastReceivedNote);
    key.time = T + offset;
    record.source = key;
    record.sounding = key;
    record.gateFactor = 1.0;
    emitCounted (record, offset);
}

bool RhythmMidiModule::emitCounted (const NoteRecord& record, int offset)
{
    const auto before = soundingNotes.size();
    emitNoteOn (outputEvents, record, offset);
    if (soundingNotes.size() == before)
        return false;

    // Counted like every started note, as its release counts it down.
    ++activeNoteCount;
    return true;
}

void RhythmMidiModule::soundQuantisedNote (NoteRecord record, int offset, std::int64_t T, bool keepForRelease)
{
    // The note's duration counts from when it really sounds, so its release never comes before it.
    record.sounding.time = T + offset;
    if (! emitCounted (record, offset) || ! keepForRelease)
        return;

    const auto free = std::find_if (soundingSlots.begin(), soundingSlots.end(), [] (const auto& slot) { return ! slot.has_value(); });
    if (free != soundingSlots.end())
        *free = soundingNotes.back();
}

void RhythmMidiModule::startQuantisedStep (int t, std::int64_t T, int s)
{
    // The notes sounded at the last step start end just before this one, but never before they
    // began (steps may be shorter than the lead). A slot whose note has ended already (its
    // duration ran out, or a stop ended it) sends nothing more.
    const auto noteOffOffset = std::max (t - releaseMarginSamples, s);
    for (auto& slot : soundingSlots)
    {
        if (! slot.has_value())
            continue;

        const auto id = slot->noteId;
        const auto sounding = std::find_if (soundingNotes.begin(), soundingNotes.end(), [id] (const NoteRecord& r) { return r.noteId == id; });
        if (sounding != soundingNotes.end())
            endSoundingNote (outputEvents, notBeforeNoteStart (noteOffOffset, sounding->sounding.time, T, t),
                             (int) (sounding - soundingNotes.begin()));
        slot.reset();
    }

    if (! isCurrentStepOn())
        return;

    for (auto& pending : pendingNotes)
    {
        if (! pending.has_value())
            continue;
        soundQuantisedNote (*pending, t, T, true);
        pending.reset();
    }
}

void RhythmMidiModule::receiveModifiedNoteOn (const juce::MidiMessage& m, int t, std::int64_t T, bool atStepStartHere)
{
    if (progression.type == progressionNoteTriggered && onIncomingNoteOn (m)[0] && isCurrentStepOn())
    {
        for (auto& pending : pendingNotes)
        {
            if (! pending.has_value())
                continue;
            soundQuantisedNote (*pending, t, T, false);
            pending.reset();
        }
    }

    if (rhythmMode == gate)
    {
        if (isCurrentStepOn())
        {
            auto source = makeNoteKey (m);
            source.time = T + t;
            startModifiedNote (outputEvents, source, t, T);
        }
        return;
    }

    auto record = initNoteRecord (m);
    record.source.time = T + t;
    record.sounding.time = T + t;
    record.gateFactor = 0.0; // no duration yet: its note-off has not come

    if (atStepStartHere && isCurrentStepOn())
    {
        soundQuantisedNote (record, t, T, true);
        return;
    }

    if (rhythmMode == quantiseKeepLatest)
        for (auto& pending : pendingNotes)
            pending.reset();

    const auto duplicate = std::any_of (pendingNotes.begin(), pendingNotes.end(), [&] (const auto& pending) {
        return pending.has_value() && pending->sounding.note == record.sounding.note && pending->sounding.channel == record.sounding.channel;
    });
    if (duplicate)
        return;

    const auto free = std::find_if (pendingNotes.begin(), pendingNotes.end(), [] (const auto& pending) { return ! pending.has_value(); });
    if (free != pendingNotes.end())
        *free = record;
}

void RhythmMidiModule::receiveModifiedNoteOff (const juce::MidiMessage& m, int t, std::int64_t T)
{
    const auto note = makeNoteKey (m).note;

    if (rhythmMode == gate)
    {
        const auto match = std::find_if (soundingNotes.begin(), soundingNotes.end(), [note] (const NoteRecord& r) { return r.source.note == note; });
        if (match != soundingNotes.end())
            endSoundingNote (outputEvents, t, (int) (match - soundingNotes.begin()));
        return;
    }

    // The note's held duration, kept until it can be released; at least one sample, as 0 means
    // "still held". Only a note still held takes it: a later note-off of the same number belongs
    // to a later note.
    const auto heldFor = [&] (const NoteRecord& r) { return (double) std::max<std::int64_t> (T + t - r.source.time, 1); };
    const auto stillHeld = [note] (const NoteRecord& r) { return r.source.note == note && ! (r.gateFactor > 0.0); };

    const auto sounding = std::find_if (soundingNotes.begin(), soundingNotes.end(), stillHeld);
    if (sounding != soundingNotes.end())
        sounding->gateFactor = heldFor (*sounding);

    for (auto& pending : pendingNotes)
    {
        if (pending.has_value() && stillHeld (*pending))
        {
            pending->gateFactor = heldFor (*pending);
            break;
        }
    }
}

void RhythmMidiModule::releaseNotesWhoseDurationEnds (int n, std::int64_t T, int s)
{
    if (n <= 0)
        return;

    const auto end = (std::int64_t) s + n;
    for (size_t i = 0; i < soundingNotes.size();)
    {
        const auto& note = soundingNotes[i];
        const auto duration = note.gateFactor;
        const auto start = note.sounding.time - T;
        if (! (duration > 0.0) || ! ((double) start + duration < (double) end))
        {
            ++i;
            continue;
        }

        // Its own start plus its duration; never before its note-on, never past the window.
        const auto due = start + (std::int64_t) std::ceil (duration);
        const auto offset = juce::jlimit (std::max (start, (std::int64_t) s), end - 1, due);
        const auto id = note.noteId;
        endSoundingNote (outputEvents, (int) offset, (int) i);

        for (auto& slot : soundingSlots)
            if (slot.has_value() && slot->noteId == id)
                slot.reset();
    }
}
