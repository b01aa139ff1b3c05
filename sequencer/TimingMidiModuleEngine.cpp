#include "sequencer/TimingMidiModule.h"

#include "sequencer/NoteMessages.h"
#include "sequencer/NoteRecords.h"
#include "sequencer/OwnChannelFirst.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A cut copy ends this many samples before the note that cuts it.
constexpr int cutMarginSamples = 16;
// When a cut has to fall on the window's first sample, the new note-on follows this much later.
constexpr int cutNoteOnShift = 8;

bool isSystemMessage (const juce::MidiMessage& message) noexcept
{
    return message.getRawDataSize() > 0 && message.getRawData()[0] >= 0xF0;
}
} // namespace

void TimingMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    if (runState == 2 || runState == 3)
    {
        schedule.clear();
        if (runState == 3)
            for (auto& slot : delayedNotes)
                if (! slot.sounding)
                    slot.taken = false; // dropped unheard

        // The sounding copies end first, ahead of a note of their key on the window's first sample.
        outputEvents.clear();
        for (auto& slot : delayedNotes)
        {
            if (slot.taken && slot.sounding)
            {
                sendNoteOff (outputEvents, std::max (startSample, 0), slot.record.sounding.channel, slot.record.sounding.note);
                slot.taken = false;
            }
        }

        // A plain stop keeps the waiting notes, to sound later: a note-off in this block must
        // still reach them, or they would sound and never end.
        const auto n = clampedWindowLength (startSample, numSamples);
        passStoppingWindow (midi, startSample, n, passedNotes, [&] (const juce::MidiMessage& message, int t) {
            receiveNoteOff (message, t, timelinePosition, startSample + n);
            return true;
        });
        if (runState == 3)
            resetClock (true);
        runState = 1;
        return;
    }

    const auto n = std::max (numSamples, 0);
    const auto s = startSample;
    const auto end = s + n;

    outputEvents.clear();
    prepareEventQueue (midi, n, s);
    buildSchedule (timelinePosition, s, end);

    // System messages go out unchanged at their own times; copied from midi itself, as the queue
    // holds only a placeholder for a long one.
    for (const auto metadata : midi)
        if (metadata.samplePosition >= s && metadata.samplePosition < end && metadata.numBytes > 0 && metadata.data[0] >= 0xF0)
            outputEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    // Two walks in one: the incoming events and step markers, and the delayed events. Both are
    // walked by index, as receiving a note may add a delayed event to the schedule; at one offset
    // the delayed events come first.
    auto last = s;
    size_t queueIndex = 0;
    size_t scheduleIndex = 0;
    while (queueIndex < eventQueue.size() || scheduleIndex < schedule.size())
    {
        const auto takeDelayed = scheduleIndex < schedule.size()
                                 && (queueIndex >= eventQueue.size() || schedule[scheduleIndex].offset <= eventQueue[queueIndex].time);

        if (takeDelayed)
        {
            const auto entry = schedule[scheduleIndex++];
            const auto t = entry.offset;
            advanceTime (t - last);
            last = t;

            auto& slot = delayedNotes[(size_t) entry.slot];
            if (! slot.taken || slot.generation != entry.generation)
                continue;

            if (entry.kind == ScheduleEntry::noteOnDue && ! slot.sounding)
            {
                auto& key = slot.record.sounding;
                key.time = timelinePosition + soundNoteOn (key.channel, key.note, key.velocity, t, s, end, timelinePosition);
                // Without its note-off yet the slot is free again: that note-off passes straight.
                if (slot.noteOffReceived)
                {
                    slot.sounding = true;
                }
                else
                {
                    slot.taken = false;
                    passedNotes.add (key.channel, key.note);
                }
            }
            else if (entry.kind == ScheduleEntry::noteOffDue && slot.sounding)
            {
                // Not ahead of its note-on, which a cut may have moved a little later.
                const auto& key = slot.record.sounding;
                outputEvents.addEvent (makeNoteOffBytes (key.channel, key.note), notBeforeNoteStart (t, key.time, timelinePosition, end - 1));
                slot.taken = false;
            }
            continue;
        }

        const auto& event = eventQueue[queueIndex++];
        const auto t = event.time;
        advanceTime (t - last);
        last = t;

        if (event.isStepMarker || isSystemMessage (event.message))
            continue;

        if (isNoteOnMessage (event.message))
            receiveNoteOn (event.message, t, timelinePosition, s, end);
        else if (isNoteOffMessage (event.message))
            receiveNoteOff (event.message, t, timelinePosition, end);
        else
            outputEvents.addEvent (event.message, t);
    }

    advanceTime (end - last);
    mergeOutputEvents (midi, n, s, false);
}

