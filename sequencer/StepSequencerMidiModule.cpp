#include "sequencer/StepSequencerMidiModule.h"

#include "link/LittleEndianReader.h"
#include "link/LittleEndianWriter.h"
#include "sequencer/ModulePitchScaling.h"
#include "sequencer/SequencePositions.h"

#include <cmath>

namespace
{
constexpr int stepSize = 24;
constexpr int stepReservedBytes = 2;
constexpr int blockReservedBytes = 4;
constexpr int lengthOffset = StepSequencerMidiModule::numSteps * stepSize;

bool isStep (int step) noexcept { return step >= 0 && step < StepSequencerMidiModule::numSteps; }

// Parameter indices.
constexpr int noteLengthParameter = 0;
constexpr int velocityParameter = 1;
constexpr int sequenceSpeedParameter = 2;
constexpr int branchingProbabilityParameter = 3;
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
    if (sequencerMode != ADDING)
        return positions[0];

    const juce::ScopedLock sl (lock);
    if (lastBranchIndex < 0 || lastBranchIndex >= (int) branches.size())
        return 0;

    auto* branch = dynamic_cast<StepSequencerMidiModule*> (branches[(size_t) lastBranchIndex].clone.get());
    return branch != nullptr ? branch->getCurrentStep() : 0;
}

double StepSequencerMidiModule::getGateMultiplier()
{
    const auto step = getCurrentStep();
    return isStep (step) ? steps[(size_t) step].gateMultiplier : 0.0;
}

double StepSequencerMidiModule::getVelocityMultiplier()
{
    const auto step = getCurrentStep();
    return isStep (step) ? steps[(size_t) step].velocityMultiplier : 0.0;
}

bool StepSequencerMidiModule::isCurrentStepEnabled()
{
    const auto step = getCurrentStep();
    return isStep (step) && steps[(size_t) step].on;
}

bool StepSequencerMidiModule::isProgressionTypeSupported (int type)
{
    if (sequencerMode == ADDING)
        return type == progressionClocked;
    return type == progressionPerLoopCycle || type == progressionClocked || type == progressionNoteTriggered;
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
    positions = startOffsets;
}

void StepSequencerMidiModule::setSequenceLength (int n)
{
    applySequenceLength (sequenceLength, n, numSteps, startOffsets, positions);
}

juce::MemoryBlock StepSequencerMidiModule::serialiseModuleData()
{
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

    writer.writeInt32 (sequenceLength);
    for (const auto offset : startOffsets)
        writer.writeInt32 (offset);
    for (const auto position : positions)
        writer.writeInt32 (position);
    for (int i = 0; i < blockReservedBytes; ++i)
        writer.writeUInt8 (0);

    return stream.getMemoryBlock();
}

void StepSequencerMidiModule::loadModuleData (juce::MemoryBlock data)
{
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

    setSequenceLength (reader.readInt32());

    LanePositions loadedOffsets {};
    for (auto& offset : loadedOffsets)
        offset = reader.readInt32();
    applyStartOffsets (loadedOffsets, sequenceLength, startOffsets, positions);
}

void StepSequencerMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader lengthReader (static_cast<const char*> (data.getData()) + lengthOffset, sizeof (std::int32_t));
    const auto blockLength = lengthReader.readInt32();

    LittleEndianReader reader (data);
    reader.skip ((size_t) lengthOffset + sizeof (std::int32_t) * (1 + numLanes));
    for (auto& position : positions)
        position = loadedSequencePosition (reader.readInt32(), blockLength, sequenceLength, numSteps);

    LittleEndianReader stepReader (data);
    for (auto& step : steps)
    {
        const auto pitch = stepReader.readInt32();
        stepReader.skip (stepSize - sizeof (std::int32_t));
        if (! step.pitchLocked)
            step.pitch = pitch;
    }
}

std::vector<std::pair<int, juce::String>> StepSequencerMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    if (includeModeSettings && sequencerMode == GENERATE)
    {
        names.emplace_back (noteLengthParameter, "Note length");
        names.emplace_back (velocityParameter, "Velocity");
    }
    if (progression.type == progressionClocked)
        names.emplace_back (sequenceSpeedParameter, "Sequence speed");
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
    if (index == noteLengthParameter)
        setGateLength (value);
    else if (index == velocityParameter)
        gateSettings.generateModeVelocity = value;
    else if (index == sequenceSpeedParameter)
        setSequenceSpeed (value);
    else if (index == branchingProbabilityParameter)
        addingSettings.addingModeProbability = value;
    else if (index >= firstStepPitchParameter && index < firstStepPitchParameter + numSteps)
        steps[(size_t) (index - firstStepPitchParameter)].pitch = scaledPitchParameter (value, rangeFlag);
    else if (index == sequenceLengthParameter)
    {
        // In single precision, halves rounding to even: 0.5 gives 8.5, which becomes 8.
        const auto length = std::nearbyint (15.0f * value + 1.0f);
        setSequenceLength ((int) juce::jlimit (1.0f, (float) numSteps, length));
    }
}

std::unique_ptr<MidiModule> StepSequencerMidiModule::clone()
{
    auto copy = std::make_unique<StepSequencerMidiModule> (context, nullptr);
    copy->loadModuleData (serialiseModuleData());
    return copy;
}
