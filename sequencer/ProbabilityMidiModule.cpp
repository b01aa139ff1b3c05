/*
 * Filters incoming note-ons at random: a note passes when the current step's probability is at
 * least a fresh draw, and its note-off and polyphonic aftertouch then follow that same outcome.
 * processBlock stores each note-on's outcome in one of 25 held-note slots, or by channel and note
 * in unrecordedPassed or unrecordedDropped once every slot is taken. Note-offs and aftertouch look
 * those records up to decide whether to forward, and all other events pass through unchanged. The
 * step moves through lane 0 within getStepsInUse, and the settings block stores the raw length
 * followed by the eight doubles.
 */
#include "sequencer/ProbabilityMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/MidiWindow.h"
#include "sequencer/NoteMessages.h"
#include "sequencer/OwnChannelFirst.h"

#include <algorithm>
#include <cmath>

ProbabilityMidiModule::ProbabilityMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    // Every step starts at 1.0, so a fresh module passes every note until a parameter lowers a
    // step.
    probabilities.fill (1.0);
    writeModuleState();
}

bool ProbabilityMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionClocked || type == progressionNoteTriggered;
}

std::vector<int> ProbabilityMidiModule::getSupportedSequencerModes()
{
    return { MODIFY };
}

void ProbabilityMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    // Also brings a step left outside the steps in use by a shorter loaded length back to 0.
    currentStep = (currentStep >= 0 && currentStep + 1 < getStepsInUse()) ? currentStep + 1 : 0;
}

juce::MemoryBlock ProbabilityMidiModule::serialiseModuleData()
{
    // 68 bytes: a 4-byte int32 length followed by eight 8-byte doubles, and the stream is sized to
    // that up front.
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    // The length is written as stored, not clamped, so a value outside 1..8 survives a save and
    // load unchanged.
    writer.writeInt32 (length);
    for (const auto probability : probabilities)
        writer.writeFloat64 (probability);
    return stream.getMemoryBlock();
}

void ProbabilityMidiModule::loadModuleData (juce::MemoryBlock data)
{
    LittleEndianReader reader (data);
    // A block of any other size loads no settings, but the step check below still runs.
    if (data.getSize() == dataSize)
    {
        length = reader.readInt32();
        for (auto& probability : probabilities)
            probability = reader.readFloat64();
    }
    else if (data.getSize() == singleProbabilitySize)
    {
        // An 8-byte block sets step 0 only; the other seven keep their values, and length 1 makes
        // only step 0 count.
        probabilities[0] = reader.readFloat64();
        length = 1;
    }

    // A shorter loaded length can leave the step outside the range, e.g. length 3 with currentStep
    // 5, which goes back to 0.
    if (currentStep >= getStepsInUse())
        currentStep = 0;
}

std::vector<std::pair<int, juce::String>> ProbabilityMidiModule::getParameterNames (bool)
{
    std::vector<std::pair<int, juce::String>> names;
    // Parameter indices 0..7 map directly to steps, which are named from 1.
    for (int step = 0; step < numSteps; ++step)
        names.emplace_back (step, "Probability " + juce::String (step + 1));
    return names;
}

void ProbabilityMidiModule::setParameter (int index, float value, bool)
{
    // NaN is rejected here because it would pass through jlimit unchanged, since every comparison
    // with it is false; infinities are clamped below.
    if (index < 0 || index >= numSteps || std::isnan (value))
        return;

    const juce::ScopedLock sl (lock);
    // Out-of-range values are clamped, e.g. 1.7 is stored as 1.0 and -0.2 as 0.0.
    probabilities[(size_t) index] = juce::jlimit (0.0, 1.0, (double) value);
}

std::unique_ptr<MidiModule> ProbabilityMidiModule::clone()
{
    // The copy starts in the constructor's default state and has no change callback.
    return std::make_unique<ProbabilityMidiModule> (context, nullptr);
}

ProbabilityMidiModule::HeldNote* ProbabilityMidiModule::findHeld (int note, int channel) noexcept
{
    // Only slots in use can match, so a freed slot still holding an old note number is never
    // found.
    return findOwnChannelFirst (heldNotes, channel, [note] (const HeldNote& held) { return held.inUse && held.note == note; });
}

