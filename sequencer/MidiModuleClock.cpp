/*
 * Runs the step clock of a clocked progression and maps lane values to pitches.
 * getStepLengthSamples turns a synced division at the current tempo, or a length in seconds, into
 * samples. advanceClock moves clockPosition forward and advances every lane once per step boundary
 * crossed. computeStepBoundaries lists the offsets within a block where steps begin, which
 * prepareEventQueue turns into step markers. onIncomingNoteOn advances lanes for a note-triggered
 * progression instead. getOutputPitch and getFixedNotePitch quantise lane values, or a fixed note
 * plus lane 0, to the context's scale.
 */
#include "sequencer/MidiModule.h"

#include "sequencer/NoteDivisions.h"
#include "sequencer/ScaleQuantiser.h"

#include <algorithm>
#include <cmath>

namespace
{
// Far beyond any real step, small enough that sample offsets stay exact in a double.
constexpr double longestStepSamples = 1.0e15;

// A duplicate offset is stored once: for example, 0 from the zero check and a loop offset of 0
// when the clock sits exactly on a step.
void addBoundary (std::vector<int>& boundaries, int offset)
{
    // The audio thread never grows the list: a step that finds it full still advances the lanes
    // in advanceClock, it only shares a segment with the previous one.
    if (boundaries.size() < boundaries.capacity() && std::find (boundaries.begin(), boundaries.end(), offset) == boundaries.end())
        boundaries.push_back (offset);
}
} // namespace

// Example: at 48000 Hz a free progression of 0.5 s gives 24000 samples.
double MidiModule::getStepLengthSamples()
{
    const auto rate = context->sampleRate.load (std::memory_order_relaxed);
    const auto length = progression.synced
                            ? noteDivisionLength (progression.division, context->bpm.load (std::memory_order_relaxed), rate)
                            : rate * progression.seconds;

    // Never below one sample: a zero or undefined length would divide by zero on the audio thread.
    if (! (length >= 1.0))
        return 1.0;
    return std::min (length, longestStepSamples);
}

bool MidiModule::advanceClock (int numSamples, bool force)
{
    // Only a clocked module that is running (or forced) and has steps left advances; maxRepeats -1
    // means unlimited.
    if (progression.type != progressionClocked || ! (runState == 0 || force) || ! (maxRepeats == -1 || stepCount < maxRepeats))
        return false;

    // A zero-length span moves nothing and only reports whether a step start is still pending.
    if (numSamples == 0)
        return atStepStart;

    const auto length = getStepLengthSamples();
    const auto oldPosition = clockPosition;
    const auto newPosition = oldPosition + numSamples;
    clockPosition = newPosition;

    // Step indices come from truncation. Example: length 1000, position 900, 250 samples gives old
    // step 0 and new step 1, so every lane advances once and stepCount gains 1.
    const auto oldStep = (std::int64_t) (oldPosition / length);
    const auto newStep = (std::int64_t) (newPosition / length);

    if (oldStep != newStep && oldStep >= 0 && newStep >= 0)
    {
        for (auto step = oldStep; step < newStep; ++step)
        {
            for (int lane = 0; lane < numLanes; ++lane)
                advanceLane (lane);
            ++stepCount;
        }
        // When forced, a step start counts only if the new position lies within one sample of a
        // boundary; otherwise any crossing counts.
        atStepStart = force ? (std::fmod (newPosition, length) < 1.0) : true;
    }
    else if ((std::int64_t) oldPosition < 0 && (std::int64_t) newPosition >= 0)
    {
        // Reaching zero from below marks a step start without advancing lanes.
        atStepStart = true;
        return true;
    }

    // Any call that gets this far ends the first-trigger state, even when no step was crossed.
    firstTriggerPending = false;
    return atStepStart;
}

