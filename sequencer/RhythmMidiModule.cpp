/*
 * Holds a rhythm of up to 32 on/off steps and handles its persistence, the step walk and its
 * parameters. advanceLane moves currentStep through the length. On each wrap, completeCycle counts
 * cycles toward mutateSteps, which flips unlocked steps at random and detaches the pattern from
 * Euclid. fillEuclidPattern rebuilds the steps from length, pulses and rotation only while
 * patternFollowsEuclid holds; hand edits and mutation clear that flag. The block is a fixed
 * 792-byte head plus an optional tail read field by field, and loadSequencePosition restores the
 * current step separately from the same head.
 */
#include "sequencer/RhythmMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/SequencerRandom.h"

#include <cmath>

namespace
{
// Each step takes 24 bytes: a flag, 7 reserved bytes and two doubles.
constexpr int stepReservedBytes = 7;
constexpr int euclidFlagReservedBytes = 3;
constexpr int headReservedBytes = 4;
// 32 * 24 = 768. The current step sits at byte 768 and the length at byte 772.
constexpr int currentStepOffset = RhythmMidiModule::numSteps * 24;

// Step switches take indices 3..34, and the scalar settings take 35..39.
constexpr int firstStepParameter = 3;
constexpr int sequenceLengthParameter = 35;
constexpr int euclidStepsParameter = 36;
constexpr int euclidRotationParameter = 37;
constexpr int numberOfChangesParameter = 38;
constexpr int frequencyOfChangesParameter = 39;

bool isStep (int step) noexcept { return step >= 0 && step < RhythmMidiModule::numSteps; }
bool isRhythmMode (int mode) noexcept { return mode >= RhythmMidiModule::gate && mode <= RhythmMidiModule::quantiseKeepAll; }
int clampedLength (int value) noexcept { return juce::jlimit (1, RhythmMidiModule::numSteps, value); }

// A step index within 0..length-1: one past the end wraps, a negative one starts again.
int stepWithin (int step, int limit) noexcept
{
    // Callers pass a clamped limit of at least 1. With limit 8: step 8 gives 0, step 9 gives 1,
    // and -3 gives 0.
    return step < 0 ? 0 : step % limit;
}
} // namespace

RhythmMidiModule::RhythmMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    // 8 steps with 3 pulses: gap 2, and 2 longer gaps give pulses at steps 0, 3 and 6.
    fillEuclidPattern (8, 3, 0);
    // The quantise modes keep up to 25 notes each in the engine's list; room for both, and for
    // a busy block, so the audio thread does not grow them.
    soundingNotes.reserve (2 * numSlots + 25);
    // Preallocated so that a busy block does not make the audio thread allocate.
    outputEvents.ensureSize (2048);
    writeModuleState();
}

bool RhythmMidiModule::isCurrentStepOn() const noexcept
{
    // Steps past the length count as off even when their flag is set.
    return currentStep >= 0 && currentStep < length && isStep (currentStep) && steps[(size_t) currentStep].on;
}

double RhythmMidiModule::getGateMultiplier()
{
    // A step outside 0..31 gives 0 for both multipliers.
    return isStep (currentStep) ? steps[(size_t) currentStep].gateMultiplier : 0.0;
}

double RhythmMidiModule::getVelocityMultiplier()
{
    return isStep (currentStep) ? steps[(size_t) currentStep].velocityMultiplier : 0.0;
}

bool RhythmMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionClocked || type == progressionNoteTriggered;
}

std::vector<int> RhythmMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY };
}

void RhythmMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    // Any step at or past the end starts the pattern again.
    if (currentStep < 0 || currentStep + 1 >= length)
    {
        // Each wrap, e.g. 0,1,2,3 then 0 for length 4, counts as one completed cycle.
        currentStep = 0;
        completeCycle();
    }
    else
    {
        ++currentStep;
    }
}

void RhythmMidiModule::resetPositions()
{
    currentStep = 0;
    // A reset also counts as a cycle, so it can trigger a mutation.
    completeCycle();
}

void RhythmMidiModule::completeCycle()
{
    // The cycle counter only advances while mutation is on.
    if (! mutationOn)
        return;

    // A period loaded as 0 or less mutates at every cycle.
    if (++cycleCounter >= mutationPeriod)
    {
        // With mutationPeriod 3, every third cycle mutates the pattern.
        cycleCounter = 0;
        mutateSteps();
    }
}

void RhythmMidiModule::mutateSteps()
{
    // Candidates are the unlocked steps within the length, in ascending order.
    std::array<int, numSteps> candidates {};
    int numCandidates = 0;
    for (int step = 0; step < juce::jmin (length, numSteps); ++step)
        if (! locks[(size_t) step])
            candidates[(size_t) numCandidates++] = step;

    if (numCandidates == 0 || numberOfChanges <= 0)
        return;

    auto& random = sequencerRandom();
    for (int change = 0; change < numberOfChanges && numCandidates > 0; ++change)
    {
        // Each pick is removed from the candidates below, so every change flips a different step.
        // With 3 candidates and numberOfChanges 5, only 3 steps flip.
        const auto pick = random.nextInt (numCandidates);
        const auto step = candidates[(size_t) pick];
        if (step < length)
        {
            steps[(size_t) step].on = ! steps[(size_t) step].on;
            // Once detached, later Euclid parameter changes store their values but no longer
            // overwrite the hand-altered steps.
            patternFollowsEuclid = false;
        }

        // The remaining candidates keep their order.
        for (int i = pick; i < numCandidates - 1; ++i)
            candidates[(size_t) i] = candidates[(size_t) i + 1];
        --numCandidates;
    }
}

