/*
 * Runs the MIDI engine. processBlock first handles a stop request; otherwise, in ADDING mode it
 * walks the incoming events, runs the branch clones over the span before each one, and may spawn a
 * clone per note-on. In the other modes it walks a time-ordered queue of incoming events and step
 * markers. At each entry it expires gates, advances the clock, starts step notes or re-pitches
 * held notes, and then handles the event for the mode. All generated events collect in
 * outputEvents and are merged into the caller's buffer, followed by pending note-offs.
 * soundingNotes records each started note so that each one later gets a note-off.
 */
#include "sequencer/MidiModule.h"

#include "sequencer/MidiWindow.h"
#include "sequencer/NoteDivisions.h"
#include "sequencer/NoteMessages.h"
#include "sequencer/ScaleQuantiser.h"
#include "sequencer/SequencerRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A generated note never ends later than this many samples before the next step starts.
constexpr int gateMarginSamples = 16;

// Saturating conversion: a loaded setting may hold any number, and a cast of one past int's
// range (or of NaN) would be undefined.
int truncateToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), value);
}

// Compares note and channel only; velocity and time are ignored.
bool sameNote (const NoteKey& key, const juce::MidiMessage& message) noexcept
{
    const auto other = makeNoteKey (message);
    return key.note == other.note && key.channel == other.channel;
}

// Stable, and sorts in place: std::stable_sort may allocate, and events of equal time keep the
// order the buffer gave them (a note-off before a note-on of the same note stays first).
void sortByTime (std::vector<MidiModule::TimedEvent>& queue)
{
    for (size_t i = 1; i < queue.size(); ++i)
    {
        auto entry = std::move (queue[i]);
        auto j = i;
        // The strict comparison stops at an equal time, which is what keeps equal-time events in
        // buffer order.
        for (; j > 0 && queue[j - 1].time > entry.time; --j)
            queue[j] = std::move (queue[j - 1]);
        queue[j] = std::move (entry);
    }
}
} // namespace

void MidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                               bool endOfSequence)
{
    // Branch clones run inside this call, each taking its own lock in its own processBlock.
    const juce::ScopedLock sl (lock);

    const auto s = startSample;
    const auto n = clampedWindowLength (s, numSamples);
    const auto T = timelinePosition;
    const auto z = std::max (s, 0);

    // A stop sends every sounding and pending note-off at the window's first sample (below 0
    // becomes 0) and leaves incoming events untouched. State 1 keeps the clock still until the
    // module runs again.
    if (runState == 2 || runState == 3)
    {
        for (const auto& note : soundingNotes)
            sendNoteOff (midi, z, note.sounding.channel, note.sounding.note);
        soundingNotes.clear();

        if (runState == 3)
            resetClock (true);
        runState = 1;

        for (const auto& note : pendingNoteOffs)
            sendNoteOff (midi, z, note.sounding.channel, note.sounding.note);
        pendingNoteOffs.clear();
        return;
    }

    // Each block builds its output afresh; notes still sounding are carried only in soundingNotes.
    outputEvents.clear();
    const auto clocked = [this] { return progression.type == progressionClocked && runState == 0; };

    // The start of the walk's last span; the ADDING walk starts at the window's start, so a clone
    // never gets a negative span when the window does not start at 0.
    auto w = s;

    if (sequencerMode == ADDING)
    {
        for (const auto metadata : eventsInWindow (midi, s, n))
        {
            const auto t = metadata.samplePosition;

            // Each clone renders the span before this event first, so the order of their notes
            // relative to it holds.
            runBranches (outputEvents, w, t, T);

            const auto message = shortMessageOf (metadata);
            if (isNoteOnMessage (message))
            {
                // Incoming notes are counted as well; every note-off, passed or not, takes one
                // away.
                ++activeNoteCount;
                if (admitBranchNote (message))
                {
                    outputEvents.addEvent (message, t);
                    if (heldInputNotes.size() < heldInputNotes.capacity())
                        heldInputNotes.push_back (message);
                }
            }
            else if (isNoteOffMessage (message))
            {
                --activeNoteCount;
                const auto held = std::find_if (heldInputNotes.begin(), heldInputNotes.end(), [&] (const juce::MidiMessage& m) {
                    return m.getNoteNumber() == message.getNoteNumber() && m.getChannel() == message.getChannel();
                });
                // A note-off passes only when its note-on was recorded here, so the release of a
                // note withheld by admitBranchNote is dropped as well.
                if (held != heldInputNotes.end())
                {
                    heldInputNotes.erase (held);
                    outputEvents.addEvent (message, t);
                }

                // Releasing the key stops and resets the branches spawned from it. The clone sends
                // its note-offs in its next processBlock and turns idle, and runBranches then
                // frees it.
                if (addingSettings.addingModeGated)
                    for (auto& branch : branches)
                        if (branch.clone != nullptr && branch.note == message.getNoteNumber() && branch.channel == message.getChannel())
                            branch.clone->setRunStateStopAndReset();
            }

            w = t;
        }

        // The last span, from the last event to the window's end, for the branches.
        runBranches (outputEvents, w, s + n, T);
    }
    else
    {
        prepareEventQueue (midi, n, s);
        const auto outputChannel = context->getOutputChannel();

        for (const auto& entry : eventQueue)
        {
            const auto t = entry.time;
            const auto& m = entry.message;
            const auto isEvent = ! entry.isStepMarker;

            // Gates that run out between the previous entry and this one end before anything
            // happens at t.
            endExpiredNotes (t - w, T, w);

            if (clocked())
            {
                // At a step marker, this brings clockPosition exactly onto the boundary, so the
                // crossing sets atStepStart.
                advanceClock (t - w, false);

                // With reset-on-MIDI, every incoming note-on ends the generated notes and rewinds
                // the clock. The step start this sets is taken right here at t.
                if (sequencerMode == GENERATE && gateSettings.generateModeResetOnMidi && isEvent && isNoteOnMessage (m))
                {
                    endAllSoundingNotes (outputEvents, n, T, s);
                    resetClock (true);
                }

                if (atStepStart)
                {
                    atStepStart = false;
                    if (sequencerMode == GENERATE)
                    {
                        // maxRepeats caps how many step notes play; branch clones set it to their
                        // sequence length.
                        if ((maxRepeats == -1 || stepCount < maxRepeats) && isCurrentStepEnabled())
                            startStepNote (outputEvents, t, T);
                    }
                    else if (sequencerMode == MODIFY)
                    {
                        // Every held note sounds again with the new lane value.
                        for (auto count = soundingNotes.size(); count > 0; --count)
                        {
                            // Always index 0, counted from a snapshot: each re-started note is
                            // pushed to the back, so each original note is ended once. With output
                            // channel 0 the notes only end.
                            const auto ended = endSoundingNote (outputEvents, t, 0);
                            if (outputChannel != 0)
                                startModifiedNote (outputEvents, ended.source, t, T);
                        }
                    }
                }
            }

            if (isEvent && sequencerMode == GENERATE)
            {
                if (progression.type == progressionNoteTriggered)
                {
                    const auto gateType = gateSettings.generateModeGateLengthType;
                    if (isNoteOnMessage (m))
                    {
                        // Only lane 0 decides whether a step note starts, since its pitch comes
                        // from lane 0.
                        const auto matched = onIncomingNoteOn (m);
                        if (matched[0])
                        {
                            // Gate type 5 ends the previous note just before the new one starts.
                            const auto noteOnOffset = gateType == 5 ? endNoteBeforeTrigger (t, s, s + n, T) : t;
                            if (isCurrentStepEnabled())
                                startStepNote (outputEvents, noteOnOffset, T);
                        }
                    }
                    else if (isNoteOffMessage (m) && gateType == 4)
                    {
                        // Gate type 4 ends the oldest sounding note on a release on lane 0's
                        // channel. With none sounding, the release itself passes on.
                        const auto laneChannel = progression.laneChannels[0];
                        if (laneChannel == 0 || laneChannel == m.getChannel())
                        {
                            if (soundingNotes.empty())
                                outputEvents.addEvent (m, t);
                            else
                                endSoundingNote (outputEvents, t, 0);
                        }
                    }
                }
            }
            else if (isEvent && sequencerMode == MODIFY)
            {
                if (isNoteOnMessage (m))
                {
                    if (progression.type == progressionNoteTriggered)
                        onIncomingNoteOn (m);
                    // A note-on on another channel is not copied to outputEvents, so the merge,
                    // which keeps no incoming events in MODIFY mode, removes it.
                    if (m.getChannel() == outputChannel)
                    {
                        auto source = makeNoteKey (m);
                        // The source time is absolute, like the sounding times that
                        // endExpiredNotes compares.
                        source.time = T + t;
                        startModifiedNote (outputEvents, source, t, T);
                    }
                }
                else if (isNoteOffMessage (m))
                {
                    // A note-off is matched by the incoming key, since the note it ended up
                    // sounding as may have another pitch.
                    const auto match = std::find_if (soundingNotes.begin(), soundingNotes.end(),
                                                     [&] (const NoteRecord& note) { return sameNote (note.source, m); });
                    if (match != soundingNotes.end())
                        endSoundingNote (outputEvents, t, (int) (match - soundingNotes.begin()));
                    else
                        outputEvents.addEvent (m, t);
                }
                else if (isPolyAftertouchMessage (m))
                {
                    // Aftertouch for a key is redirected to the pitch each of its notes sounds at,
                    // keeping its pressure byte.
                    for (const auto& note : soundingNotes)
                        if (sameNote (note.source, m))
                            outputEvents.addEvent (makePolyAftertouchBytes (m.getChannel(), note.sounding.note, m.getRawData()[2]), t);
                }
            }

            w = t;
        }

        // Moves the clock through the rest of the window, so the next block starts where this one
        // ended.
        if (clocked())
            advanceClock (n + s - w, false);
    }

    // The last span [w, s + n): notes started in it whose gate ends before the window does end
    // here, not at the start of the next block.
    endExpiredNotes (s + n - w, T, w);

    // With keep-original, incoming events stay in the buffer, and held notes are tracked so a
    // later mode or setting change can release them.
    const auto keepIncoming = sequencerMode == GENERATE && gateSettings.generateModeKeepOriginalNotes;
    if (keepIncoming)
    {
        for (const auto metadata : eventsInWindow (midi, s, n))
        {
            const auto message = shortMessageOf (metadata);
            if (isNoteOnMessage (message))
            {
                if (heldInputNotes.size() < heldInputNotes.capacity())
                    heldInputNotes.push_back (message);
            }
            else if (isNoteOffMessage (message))
            {
                const auto held = std::find_if (heldInputNotes.begin(), heldInputNotes.end(), [&] (const juce::MidiMessage& m) {
                    return m.getNoteNumber() == message.getNoteNumber() && m.getChannel() == message.getChannel();
                });
                if (held != heldInputNotes.end())
                    heldInputNotes.erase (held);
            }
        }
    }

    mergeOutputEvents (midi, n, s, keepIncoming);

    // Pending note-offs go into midi after the merge, at the window's first sample (below 0
    // becomes 0).
    for (const auto& note : pendingNoteOffs)
        sendNoteOff (midi, z, note.sounding.channel, note.sounding.note);
    pendingNoteOffs.clear();

    // At the end of the sequence, every generated note ends within this window.
    if (endOfSequence && sequencerMode == GENERATE)
        endAllSoundingNotes (midi, n, T, s);
}