void TimingMidiModule::buildSchedule (std::int64_t timelinePosition, int startSample, int end)
{
    schedule.clear();

    const auto addDue = [&] (std::int64_t dueTime, std::int32_t kind, int slotIndex, std::uint32_t generation)
    {
        // Due before the block: at its start.
        const auto offset = std::max (dueTime - timelinePosition, (std::int64_t) startSample);
        if (offset < end)
            schedule.push_back ({ (std::int32_t) offset, kind, slotIndex, generation });
    };

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& slot = delayedNotes[(size_t) i];
        if (! slot.taken)
            continue;
        if (! slot.sounding)
            addDue (slot.startTime + slot.delay, ScheduleEntry::noteOnDue, i, slot.generation);
        if (slot.noteOffReceived)
            addDue (slot.startTime + slot.noteOffOffset, ScheduleEntry::noteOffDue, i, slot.generation);
    }

    // At most two entries per slot: a plain insertion sort allocates nothing. A note-on goes
    // before a note-off due at the same offset.
    for (size_t i = 1; i < schedule.size(); ++i)
    {
        const auto entry = schedule[i];
        auto j = i;
        for (; j > 0 && (schedule[j - 1].offset > entry.offset || (schedule[j - 1].offset == entry.offset && schedule[j - 1].kind > entry.kind)); --j)
            schedule[j] = schedule[j - 1];
        schedule[j] = entry;
    }
}

bool TimingMidiModule::insertIntoSchedule (const ScheduleEntry& entry)
{
    if (schedule.size() >= schedule.capacity())
        return false;

    const auto position = std::upper_bound (schedule.begin(), schedule.end(), entry,
                                            [] (const ScheduleEntry& a, const ScheduleEntry& b) { return a.offset < b.offset; });
    schedule.insert (position, entry);
    return true;
}

void TimingMidiModule::advanceTime (int numSamples)
{
    if (numSamples <= 0 || runState != 0)
        return;

    if (progression.type == progressionClocked)
        advanceClock (numSamples, false);

    const auto grid = getSwingGridLength();
    swingPhase += numSamples;
    if (grid >= 1.0 && swingPhase >= grid)
    {
        const auto slotsPassed = std::floor (swingPhase / grid);
        swingPhase -= slotsPassed * grid;
        if (std::fmod (slotsPassed, 2.0) != 0.0)
            swingParity ^= 1;
    }
}

int TimingMidiModule::soundNoteOn (int channel, int note, int velocity, int offset, int windowStart, int end,
                                   std::int64_t timelinePosition)
{
    // Delayed copies of this note that still sound are cut first, each a little before the next,
    // but never before the copy itself began: a note-off ahead of its note-on would leave it sounding.
    auto cutPoint = offset;
    auto noteOnOffset = offset;
    for (auto& slot : delayedNotes)
    {
        if (! slot.taken || ! slot.sounding || slot.record.sounding.note != note)
            continue;

        if (cutPoint == windowStart)
            noteOnOffset = offset + cutNoteOnShift;
        cutPoint = cutPoint - windowStart > cutMarginSamples ? cutPoint - cutMarginSamples : windowStart;
        outputEvents.addEvent (makeNoteOffBytes (slot.record.sounding.channel, slot.record.sounding.note),
                               notBeforeNoteStart (cutPoint, slot.record.sounding.time, timelinePosition, end - 1));
        slot.taken = false;
    }

    // Kept within the window, or the merge would lose it.
    const auto sentAt = std::min (noteOnOffset, end - 1);
    outputEvents.addEvent (makeNoteOnBytes (channel, note, velocity), sentAt);
    return sentAt;
}

