/*
 * Implements the timing module's settings: progression support, parameters, serialisation and the
 * delay given to each incoming note-on. computeDelay chooses by timingType. Swing delays a note
 * only while swingParity is 1, humanize draws a random millisecond count, and step delays read the
 * entry at currentStep, which advanceLane moves on for lane 0 only. Settings are written as 88
 * bytes and read back from data of any size, with the type, grid, swing and humanize fields
 * checked or clamped as they are read.
 */
#include "sequencer/TimingMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/NoteDivisions.h"
#include "sequencer/SaturatedInt32.h"

#include <cmath>

namespace
{
constexpr int swingParameter = 0;
constexpr int humanizeParameter = 1;
constexpr int firstStepDelayParameter = 2;

// Valid timing types are 1..3; loadModuleData keeps the current type for any other value.
bool isTimingType (int value) noexcept { return value >= TimingMidiModule::swing && value <= TimingMidiModule::stepDelays; }
bool isSwingGrid (int value) noexcept { return value >= 1 && value <= 3; }

// A swing amount that is no number counts as none.
double sanitisedSwingAmount (double amount) noexcept
{
    return std::isfinite (amount) ? juce::jlimit (0.0, 1.0, amount) : 0.0;
}

// Milliseconds to samples, truncated; a delay loaded as any int32 never wraps.
std::int32_t millisecondsToSamples (std::int64_t milliseconds, double sampleRate) noexcept
{
    // Example: 25 ms at 48000 Hz gives 25 * 48000 / 1000 = 1200 samples.
    return truncatedInt32 (std::trunc ((double) milliseconds * sampleRate / 1000.0));
}
} // namespace

TimingMidiModule::TimingMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionStatic)
{
    // A block builds at most one note-on and one note-off per slot; the rest is room for notes
    // delayed within the block. Reserved here so that the audio thread never grows it.
    schedule.reserve (4 * numSlots);
    // Room for the events of a block, set aside up front like the schedule.
    outputEvents.ensureSize (2048);
    writeModuleState();
}

bool TimingMidiModule::isProgressionTypeSupported (int type)
{
    // The supported progression depends on the current timing type: step delays need a clock or
    // note triggers, while swing and humanize take static only.
    if (timingType == stepDelays)
        return type == progressionClocked || type == progressionNoteTriggered;
    return type == progressionStatic;
}

std::vector<int> TimingMidiModule::getSupportedSequencerModes()
{
    return { MODIFY };
}

void TimingMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;
    // Wraps to 0 at length, so with length 8 step 7 goes back to 0; the int64 sum keeps a step
    // near the int32 maximum from overflowing, and a length of 1 or less holds the step at 0.
    currentStep = (currentStep < 0 || (std::int64_t) currentStep + 1 >= length) ? 0 : currentStep + 1;
}

void TimingMidiModule::resetPositions()
{
    swingParity = 0;
    swingPhase = 0.0;
    currentStep = 0;
}

double TimingMidiModule::getSwingGridLength() const noexcept
{
    // Grid 1 maps to division 6 and grid 3 to division 1; any other value, the default grid 2
    // included, maps to division 3.
    const auto division = swingGrid == 1 ? 6 : (swingGrid == 3 ? 1 : 3);
    return noteDivisionLength (division, context->bpm.load (std::memory_order_relaxed), context->sampleRate.load (std::memory_order_relaxed));
}

std::int32_t TimingMidiModule::computeDelay()
{
    const auto sampleRate = context->sampleRate.load (std::memory_order_relaxed);

    if (timingType == swing)
        return swingParity == 1 ? truncatedInt32 (std::trunc (getSwingGridLength() * sanitisedSwingAmount (swingAmount))) : 0;

    if (timingType == humanize)
    {
        // nextInt needs a positive bound; a loaded value may be anything.
        const auto bound = juce::jlimit (0, maxHumanize, humanizeMilliseconds);
        // nextInt returns 0..bound-1, so at a bound of 25 and 48000 Hz a note comes at most 24 ms,
        // or 1152 samples, late.
        return bound > 0 ? millisecondsToSamples (random.nextInt (bound), sampleRate) : 0;
    }

    if (timingType == stepDelays)
    {
        // Under note triggers, each note-on steps the sequence before its delay is read while
        // firstTriggerPending is set.
        if (progression.type == progressionNoteTriggered && firstTriggerPending)
            advanceLane (0);
        // Bounded by both length and 16, so a loaded length above 16 or a stale step never indexes
        // past the array.
        if (currentStep < 0 || currentStep >= juce::jmin (length, numStepDelays))
            currentStep = 0;
        return millisecondsToSamples (stepDelayMilliseconds[(size_t) currentStep], sampleRate);
    }

    return 0;
}

juce::MemoryBlock TimingMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    writer.writeInt32 (timingType);
    writer.writeInt32 (swingGrid);
    writer.writeFloat64 (swingAmount);
    writer.writeInt32 (humanizeMilliseconds);
    writer.writeInt32 (length);
    for (const auto delay : stepDelayMilliseconds)
        writer.writeInt32 (delay);
    return stream.getMemoryBlock();
}

void TimingMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // Any size: a field past the end reads as 0.
    LittleEndianReader reader (data);
    const auto loadedType = reader.readInt32();
    if (isTimingType (loadedType))
        timingType = loadedType;
    const auto loadedGrid = reader.readInt32();
    if (isSwingGrid (loadedGrid))
        swingGrid = loadedGrid;
    swingAmount = sanitisedSwingAmount (reader.readFloat64());
    humanizeMilliseconds = juce::jlimit (0, maxHumanize, reader.readInt32());
    // Length is taken as stored; advanceLane and computeDelay bound it where it is used.
    length = reader.readInt32();
    for (auto& delay : stepDelayMilliseconds)
        delay = reader.readInt32();
}

std::vector<std::pair<int, juce::String>> TimingMidiModule::getParameterNames (bool)
{
    std::vector<std::pair<int, juce::String>> names;
    names.emplace_back (swingParameter, "Swing");
    names.emplace_back (humanizeParameter, "Humanize");
    for (int step = 0; step < numStepDelays; ++step)
        names.emplace_back (firstStepDelayParameter + step, "Step " + juce::String (step + 1) + " delay");
    return names;
}

void TimingMidiModule::setParameter (int index, float value, bool)
{
    // A value that is no number would reach the integer conversions below.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    if (index == swingParameter)
        swingAmount = sanitisedSwingAmount (0.8 * value);
    else if (index == humanizeParameter)
        humanizeMilliseconds = juce::jlimit (0, maxHumanize, truncatedInt32 (std::trunc (500.0 * value)));
    else if (index >= firstStepDelayParameter && index < firstStepDelayParameter + numStepDelays)
        stepDelayMilliseconds[(size_t) (index - firstStepDelayParameter)] = truncatedInt32 (std::trunc (250.0 * value));
}

std::unique_ptr<MidiModule> TimingMidiModule::clone()
{
    return std::make_unique<TimingMidiModule> (context, nullptr);
}