void MidiModule::mergeOutputEvents (juce::MidiBuffer& midi, int numSamples, int startSample, bool keepIncoming)
{
    // A negative length counts as 0, which makes the window empty.
    const auto end = (std::int64_t) startSample + std::max (numSamples, 0);
    const auto inWindow = [&] (int time) { return time >= startSample && time < end; };

    // Built aside and copied back: removing a range from a MidiBuffer may shrink its storage.
    mergedEvents.clear();
    // With keepIncoming, every incoming event stays; otherwise only those outside the window do,
    // and the window gets outputEvents' events.
    for (const auto metadata : midi)
        if (keepIncoming || ! inWindow (metadata.samplePosition))
            mergedEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    for (const auto metadata : outputEvents)
        if (inWindow (metadata.samplePosition))
            mergedEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    // Clearing and re-adding keeps midi's storage, where removing a range might shrink it.
    midi.clear();
    for (const auto metadata : mergedEvents)
        midi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
}

void MidiModule::prepareEventQueue (const juce::MidiBuffer& midi, int numSamples, int startSample)
{
    eventQueue.clear();
    const auto end = (std::int64_t) startSample + std::max (numSamples, 0);

    for (const auto metadata : midi)
    {
        const auto t = metadata.samplePosition;
        if (t >= startSample && t < end)
            eventQueue.push_back ({ t, false, shortMessageOf (metadata) });
    }

    if (progression.type == progressionClocked && runState == 0)
    {
        for (const auto boundary : computeStepBoundaries (numSamples))
        {
            const auto t = startSample + boundary;
            // No marker is added where an incoming event already sits; that event itself brings
            // the clock to the boundary.
            const auto taken = std::any_of (eventQueue.begin(), eventQueue.end(), [t] (const TimedEvent& e) { return e.time == t; });
            // The marker's message is a placeholder; the isStepMarker flag keeps it from being
            // treated as an event.
            if (! taken)
                eventQueue.push_back ({ t, true, juce::MidiMessage (0xF0, 0xF7) });
        }
    }

    sortByTime (eventQueue);
}