void TimingMidiModule::receiveNoteOn (const juce::MidiMessage& message, int offset, std::int64_t timelinePosition, int windowStart, int end)
{
    const auto delay = computeDelay();
    const auto key = makeNoteKey (message);

    // A delay that comes out as none (or as less, from a loaded step delay) sounds at once.
    if (delay <= 0)
    {
        soundNoteOn (key.channel, key.note, key.velocity, offset, windowStart, end, timelinePosition);
        passedNotes.add (key.channel, key.note);
        return;
    }

    const auto free = std::find_if (delayedNotes.begin(), delayedNotes.end(), [] (const DelayedNote& slot) { return ! slot.taken; });
    if (free == delayedNotes.end())
        return; // all slots wait already: dropped

    auto& slot = *free;
    slot.taken = true;
    slot.record = initNoteRecord (message);
    slot.record.source.time = timelinePosition + offset;
    slot.record.sounding.time = timelinePosition + offset;
    slot.startTime = timelinePosition + offset;
    slot.delay = delay;
    slot.noteOffReceived = false;
    slot.noteOffOffset = 0;
    slot.noteOffOffsetSet = false;
    slot.sounding = false;
    ++slot.generation;

    // Due within this block: sounded later in this walk; otherwise (or with no room) a later
    // block takes it up.
    const auto due = (std::int64_t) offset + delay;
    if (due < end)
        insertIntoSchedule ({ (std::int32_t) due, ScheduleEntry::noteOnDue, (std::int32_t) (free - delayedNotes.begin()), slot.generation });
}

void TimingMidiModule::receiveNoteOff (const juce::MidiMessage& message, int offset, std::int64_t timelinePosition, int end)
{
    const auto key = makeNoteKey (message);

    // Only a note still waiting for its note-off takes it: a second note-off of the same number
    // belongs to a later note. A note of its own channel comes first, waiting or already out (its
    // note-off then passes straight); only then one waiting on another channel, so that a note-off
    // never leaves its own channel's note sounding.
    const auto* waiting = findOwnChannelFirst (
        delayedNotes, key.channel,
        [&key] (const DelayedNote& slot) { return slot.taken && ! slot.noteOffReceived && slot.record.source.note == key.note; },
        [] (const DelayedNote& slot) { return slot.record.source.channel; });

    if ((waiting == nullptr || waiting->record.source.channel != key.channel) && passedNotes.take (key.channel, key.note))
    {
        // Its note may have gone out just after this offset (a cut moves a note-on on a little):
        // never ahead of it.
        auto at = offset;
        for (const auto metadata : outputEvents)
            if (metadata.samplePosition > at && metadata.numBytes == 3 && metadata.data[0] == (0x90 | (key.channel - 1))
                && metadata.data[1] == key.note && metadata.data[2] > 0)
                at = metadata.samplePosition;
        outputEvents.addEvent (message, at);
        return;
    }
    if (waiting == nullptr)
    {
        outputEvents.addEvent (message, offset);
        return;
    }

    const auto index = (int) (waiting - delayedNotes.data());
    auto& slot = delayedNotes[(size_t) index];
    const auto dueTime = timelinePosition + offset + slot.delay;
    const auto noteOffOffset = dueTime - slot.startTime;
    slot.noteOffReceived = true;
    slot.noteOffOffset = (std::int32_t) juce::jlimit<std::int64_t> (0, std::numeric_limits<std::int32_t>::max(), noteOffOffset);
    slot.noteOffOffsetSet = true;

    // Due within this block: sent in this walk, after the note-on.
    const auto dueOffset = slot.startTime + slot.noteOffOffset - timelinePosition;
    if (dueOffset < end)
        insertIntoSchedule ({ (std::int32_t) dueOffset, ScheduleEntry::noteOffDue, (std::int32_t) index, slot.generation });
}
