/*
 * Sends each incoming note-on to one or more output channels chosen by the mode, and remembers
 * where it went so that its note-off and poly aftertouch follow it. processBlock reads every event
 * in midi under the lock, builds outputEvents and merges the window's share back into midi.
 * Note-ons take a free slot of routedNotes (random and round-robin modes) or layeredNotes (all
 * outputs); in cascade mode each output holds one note in cascadeNotes. A note that finds no room
 * passes unchanged and is remembered in unroutedNotes so that its note-off passes too. An output
 * whose channel is 0 counts as off.
 */
#include "sequencer/ChannelsMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/MidiWindow.h"
#include "sequencer/NoteMessages.h"
#include "sequencer/NoteRecords.h"

#include <algorithm>

namespace
{
// A cascade's earlier notes end this many samples before the note that moves them.
constexpr int cascadeReleaseLead = 16;

bool matches (const NoteRecord& record, const juce::MidiMessage& message) noexcept
{
    // Compares the note as it arrived, not as it sounds, since note-offs and aftertouch carry the
    // incoming channel.
    return record.source.note == message.getNoteNumber() && record.source.channel == message.getChannel();
}

// Moves earliest to the slot among slots whose note this note-off ends and that started before
// the one earliest holds, if there is one.
template <typename Slots>
void findEarliestMatchingSlot (Slots& slots, const juce::MidiMessage& message, std::optional<NoteRecord>*& earliest) noexcept
{
    for (auto& slot : slots)
        if (slot.has_value() && matches (*slot, message) && (earliest == nullptr || slot->source.time < (*earliest)->source.time))
            earliest = &slot;
}

// Sends the note-off of the note the slot holds at offset and frees the slot; nothing without a slot.
void endSlotNote (juce::MidiBuffer& events, std::optional<NoteRecord>* slot, int offset)
{
    if (slot == nullptr)
        return;

    events.addEvent (makeNoteOffBytes ((*slot)->sounding.channel, (*slot)->sounding.note), offset);
    slot->reset();
}
} // namespace

ChannelsMidiModule::ChannelsMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionStatic)
{
    writeModuleState();
}

bool ChannelsMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionStatic;
}

std::vector<int> ChannelsMidiModule::getSupportedSequencerModes()
{
    return { MODIFY };
}

int ChannelsMidiModule::countOutputsOn() const noexcept
{
    return (int) std::count_if (outputChannels.begin(), outputChannels.end(), [] (std::int32_t c) { return c != 0; });
}

int ChannelsMidiModule::outputOn (int k) const noexcept
{
    // k counts from 1 among the outputs that are on. With channels {0, 3, 0, 5}, outputOn (1) is 1
    // and outputOn (2) is 3. A k below 1 or past the last output that is on gives output 0.
    for (int output = 0; output < numOutputs; ++output)
        if (outputChannels[(size_t) output] != 0 && --k == 0)
            return output;
    return 0;
}

void ChannelsMidiModule::resetPositions()
{
    if (mode == roundRobin)
        roundRobinCounter = countOutputsOn();
}

juce::MemoryBlock ChannelsMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    writer.writeInt32 (mode);
    for (const auto channel : outputChannels)
        writer.writeInt32 (channel);
    return stream.getMemoryBlock();
}

void ChannelsMidiModule::loadModuleData (juce::MemoryBlock data)
{
    LittleEndianReader reader (data);
    const auto loadedMode = reader.readInt32();
    // The mode is checked first: a mode outside randomOutput..cascade leaves the mode and every
    // channel unchanged.
    if (loadedMode < randomOutput || loadedMode > cascade)
        return;

    mode = loadedMode;
    for (auto& channel : outputChannels)
        channel = reader.readInt32();
}

std::unique_ptr<MidiModule> ChannelsMidiModule::clone()
{
    return std::make_unique<ChannelsMidiModule> (context, nullptr);
}

void ChannelsMidiModule::routeNote (int output, const juce::MidiMessage& message, std::int64_t time, int offset, OutputSlots* slots)
{
    const auto channel = outputChannels[(size_t) output];
    // The note-on is sent before a slot is looked for. Callers that pass slots test hasFreeSlot
    // first, so a free slot is there.
    outputEvents.addEvent (makeNoteOnBytes (channel, message.getNoteNumber(), message.getVelocity()), offset);

    auto record = initNoteRecord (message);
    // Times are timeline samples (the block's position plus the event's offset); endRoutedNotes
    // compares them to end the earliest of equal notes first.
    record.source.time = time;
    record.sounding.time = time;
    record.sounding.channel = channel;

    // Cascade mode passes no slots: the output's single cascade note is replaced, after the caller
    // has moved the old one along.
    if (slots == nullptr)
    {
        cascadeNotes[(size_t) output] = record;
        return;
    }

    auto& outputSlots = (*slots)[(size_t) output];
    const auto free = std::find_if (outputSlots.begin(), outputSlots.end(), [] (const auto& slot) { return ! slot.has_value(); });
    if (free != outputSlots.end())
        *free = record;
}