void MidiModule::endExpiredNotes (int segmentLength, std::int64_t timelinePosition, int segmentStart)
{
    const auto gateType = gateSettings.generateModeGateLengthType;
    // Only gate types 1 to 3 have a time length; types 4 and 5 end notes on incoming events.
    if (sequencerMode != GENERATE || gateType < 1 || gateType > 3)
        return;

    double gate = 0.0;
    // Example: with a 24000-sample step and a relative length of 0.5, the gate is 12000 samples.
    if (gateType == 1)
        gate = getStepLengthSamples() * gateSettings.generateModeGateLengthRelativeLength;
    else if (gateType == 2)
        gate = context->sampleRate.load (std::memory_order_relaxed) * gateSettings.generateModeGateLengthSecondsLength;
    else
        gate = noteDivisionLength (gateSettings.generateModeGateLengthSyncedLength, context->bpm.load (std::memory_order_relaxed),
                                   context->sampleRate.load (std::memory_order_relaxed));

    // A clocked note ends at least 16 samples before the next step begins, so its note-off comes
    // ahead of the next note-on.
    const auto stepLimit = getStepLengthSamples() - gateMarginSamples;

    for (size_t i = 0; i < soundingNotes.size();)
    {
        const auto& note = soundingNotes[i];
        auto length = gate * note.gateFactor;
        if (progression.type == progressionClocked)
            length = std::min (length, stepLimit);
        if (std::isnan (length))
            length = 0.0;

        // The note's age at the segment's start.
        const auto age = (timelinePosition - note.sounding.time) + segmentStart;
        // Skipped: a note that starts after this segment's start, or whose gate runs past the
        // segment's end.
        if (age < 0 || ! (length < (double) (age + segmentLength)))
        {
            ++i;
            continue;
        }

        // Example: length 1000, segment start 200, age 900 and segment length 300 give due = 1000
        // + 200 - 900 = 300, inside the segment's last sample 499.
        const auto due = (std::int64_t) std::ceil (length) + segmentStart - age;
        const auto last = (std::int64_t) segmentStart + segmentLength - 1;
        const auto offset = std::max ((std::int64_t) segmentStart, std::min (due, last));
        // i is not advanced, because the erase moves the next note into slot i.
        endSoundingNote (outputEvents, (int) offset, (int) i);
    }
}

void MidiModule::startStepNote (juce::MidiBuffer& buffer, int offset, std::int64_t timelinePosition)
{
    const auto outputChannel = context->getOutputChannel();
    if (outputChannel == 0)
        return;

    // Example: velocity 0.8 gives 101 (101.6 truncated); the multiplier then applies, and the
    // result is kept within 1..127.
    auto velocity = fixedVelocity.set ? fixedVelocity.value : truncateToInt (gateSettings.generateModeVelocity * 127.0);
    velocity = juce::jlimit (1, 127, truncateToInt (getVelocityMultiplier() * velocity));

    auto record = initNoteRecord();
    const auto gateFactor = getGateMultiplier();
    // A NaN factor counts as 1; others are kept within 0.01..2.
    record.gateFactor = std::isnan (gateFactor) ? 1.0 : juce::jlimit (0.01, 2.0, gateFactor);

    NoteKey key;
    key.note = getOutputPitch (0);
    // The time is absolute, so endExpiredNotes can measure the note's age across blocks.
    key.time = timelinePosition + offset;
    key.channel = fixedChannel.set ? fixedChannel.value : outputChannel;
    key.velocity = (std::uint8_t) velocity;
    record.source = key;
    record.sounding = key;

    ++activeNoteCount;
    emitNoteOn (buffer, record, offset);
}