// Offsets are relative to the block's start. prepareEventQueue places a marker at each, so
// advanceClock reaches exactly that boundary there.
const std::vector<int>& MidiModule::computeStepBoundaries (int numSamples)
{
    stepBoundaries.clear();
    if (progression.type != progressionClocked || runState != 0)
        return stepBoundaries;

    const auto length = getStepLengthSamples();
    const auto position = clockPosition;
    const auto n = (double) numSamples;

    // The zero boundary and the zero crossing first, so that a full list never loses them.
    if ((std::abs (std::fmod (position, length)) < 1.0 || atStepStart)
        && (position > 0.0 || juce::approximatelyEqual (position, 0.0)))
        addBoundary (stepBoundaries, 0);

    if (position < 0.0 && position + n > 0.0)
        addBoundary (stepBoundaries, (int) -position);

    // Example: length 1000, position 900, 512 samples gives steps 0 and 1, so the one boundary is
    // at ceil(1000 - 900) = 100.
    const auto firstStep = (std::int64_t) (position / length);
    const auto lastStep = (std::int64_t) ((position + n) / length);

    if (firstStep != lastStep && position >= 0.0)
    {
        // A block longer than a step may hold several boundaries. Example: length 300, position
        // 100, 700 samples gives i from 1 to 2, at offsets 200 and 500.
        if (n > length)
        {
            const auto from = (std::int64_t) std::ceil (position / length);
            const auto to = (std::int64_t) std::ceil ((position + n) / length) - 1;
            for (auto i = from; i <= to; ++i)
            {
                const auto offset = (std::int64_t) std::ceil ((double) i * length - position);
                // A boundary on the block's end belongs to the next block, which finds it at
                // offset 0 through the fmod check.
                if (offset != numSamples)
                    addBoundary (stepBoundaries, (int) juce::jlimit<std::int64_t> (0, numSamples, offset));
            }
        }
        else
        {
            const auto offset = juce::jlimit<std::int64_t> (0, numSamples, (std::int64_t) std::ceil ((double) lastStep * length - position));
            if (offset != numSamples)
                addBoundary (stepBoundaries, (int) offset);
        }
    }

    std::sort (stepBoundaries.begin(), stepBoundaries.end());
    return stepBoundaries;
}

std::array<bool, numLanes> MidiModule::onIncomingNoteOn (const juce::MidiMessage& message)
{
    std::array<bool, numLanes> lanes {};
    // isNoteOn (false) rejects velocity-0 note-ons, so only real note-ons trigger.
    if (! message.isNoteOn (false) || progression.type != progressionNoteTriggered)
        return lanes;

    const auto channel = message.getChannel();
    bool triggerUsed = false;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        // A lane filter of 0 accepts any channel; otherwise only its channel triggers that lane.
        const auto filter = progression.laneChannels[(size_t) lane];
        if (filter != 0 && filter != channel)
            continue;

        // The first trigger after a reset marks lanes as matched without advancing them, so the
        // first step is heard before the walk moves on.
        if (firstTriggerPending)
            triggerUsed = true;
        else
            advanceLane (lane);
        lanes[(size_t) lane] = true;
    }

    if (triggerUsed)
        firstTriggerPending = false;
    return lanes;
}

int MidiModule::getOutputPitch (int lane)
{
    // A fixed note, as set on transposed branch clones, takes precedence over the lane's own
    // pitch.
    if (fixedNote.set)
        return getFixedNotePitch (fixedNote.value);
    return quantiseToScaleNote (getLaneValue (lane), context->RootNote, context->QuantizedPitches, context->Octave);
}

int MidiModule::getFixedNotePitch (int note)
{
    auto value = getLaneValue (0);
    // In MODIFY mode with scale-degree transpose, lane 0 counts as degrees and is converted to
    // semitones; otherwise it is added as semitones.
    if (sequencerMode == MODIFY && modifyModeTransposeType == 1)
    {
        // Clamped to ±1e9 before the cast, and a non-finite value becomes 0, so the conversion
        // stays defined.
        const auto degree = std::isfinite (value) ? (std::int32_t) juce::jlimit (-1.0e9, 1.0e9, value) : 0;
        value = degreeToSemitones (degree);
    }
    return quantiseToScale ((double) note + value, context->QuantizedPitches);
}