void ProbabilityMidiModule::processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    if (runState == 3)
    {
        resetClock (true);
        runState = 1;
    }

    const auto s = startSample;
    const auto n = clampedWindowLength (s, numSamples);
    const auto clocked = [this] { return progression.type == progressionClocked && runState == 0; };

    // outputEvents collects this window's result and is merged back into midi at the end.
    outputEvents.clear();
    auto lastTime = s;

    for (const auto metadata : eventsInWindow (midi, s, n))
    {
        const auto t = metadata.samplePosition;

        // The clock advances by the samples since the previous event or the window start, e.g.
        // events at s+100 and s+250 advance it by 100 and then by 150.
        if (clocked())
            advanceClock (t - lastTime, false);

        const auto message = shortMessageOf (metadata);
        if (isNoteOnMessage (message))
        {
            // This runs before the draw, so any step change it makes already applies to this note.
            if (progression.type == progressionNoteTriggered)
                onIncomingNoteOn (message);

            // A probability of 1 always passes (the draw is below 1), 0 only on a draw of exactly 0.
            const auto step = (currentStep >= 0 && currentStep < numSteps) ? currentStep : 0;
            // nextDouble lies in [0, 1). With a probability of 0.3, a draw of 0.25 passes and a
            // draw of 0.42 drops the note.
            const auto passes = probabilities[(size_t) step] >= random.nextDouble();
            if (passes)
                outputEvents.addEvent (message, t);

            // Dropped notes are recorded too, so that their note-offs are swallowed rather than
            // forwarded.
            const auto free = std::find_if (heldNotes.begin(), heldNotes.end(), [] (const HeldNote& h) { return ! h.inUse; });
            // When all 25 slots are taken, the outcome goes to the overflow set that matches it,
            // keyed by channel and note.
            if (free != heldNotes.end())
                *free = { message.getNoteNumber(), passes, true, message.getChannel() };
            else
                (passes ? unrecordedPassed : unrecordedDropped).add (message.getChannel(), message.getNoteNumber());
        }
        else if (isNoteOffMessage (message))
        {
            // Its own channel's note first, held or filtered unrecorded; only then one held for
            // another channel, ended on the channel it sounds on. A note-off never ends another
            // channel's note while its own sounds on, and never leaves the note it frees sounding.
            const auto note = message.getNoteNumber();
            const auto channel = message.getChannel();
            auto* held = findHeld (note, channel);
            if (held == nullptr || held->channel != channel)
            {
                if (unrecordedPassed.take (channel, note))
                {
                    outputEvents.addEvent (message, t);
                    // Clearing held keeps the note-off from also freeing a slot that belongs to
                    // another channel.
                    held = nullptr;
                }
                else if (unrecordedDropped.take (channel, note))
                {
                    // A dropped overflow note consumes its note-off silently, and no other slot is
                    // touched.
                    held = nullptr;
                }
            }

            if (held != nullptr)
            {
                held->inUse = false;
                // A note that was dropped is freed without output. A note that passed is ended on
                // the channel it sounds on, rebuilt with the incoming velocity when that channel
                // differs.
                if (held->passed)
                    outputEvents.addEvent (held->channel == channel ? message : makeNoteOffBytes (held->channel, note, message.getVelocity()), t);
            }
        }
        else if (isPolyAftertouchMessage (message))
        {
            const auto* held = findHeld (message.getNoteNumber(), message.getChannel());
            // Aftertouch follows the note's outcome. With no slot and no passed overflow entry,
            // including for notes never seen, it is dropped.
            if (held != nullptr ? held->passed : unrecordedPassed.contains (message.getChannel(), message.getNoteNumber()))
                outputEvents.addEvent (message, t);
        }
        else
        {
            // Any other message is copied byte for byte at its time.
            outputEvents.addEvent (metadata.data, metadata.numBytes, t);
        }

        lastTime = t;
    }

    // The clock advances over the rest of the window, so the total it advances over the window is
    // n.
    if (clocked())
        advanceClock (s + n - lastTime, false);

    mergeOutputEvents (midi, n, s, false);
}