void MidiModule::startModifiedNote (juce::MidiBuffer& buffer, const NoteKey& source, int offset, std::int64_t timelinePosition)
{
    const auto outputChannel = context->getOutputChannel();
    if (outputChannel == 0)
        return;

    auto record = initNoteRecord();
    record.source = source;
    // The pitch is the incoming note plus lane 0, quantised; the velocity is taken from the
    // incoming note as it is.
    record.sounding.note = getFixedNotePitch (source.note);
    record.sounding.time = timelinePosition + offset;
    record.sounding.channel = fixedChannel.set ? fixedChannel.value : outputChannel;
    record.sounding.velocity = source.velocity;
    record.gateFactor = 1.0;
    emitNoteOn (buffer, record, offset);
}

void MidiModule::emitNoteOn (juce::MidiBuffer& buffer, const NoteRecord& record, int offset)
{
    // A note beyond the reserved room is not started, so that none sounds without its record.
    if (context->getOutputChannel() == 0 || soundingNotes.size() >= soundingNotes.capacity())
        return;

    auto sounding = record;
    // A note beyond the MIDI range is clamped, and velocity is capped at 127.
    sounding.sounding.note = clampNoteNumber (sounding.sounding.note);
    sounding.sounding.velocity = (std::uint8_t) std::min<int> (sounding.sounding.velocity, 127);
    soundingNotes.push_back (sounding);

    const auto channel = fixedChannel.set ? fixedChannel.value : sounding.sounding.channel;
    buffer.addEvent (makeNoteOnBytes (channel, sounding.sounding.note, sounding.sounding.velocity), std::max (offset, 0));
}

NoteRecord MidiModule::endSoundingNote (juce::MidiBuffer& buffer, int offset, int index)
{
    // An index out of range sends nothing and returns a default record.
    if (index < 0 || index >= (int) soundingNotes.size())
        return {};

    const auto record = soundingNotes[(size_t) index];
    // Erasing keeps order, so index 0 is always the oldest sounding note.
    soundingNotes.erase (soundingNotes.begin() + index);
    sendNoteOff (buffer, offset, record.sounding.channel, record.sounding.note);
    return record;
}

void MidiModule::sendNoteOff (juce::MidiBuffer& buffer, int offset, int channel, int note)
{
    buffer.addEvent (makeNoteOffBytes (channel, clampNoteNumber (note)), std::max (offset, 0));
    // Every note-off sent through here takes one from activeNoteCount, which runBranches reads to
    // tell when a clone is done.
    --activeNoteCount;
}

int MidiModule::endNoteBeforeTrigger (int t, int windowStart, int windowEnd, std::int64_t timelinePosition)
{
    if (soundingNotes.empty())
        return t;

    const auto noteOffOffset = notBeforeNoteStart (std::max (t - gateMarginSamples, windowStart), soundingNotes.front().sounding.time,
                                                   timelinePosition, t);
    endSoundingNote (outputEvents, noteOffOffset, 0);
    // A note-off and a note-on at one offset would leave their order to the receiver.
    return noteOffOffset == t ? std::min (t + 1, windowEnd - 1) : t;
}

// A note that started outside the window ends 16 samples before the window's end, or at its start
// when the window has 16 samples or fewer. One that started inside ends a sample after its start.
// Example: a window from 0 with 512 samples ends an earlier note at 496.
void MidiModule::endAllSoundingNotes (juce::MidiBuffer& buffer, int numSamples, std::int64_t timelinePosition, int startSample)
{
    const auto n = std::max (numSamples, 0);
    // The window [startSample, startSample + n) in absolute samples.
    const auto windowStart = timelinePosition + startSample;

    for (const auto& note : soundingNotes)
    {
        const auto time = note.sounding.time;
        std::int64_t offset;
        if (time < windowStart || time >= windowStart + n)
            offset = n >= gateMarginSamples + 1 ? startSample + n - gateMarginSamples : startSample;
        else
            offset = std::min (time - timelinePosition + 1, (std::int64_t) startSample + n - 1);

        sendNoteOff (buffer, (int) offset, note.sounding.channel, note.sounding.note);
    }
    soundingNotes.clear();
}