bool ChannelsMidiModule::hasFreeSlot (const OutputSlots& slots, int output) const noexcept
{
    const auto& outputSlots = slots[(size_t) output];
    return std::any_of (outputSlots.begin(), outputSlots.end(), [] (const auto& slot) { return ! slot.has_value(); });
}

void ChannelsMidiModule::passUnrouted (const juce::MidiMessage& message, int offset)
{
    outputEvents.addEvent (message, offset);
    // Recorded by incoming channel and note so that receiveNoteOff lets the matching note-off
    // through.
    unroutedNotes.add (message.getChannel(), message.getNoteNumber());
}

bool ChannelsMidiModule::endRoutedNotes (const juce::MidiMessage& message, int offset)
{
    // Whatever the mode is now: a switch of mode leaves none of them sounding.
    std::optional<NoteRecord>* earliest = nullptr;
    // In routedNotes a note sits on one output only, so the single earliest match across all
    // outputs is ended. In layeredNotes every output holds its own copy, so the earliest match on
    // each output is ended.
    for (auto& outputSlots : routedNotes)
        findEarliestMatchingSlot (outputSlots, message, earliest);
    auto ended = earliest != nullptr;
    endSlotNote (outputEvents, earliest, offset);

    for (auto& outputSlots : layeredNotes)
    {
        std::optional<NoteRecord>* earliestOfOutput = nullptr;
        findEarliestMatchingSlot (outputSlots, message, earliestOfOutput);
        ended = ended || earliestOfOutput != nullptr;
        endSlotNote (outputEvents, earliestOfOutput, offset);
    }
    return ended;
}

void ChannelsMidiModule::receiveNoteOff (const juce::MidiMessage& message, int offset)
{
    // A note-off that ended a routed note is not passed on itself. One that ended none passes only
    // if unroutedNotes gives up a matching entry, and is dropped otherwise.
    if (! endRoutedNotes (message, offset) && unroutedNotes.take (message.getChannel(), message.getNoteNumber()))
        outputEvents.addEvent (message, offset);

    // Any note-off releases a sounding cascade, also one left by cascade mode.
    if (! released && std::any_of (cascadeNotes.begin(), cascadeNotes.end(), [] (const auto& note) { return note.has_value(); }))
    {
        for (const auto& note : cascadeNotes)
            if (note.has_value())
                outputEvents.addEvent (makeNoteOffBytes (note->sounding.channel, note->sounding.note), offset);
        // The cascade notes stay in place after their note-offs. released stops the next note-on
        // from sending those note-offs a second time while it still moves the notes along.
        released = true;
    }
}

void ChannelsMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    const auto s = startSample;
    const auto n = clampedWindowLength (s, numSamples);

    if (mode == cascade && (runState == 2 || runState == 3))
    {
        // The cascade ends; the window's events pass as they are, but a note-off still ends the
        // note it belongs to, and a note-on that passes is remembered for its note-off.
        outputEvents.clear();
        for (auto& note : cascadeNotes)
        {
            if (note.has_value())
                outputEvents.addEvent (makeNoteOffBytes (note->sounding.channel, note->sounding.note), std::max (s, 0));
            note.reset();
        }
        passStoppingWindow (midi, s, n, unroutedNotes, [this] (const juce::MidiMessage& message, int t) { return endRoutedNotes (message, t); });
        return;
    }

    outputEvents.clear();
    const auto outputsOn = countOutputsOn();

    // Every event counts, also outside the window; only the window's results reach midi.
    for (const auto metadata : midi)
    {
        const auto t = metadata.samplePosition;
        const auto time = timelinePosition + t;
        const auto message = shortMessageOf (metadata);

        if (isNoteOnMessage (message))
        {
            switch (mode)
            {
                case randomOutput:
                case roundRobin:
                {
                    // With every output off there is nothing to draw from: output 1 takes the note.
                    int k = 0;
                    // Draws k below outputsOn, so any output that is on can take the note.
                    if (mode == randomOutput)
                    {
                        k = outputsOn > 0 ? random.nextInt (outputsOn) : 0;
                    }
                    else
                    {
                        // Rewinds the counter when the outputs on have shrunk below it, or after
                        // resetPositions. With three outputs on it gives k = 0, 1, 2, 0 and so on;
                        // with none on it gives 0 every time.
                        if (roundRobinCounter >= outputsOn || roundRobinCounter < 0)
                            roundRobinCounter = 0;
                        k = roundRobinCounter;
                        if (++roundRobinCounter == outputsOn)
                            roundRobinCounter = 0;
                    }

                    // k counts from 0 and outputOn counts from 1, hence k + 1.
                    const auto output = outputOn (k + 1);
                    if (hasFreeSlot (routedNotes, output))
                        routeNote (output, message, time, t, &routedNotes);
                    else
                        passUnrouted (message, t);
                    break;
                }
                case allOutputs:
                {
                    // All or nothing: the note is layered only if every output that is on has a
                    // free slot; otherwise it passes once, unrouted.
                    auto room = true;
                    for (int output = 0; output < numOutputs; ++output)
                        room = room && (outputChannels[(size_t) output] == 0 || hasFreeSlot (layeredNotes, output));

                    if (! room)
                        passUnrouted (message, t);
                    else
                        for (int output = 0; output < numOutputs; ++output)
                            if (outputChannels[(size_t) output] != 0)
                                routeNote (output, message, time, t, &layeredNotes);
                    break;
                }
                case cascade:
                {
                    if (! released)
                    {
                        // The earlier notes end 16 samples before the new one. They end no earlier
                        // than the window start for an event inside the window, and no earlier
                        // than 0 for one ahead of it. For s = 40, t = 100 gives 84 and t = 50
                        // gives 40.
                        const auto releaseOffset = t >= s ? std::max (t - cascadeReleaseLead, s) : std::max (t - cascadeReleaseLead, 0);
                        // Never ahead of the note's own start (a note that began just now): a
                        // note-off before its note-on would leave it sounding.
                        for (const auto& note : cascadeNotes)
                            if (note.has_value())
                                outputEvents.addEvent (makeNoteOffBytes (note->sounding.channel, note->sounding.note),
                                                       notBeforeNoteStart (releaseOffset, note->sounding.time, timelinePosition, t));
                    }

                    // Walks from the last output on down to the first, so each note moves one
                    // output along before its own slot is overwritten. The note on the last output
                    // is dropped, and its note-off has already been sent. With outputs 0, 2 and 3
                    // on, output 2's note goes to 3, then 0's goes to 2, and the new note takes 0.
                    for (int i = outputsOn - 1; i >= 1; --i)
                    {
                        const auto from = (size_t) outputOn (i);
                        const auto to = (size_t) outputOn (i + 1);
                        cascadeNotes[to] = cascadeNotes[from];
                        // An empty source empties the target. A note that moves sounds again on
                        // its new channel, with this event's time as its new start.
                        if (auto& moved = cascadeNotes[to])
                        {
                            moved->sounding.channel = outputChannels[to];
                            moved->sounding.time = time;
                            outputEvents.addEvent (makeNoteOnBytes (moved->sounding.channel, moved->sounding.note, moved->sounding.velocity), t);
                        }
                    }

                    routeNote (outputOn (1), message, time, t, nullptr);
                    // Cleared so that the next note-on or note-off ends the cascade notes again.
                    released = false;
                    break;
                }
                default:
                    break;
            }
        }
        else if (isNoteOffMessage (message))
        {
            receiveNoteOff (message, t);
        }
        else if (isPolyAftertouchMessage (message))
        {
            // In cascade mode aftertouch passes unchanged, on its incoming channel.
            if (mode == cascade)
            {
                outputEvents.addEvent (message, t);
            }
            else
            {
                // Otherwise it is re-sent on the sounding channel of every matching note in the
                // current mode's slots.
                const auto& slots = mode == allOutputs ? layeredNotes : routedNotes;
                for (const auto& outputSlots : slots)
                    for (const auto& slot : outputSlots)
                        if (slot.has_value() && matches (*slot, message))
                            outputEvents.addEvent (makePolyAftertouchBytes (slot->sounding.channel, message.getNoteNumber(),
                                                                            message.getAfterTouchValue()),
                                                   t);
            }
        }
    }

    mergeOutputEvents (midi, n, s, false);
}