void RhythmMidiModule::fillEuclidPattern (int newLength, int newPulses, int newRotation)
{
    // A refused call leaves length, pulses and rotation unchanged.
    if (newLength < 1 || newLength > numSteps || newPulses < 1 || newPulses > newLength)
        return;

    length = newLength;
    pulses = newPulses;
    rotation = newRotation;

    // The settings are stored even when the steps are not rewritten, so they stay current.
    if (! patternFollowsEuclid)
        return;

    // Example 8 steps, 3 pulses: gaps of 3, 3 and 2 place pulses at 0, 3 and 6. Rotation 1 moves
    // them to 1, 4 and 7, and rotation -1 gives shift 7. Steps at or past the length keep their
    // values.
    const auto gap = newLength / newPulses;
    const auto longerGaps = newLength % newPulses;
    // Reduced first: a rotation loaded from a block may be any int32, and i + r must not overflow.
    const auto shift = ((newRotation % newLength) + newLength) % newLength;

    std::array<bool, numSteps> isPulse {};
    int position = 0;
    for (int j = 0; j < newPulses; ++j)
    {
        isPulse[(size_t) position] = true;
        position += gap + (j < longerGaps ? 1 : 0);
    }

    for (int i = 0; i < newLength; ++i)
        steps[(size_t) ((i + shift) % newLength)].on = isPulse[(size_t) i];
}

void RhythmMidiModule::bringCurrentStepIntoLength() noexcept
{
    // The length is clamped first, so the step is wrapped within a valid length.
    length = clampedLength (length);
    currentStep = stepWithin (currentStep, length);
}

juce::MemoryBlock RhythmMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    for (const auto& step : steps)
    {
        writer.writeBool (step.on);
        for (int i = 0; i < stepReservedBytes; ++i)
            writer.writeUInt8 (0);
        writer.writeFloat64 (step.gateMultiplier);
        writer.writeFloat64 (step.velocityMultiplier);
    }
    // The current step is written here but read only by loadSequencePosition.
    writer.writeInt32 (currentStep);
    writer.writeInt32 (length);
    writer.writeBool (patternFollowsEuclid);
    for (int i = 0; i < euclidFlagReservedBytes; ++i)
        writer.writeUInt8 (0);
    writer.writeInt32 (pulses);
    writer.writeInt32 (rotation);
    for (int i = 0; i < headReservedBytes; ++i)
        writer.writeUInt8 (0);

    // The tail starts after the 792-byte head.
    writer.writeInt32 (rhythmMode);
    writer.writeBool (mutationOn);
    writer.writeInt32 (numberOfChanges);
    writer.writeInt32 (mutationPeriod);
    for (const auto locked : locks)
        writer.writeBool (locked);
    writer.writeBool (playLastReceivedNote);

    return stream.getMemoryBlock();
}

void RhythmMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // A block shorter than the head loads nothing; one between 792 and 838 bytes loads the fields
    // it holds.
    if (data.getSize() < (size_t) headSize)
        return;

    LittleEndianReader reader (data);
    for (auto& step : steps)
    {
        step.on = reader.readBool();
        reader.skip (stepReservedBytes);
        step.gateMultiplier = reader.readFloat64();
        step.velocityMultiplier = reader.readFloat64();
    }
    reader.skip (sizeof (std::int32_t)); // the current step comes through loadSequencePosition
    // The length may hold any int32 here; it is clamped below.
    length = reader.readInt32();
    patternFollowsEuclid = reader.readBool();
    reader.skip (euclidFlagReservedBytes);
    pulses = reader.readInt32();
    rotation = reader.readInt32();
    reader.skip (headReservedBytes);

    // The length indexes the steps (mutation walks 0..length-1 on the audio thread): never past 32.
    bringCurrentStepIntoLength();

    // The tail is read field by field while the block still holds the whole field.
    if (reader.remaining() < sizeof (std::int32_t))
        return;
    const auto loadedMode = reader.readInt32();
    if (! isRhythmMode (loadedMode))
        return;
    // leaveQuantising runs before the mode changes, while the quantise state is still in place. A
    // mode outside 1..3 stops reading of every later tail field.
    if (loadedMode == gate && rhythmMode != gate)
        leaveQuantising();
    rhythmMode = loadedMode;

    if (reader.remaining() < 1)
        return;
    mutationOn = reader.readBool();
    if (reader.remaining() < sizeof (std::int32_t))
        return;
    numberOfChanges = reader.readInt32();
    if (reader.remaining() < sizeof (std::int32_t))
        return;
    mutationPeriod = reader.readInt32();
    // A block that ends inside the locks keeps the locks read so far, and the rest stay unchanged.
    for (auto& locked : locks)
    {
        if (reader.remaining() < 1)
            return;
        locked = reader.readBool();
    }
    if (reader.remaining() < 1)
        return;
    playLastReceivedNote = reader.readBool();
}

void RhythmMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() < (size_t) headSize)
        return;

    // The reader covers only the 8 bytes at offset 768: the current step and the length.
    LittleEndianReader reader (static_cast<const char*> (data.getData()) + currentStepOffset, 2 * sizeof (std::int32_t));
    const auto loadedStep = reader.readInt32();
    // Judged against the length in the same block, which is the one that counts: the module state
    // loads a block's settings before its position, but a position may come on its own.
    const auto blockLength = clampedLength (reader.readInt32());
    // Example: a loaded step 10 with a block length of 8 becomes step 2.
    currentStep = stepWithin (loadedStep, blockLength);
}

std::vector<std::pair<int, juce::String>> RhythmMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);

    names.emplace_back (sequenceLengthParameter, "Sequence length");
    names.emplace_back (euclidStepsParameter, "Euclid steps");
    names.emplace_back (euclidRotationParameter, "Euclid rotation");
    names.emplace_back (numberOfChangesParameter, "Number of changes");
    names.emplace_back (frequencyOfChangesParameter, "Frequency of changes");
    for (int step = 0; step < numSteps; ++step)
        names.emplace_back (firstStepParameter + step, "Step " + juce::String (step + 1) + " note on");
    return names;
}

void RhythmMidiModule::setParameter (int index, float value, bool)
{
    // A value that is no number would reach the integer conversions below.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    // x feeds the scaled settings; the step switches test the raw value against 0.5.
    const auto x = juce::jlimit (0.0f, 1.0f, value);
    // The length taken before any change scales pulses, rotation and changes. With 8 steps, x =
    // 0.5 gives numberOfChanges (int) 4.5 = 4. The period is (int) (7x + 0.5) + 1, in 1..8, e.g. 5
    // for x = 0.5.
    const auto currentLength = clampedLength (length);

    if (setGeneratorParameter (index, value))
        return;
    if (index >= firstStepParameter && index < firstStepParameter + numSteps)
    {
        const auto step = index - firstStepParameter;
        // Steps at or past the length cannot be switched by hand.
        if (step < length)
        {
            steps[(size_t) step].on = value >= 0.5f;
            patternFollowsEuclid = false;
        }
    }
    else if (index == sequenceLengthParameter)
    {
        // In single precision, halves rounding to even.
        const auto newLength = clampedLength ((int) std::nearbyint (31.0f * x + 1.0f));
        // x = 0 gives 1, x = 1 gives 32, and x = 0.5 gives 16.5, which rounds to 16.
        length = newLength;
        currentStep = stepWithin (currentStep, newLength);
        if (patternFollowsEuclid)
        {
            // Pulses and rotation shrink to fit so that fillEuclidPattern does not refuse.
            // Example: 5 pulses with a new length of 4 become 4 pulses, with rotation at most 3.
            pulses = juce::jmin (pulses, newLength);
            rotation = juce::jmin (rotation, newLength - 1);
            fillEuclidPattern (newLength, pulses, rotation);
        }
    }
    else if (index == euclidStepsParameter)
    {
        // Truncates: with 8 steps, x = 0.5 gives 4.5, so 4 pulses; x = 1 gives all 8.
        const auto k = juce::jlimit (1, currentLength, (int) ((float) (currentLength - 1) * x + 1.0f));
        fillEuclidPattern (currentLength, k, rotation);
    }
    else if (index == euclidRotationParameter)
    {
        // With 8 steps, x = 0.5 gives 3.5, truncated to rotation 3.
        const auto r = juce::jlimit (0, currentLength - 1, (int) ((float) (currentLength - 1) * x));
        fillEuclidPattern (currentLength, pulses, r);
    }
    else if (index == numberOfChangesParameter)
        numberOfChanges = (int) ((float) currentLength * x + 0.5f);
    else if (index == frequencyOfChangesParameter)
        mutationPeriod = (int) (7.0f * x + 0.5f) + 1;
}

std::unique_ptr<MidiModule> RhythmMidiModule::clone()
{
    return std::make_unique<RhythmMidiModule> (context, nullptr);
}

void RhythmMidiModule::leaveQuantising()
{
    // Gate mode ends a note only by its note-off. Quantised notes whose note-off came already
    // end in the next block; notes still waiting for a step go unheard.
    if (sequencerMode == MODIFY)
    {
        for (auto note = soundingNotes.begin(); note != soundingNotes.end();)
        {
            // A positive gateFactor marks a note whose note-off has already arrived, so it moves
            // to pendingNoteOffs to be ended.
            if (note->gateFactor > 0.0)
            {
                pendingNoteOffs.push_back (*note);
                // erase returns the next record, so the loop neither skips nor repeats any entry.
                note = soundingNotes.erase (note);
            }
            else
            {
                ++note;
            }
        }
    }

    for (auto& slot : soundingSlots)
        slot.reset();
    for (auto& pending : pendingNotes)
        pending.reset();
}