void MidiModule::runBranches (juce::MidiBuffer& buffer, int from, int to, std::int64_t timelinePosition)
{
    // A reversed span is skipped; an empty one still runs the clones with zero length.
    if (to < from)
        return;

    for (auto& branch : branches)
    {
        if (! branch.inUse || branch.clone == nullptr)
            continue;

        auto& clone = *branch.clone;
        // Default GateSettings keep original notes, so the clone's merge keeps what the parent
        // already wrote to buffer.
        clone.processBlock (buffer, to - from, timelinePosition, from, false);

        const juce::ScopedLock cloneLock (clone.lock);
        // A clone is done when it is idle after a stop, or when every step has played and every
        // note it counts has ended.
        const auto finished = clone.maxRepeats != -1 && clone.stepCount >= clone.maxRepeats && clone.activeNoteCount == 0;
        if (clone.runState == 1 || finished)
            branch.inUse = false;
    }
}

bool MidiModule::admitBranchNote (const juce::MidiMessage& message)
{
    auto passes = addingSettings.addingModeKeepOriginalNote;
    // A random draw above addingModeProbability spawns nothing, and the note passes as
    // keep-original says.
    if (sequencerRandom().nextDouble() > addingSettings.addingModeProbability)
        return passes;

    // A slot not in use is reused; when none is free the list grows, which allocates past its
    // reserved room.
    auto free = std::find_if (branches.begin(), branches.end(), [] (const BranchEntry& b) { return ! b.inUse; });
    if (free == branches.end())
    {
        branches.emplace_back();
        free = branches.end() - 1;
    }

    auto& branch = *free;
    // A fresh clone replaces whatever the slot held before.
    branch.clone = clone();
    branch.inUse = true;
    lastBranchIndex = (std::int32_t) (free - branches.begin());

    const auto key = makeNoteKey (message);
    branch.note = key.note;
    branch.channel = key.channel;
    // Velocity is only read from note messages; any other message gives 0.
    branch.velocity = (message.isNoteOn (true) || message.isNoteOff (true)) ? key.velocity : 0;

    auto& branchModule = *branch.clone;
    // The clone takes the parent's data and starts its walk from a reset clock.
    branchModule.loadModuleData (serialiseModuleData());
    {
        const juce::ScopedLock cloneLock (branchModule.lock);
        branchModule.resetClock (true);
    }

    if (addingSettings.addingModeTranposed)
    {
        // A fixed note makes the clone's pitches the incoming note plus lane 0, which transposes
        // its sequence.
        branchModule.fixedNote = { true, branch.note };
        if (addingSettings.addingModeKeepOriginalNote && branchModule.getFirstStepPitch() == 0)
            passes = false; // the branch's first note would double the incoming one
    }
    else if (addingSettings.addingModeKeepOriginalNote)
    {
        // Without transposing, the original note is held back when the branch's first pitch,
        // quantised, is the same note.
        const auto firstNote = quantiseToScaleNote (branchModule.getFirstStepPitch(), context->RootNote, context->QuantizedPitches,
                                                    context->Octave);
        if (firstNote == branch.note)
            passes = false;
    }

    branchModule.fixedChannel = { true, branch.channel };
    branchModule.fixedVelocity = { true, branch.velocity };
    // The branch plays its sequence once through and is then freed by runBranches.
    branchModule.maxRepeats = branchModule.getSequenceLength();
    branchModule.setSequencerMode (GENERATE, true);
    if (branchModule.isProgressionTypeSupported (progression.type))
        branchModule.setProgression (progression, true);
    // Default settings: gate type 1 at full step length and keep-original on; velocity comes from
    // fixedVelocity, set just above.
    branchModule.setGateSettings (GateSettings {});
    {
        const juce::ScopedLock cloneLock (branchModule.lock);
        // The run state is set directly under the clone's lock rather than through
        // setRunStateRunning.
        branchModule.runState = 0;
    }

    return passes;
}
