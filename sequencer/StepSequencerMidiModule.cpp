/*
 * Implements the step sequencer: sixteen steps, each holding a pitch, an on flag, a pitch lock and
 * gate and velocity multipliers, walked by every lane from its own start offset. getLaneValue
 * reads the pitch under a lane's position and advanceLane moves that position on, bounded by
 * sequenceLength, while the gate, velocity and enabled queries read the step that getCurrentStep
 * picks. serialiseModuleData writes the steps followed by the walk block of length, start offsets
 * and positions. loadModuleData reads that same layout back, and loadSequencePosition takes only
 * the positions and the unlocked pitches from it. setStepEnabled and setParameter change steps
 * under the module's lock.
 */
#include "sequencer/StepSequencerMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/CurrentStep.h"
#include "sequencer/ModulePitchScaling.h"
#include "sequencer/SequenceWalkBlock.h"

#include <cmath>

namespace
{
constexpr int stepSize = 24;
constexpr int stepReservedBytes = 2;
// Byte 384, where the walk block starts: each step takes 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes in
// serialiseModuleData's loop.
constexpr int lengthOffset = StepSequencerMidiModule::numSteps * stepSize;

bool isStep (int step) noexcept { return step >= 0 && step < StepSequencerMidiModule::numSteps; }

// Parameter indices after the generator's 0..2.
constexpr int branchingProbabilityParameter = 3;
// Step pitches use indices 4..19, so the length parameter at 20 comes right after them.
constexpr int firstStepPitchParameter = 4;
constexpr int sequenceLengthParameter = 20;
} // namespace

StepSequencerMidiModule::StepSequencerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    writeModuleState();
}

int StepSequencerMidiModule::getCurrentStep()
{
    return currentStepOf (*this);
}

double StepSequencerMidiModule::getGateMultiplier()
{
    // A current step number with no step behind it gives 0, so the gate is scaled to nothing.
    const auto* step = stepAt (steps, getCurrentStep());
    return step != nullptr ? step->gateMultiplier : 0.0;
}

double StepSequencerMidiModule::getVelocityMultiplier()
{
    const auto* step = stepAt (steps, getCurrentStep());
    return step != nullptr ? step->velocityMultiplier : 0.0;
}

bool StepSequencerMidiModule::isCurrentStepEnabled()
{
    const auto* step = stepAt (steps, getCurrentStep());
    // A missing step counts as disabled, just like a step switched off.
    return step != nullptr && step->on;
}

bool StepSequencerMidiModule::isProgressionTypeSupported (int type)
{
    return isWalkingProgressionTypeSupported (type);
}

std::vector<int> StepSequencerMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY, ADDING };
}

void StepSequencerMidiModule::setStepEnabled (int step, bool on)
{
    if (isStep (step))
    {
        const juce::ScopedLock sl (lock);
        steps[(size_t) step].on = on;
    }

    // Widened so that the largest step number still counts on.
    notifyChange ("Step stage #" + juce::String ((juce::int64) step + 1) + (on ? " on" : " off"));
}

double StepSequencerMidiModule::getLaneValue (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;

    const auto position = positions[(size_t) lane];
    // A position outside 0..15 yields 0 rather than reading past the array.
    return isStep (position) ? (double) steps[(size_t) position].pitch : 0.0;
}

void StepSequencerMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return;

    auto& position = positions[(size_t) lane];
    position = nextSequencePosition (position, sequenceLength);
}

void StepSequencerMidiModule::resetPositions()
{
    // Each lane returns to its own start offset; setSequenceLength keeps these offsets within the
    // sequence.
    positions = startOffsets;
}

void StepSequencerMidiModule::setSequenceLength (int n)
{
    applySequenceLength (sequenceLength, n, numSteps, startOffsets, positions);
}

juce::MemoryBlock StepSequencerMidiModule::serialiseModuleData()
{
    // 448 bytes, the exact size that loadModuleData and loadSequencePosition accept.
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    for (const auto& step : steps)
    {
        writer.writeInt32 (step.pitch);
        writer.writeBool (step.on);
        writer.writeBool (step.pitchLocked);
        for (int i = 0; i < stepReservedBytes; ++i)
            writer.writeUInt8 (0);
        writer.writeFloat64 (step.gateMultiplier);
        writer.writeFloat64 (step.velocityMultiplier);
    }

    writeSequenceWalk (writer, sequenceLength, startOffsets, positions);

    return stream.getMemoryBlock();
}

void StepSequencerMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // Any block that is not exactly 448 bytes is ignored, and every step and the walk stay as they
    // were.
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    for (auto& step : steps)
    {
        step.pitch = reader.readInt32();
        step.on = reader.readBool();
        step.pitchLocked = reader.readBool();
        reader.skip (stepReservedBytes);
        step.gateMultiplier = reader.readFloat64();
        step.velocityMultiplier = reader.readFloat64();
    }

    readSequenceLengthAndOffsets (reader, numSteps, sequenceLength, startOffsets, positions);
}

void StepSequencerMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    // Positions are read from the walk block at byte 384; the pitches come after in a second pass
    // from byte 0.
    readSequencePositions (data, lengthOffset, sequenceLength, numSteps, positions);

    LittleEndianReader stepReader (data);
    for (auto& step : steps)
    {
        const auto pitch = stepReader.readInt32();
        // The pitch is the first field of a step; the other 20 bytes are skipped to reach the next
        // step.
        stepReader.skip (stepSize - sizeof (std::int32_t));
        // A locked step keeps its pitch, but its bytes are still consumed so that the following
        // steps stay aligned.
        if (! step.pitchLocked)
            step.pitch = pitch;
    }
}

std::vector<std::pair<int, juce::String>> StepSequencerMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);
    // Only listed in ADDING mode, yet setParameter accepts index 3 in any mode.
    if (includeModeSettings && sequencerMode == ADDING)
        names.emplace_back (branchingProbabilityParameter, "Branching probability");

    names.emplace_back (sequenceLengthParameter, "Sequence length");
    for (int step = 0; step < numSteps; ++step)
        names.emplace_back (firstStepPitchParameter + step, "Step " + juce::String (step + 1) + " pitch");
    return names;
}

void StepSequencerMidiModule::setParameter (int index, float value, bool rangeFlag)
{
    // A value that is no number would reach integer conversions below.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    // Any index that the generator handles ends here, before the module's own indices are checked.
    if (setGeneratorParameter (index, value))
        return;
    if (index == branchingProbabilityParameter)
        addingSettings.addingModeProbability = value;
    else if (index >= firstStepPitchParameter && index < firstStepPitchParameter + numSteps)
        steps[(size_t) (index - firstStepPitchParameter)].pitch = scaledPitchParameter (value, rangeFlag);
    else if (index == sequenceLengthParameter)
    {
        // In single precision, halves rounding to even: 0.5 gives 8.5, which becomes 8.
        const auto length = std::nearbyint (15.0f * value + 1.0f);
        // jlimit keeps the result within 1..16 before the int cast: a value of 0 gives 1, and 1
        // gives 15 + 1 = 16.
        setSequenceLength ((int) juce::jlimit (1.0f, (float) numSteps, length));
    }
}

std::unique_ptr<MidiModule> StepSequencerMidiModule::clone()
{
    // The copy gets no change callback.
    auto copy = std::make_unique<StepSequencerMidiModule> (context, nullptr);
    // A round trip through 448 bytes, which passes the size check, copies the steps, length, start
    // offsets and positions.
    copy->loadModuleData (serialiseModuleData());
    return copy;
}
