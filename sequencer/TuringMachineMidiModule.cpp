/*
 * Keeps a loop of 16 stages whose values are scaled into a pitch range by stagePitch and mutated
 * over time. Lanes step through the stages with advanceLane; when lane 0 returns to position 0, or
 * the positions are reset, countPass runs, and it calls morphStages once frequencyOfChanges passes
 * have built up. setRange and setStagePitch keep locked stages at their pitch, while the mode and
 * transpose setters move the range between semitones and scale degrees. State travels as a fixed
 * 664-byte little-endian block: loadModuleData takes the settings, loadSequencePosition the
 * positions, the unlocked values and the pass counter, and clone feeds both from one serialised
 * block.
 */
#include "sequencer/TuringMachineMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/CurrentStep.h"
#include "sequencer/ModulePitchScaling.h"
#include "sequencer/SaturatedInt32.h"
#include "sequencer/SequenceWalkBlock.h"
#include "sequencer/SequencerRandom.h"

#include <cmath>

namespace
{
// Per stage: value (8), on and locked (1 each), 6 padding bytes, then the gate and velocity
// multipliers (8 each), adding up to 32.
constexpr int stageSize = 32;
constexpr int stageReservedBytes = 6;
constexpr int morphReservedBytes = 68;
// 16 x 32 = 512, so the sequence length starts right after the stage table.
constexpr int lengthOffset = TuringMachineMidiModule::numStages * stageSize;
// 512 + 4 (length) + 28 (seven start offsets) + 28 (seven positions) + 4 reserved + 16 (range
// bottom and top, number and frequency of changes) = 592.
constexpr int passCounterOffset = 592;

// Parameter indices after the generator's 0..2.
constexpr int branchingProbabilityParameter = 3;
constexpr int rangeTopParameter = 4;
constexpr int rangeBottomParameter = 5;
constexpr int numberOfChangesParameter = 6;
constexpr int frequencyOfChangesParameter = 7;
constexpr int firstStagePitchParameter = 8;
constexpr int sequenceLengthParameter = 24;

bool isStage (int stage) noexcept { return stage >= 0 && stage < TuringMachineMidiModule::numStages; }

// Rounds toward minus infinity for a positive divisor. -1 / 12 truncates to 0 but gives -1 here,
// which keeps the remainder index in the callers within 0..divisor-1.
juce::int64 floorDivide (juce::int64 value, juce::int64 divisor) noexcept
{
    const auto quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// 7 x floor(s / 12) + the degree of s mod 12: -12..12 becomes -7..7.
std::int32_t semitonesToDegrees (std::int32_t semitones) noexcept
{
    static constexpr std::int32_t degreeOfSemitone[12] = { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };
    // For -1: octave -1, index -1 + 12 = 11, degree 6, so the result is -7 + 6 = -1. For 13:
    // octave 1, index 1, so the result is 8.
    const auto octave = floorDivide (semitones, 12);
    return saturatedInt32 (7 * octave + degreeOfSemitone[semitones - 12 * octave]);
}

// 12 x floor(d / 7) + the semitones of d mod 7: -7..7 becomes -12..12.
std::int32_t degreesToSemitones (std::int32_t degrees) noexcept
{
    static constexpr std::int32_t semitoneOfDegree[7] = { 0, 2, 4, 5, 7, 9, 11 };
    // For -1: octave -1, index 6, so the result is -12 + 11 = -1. For 8: octave 1, index 1, so the
    // result is 14.
    const auto octave = floorDivide (degrees, 7);
    return saturatedInt32 (12 * octave + semitoneOfDegree[degrees - 7 * octave]);
}

bool rangeIsInDegrees (int mode, int transposeType) noexcept { return mode == MODIFY && transposeType == 1; }

// A received stage value that is no number would reach the quantiser; finite values outside 0..1
// are legitimate (pitches set outside the range).
double finiteStageValue (double value) noexcept { return std::isfinite (value) ? value : 0.0; }
} // namespace

TuringMachineMidiModule::TuringMachineMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    // After the module id, which the base draws first.
    for (auto& stage : stages)
        stage.value = sequencerRandom().nextDouble();

    writeModuleState();
}

std::int32_t TuringMachineMidiModule::stagePitch (int i) const noexcept
{
    // With the default range -12..12, value 0.25 gives -12 + 0.25 x 24 = -6. nearbyint follows the
    // current rounding mode, which by default sends halves to even.
    const auto value = isStage (i) ? stages[(size_t) i].value : 0.0;
    // In double: top - bottom may not fit an int32.
    return truncatedInt32 (std::nearbyint (value * ((double) rangeTop - (double) rangeBottom) + (double) rangeBottom));
}

int TuringMachineMidiModule::getCurrentStage()
{
    return currentStepOf (*this);
}

double TuringMachineMidiModule::getGateMultiplier()
{
    // The three step queries share this lookup. A null result makes gate and velocity 0 and leaves
    // the step off.
    const auto* stage = stepAt (stages, getCurrentStage());
    return stage != nullptr ? stage->gateMultiplier : 0.0;
}

double TuringMachineMidiModule::getVelocityMultiplier()
{
    const auto* stage = stepAt (stages, getCurrentStage());
    return stage != nullptr ? stage->velocityMultiplier : 0.0;
}

bool TuringMachineMidiModule::isCurrentStepEnabled()
{
    const auto* stage = stepAt (stages, getCurrentStage());
    return stage != nullptr && stage->on;
}

bool TuringMachineMidiModule::isProgressionTypeSupported (int type)
{
    return isWalkingProgressionTypeSupported (type);
}

std::vector<int> TuringMachineMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY, ADDING };
}

void TuringMachineMidiModule::setStepEnabled (int stage, bool on)
{
    // An out-of-range stage changes nothing, but the notification still goes out.
    if (isStage (stage))
    {
        const juce::ScopedLock sl (lock);
        stages[(size_t) stage].on = on;
    }

    // Widened so that the largest stage number still counts on.
    notifyChange ("Morph stage #" + juce::String ((juce::int64) stage + 1) + (on ? " on" : " off"));
}

void TuringMachineMidiModule::convertRangeFor (int newMode, int newTransposeType) noexcept
{
    // Nothing is converted unless the range crosses between semitones and degrees. For example,
    // the default -12..12 becomes -7..7 on entering degrees and -12..12 again on leaving.
    const auto wasInDegrees = rangeIsInDegrees (sequencerMode, modifyModeTransposeType);
    const auto willBeInDegrees = rangeIsInDegrees (newMode, newTransposeType);
    if (wasInDegrees == willBeInDegrees)
        return;

    const auto convert = willBeInDegrees ? semitonesToDegrees : degreesToSemitones;
    rangeBottom = convert (rangeBottom);
    rangeTop = convert (rangeTop);
}

void TuringMachineMidiModule::setSequencerMode (int mode, bool dontNotify)
{
    {
        const juce::ScopedLock sl (lock);
        // The conversion compares against the stored sequencerMode as the old mode, so it runs
        // before the base call.
        if (mode != sequencerMode)
            convertRangeFor (mode, modifyModeTransposeType);
    }

    MidiModule::setSequencerMode (mode, dontNotify);
}

void TuringMachineMidiModule::setTransposeType (int type, bool dontNotify)
{
    {
        const juce::ScopedLock sl (lock);
        // The conversion compares against the stored transpose type as the old one, so it runs
        // before the base call.
        if (type != modifyModeTransposeType)
            convertRangeFor (sequencerMode, type);
    }

    MidiModule::setTransposeType (type, dontNotify);
}

double TuringMachineMidiModule::getLaneValue (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;
    // A lane's value is the pitch of the stage at its position. stagePitch reads any position
    // outside 0..15 as the range's bottom.
    return (double) stagePitch (positions[(size_t) lane]);
}

void TuringMachineMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return;

    auto& position = positions[(size_t) lane];
    position = nextSequencePosition (position, sequenceLength);
    // Only lane 0 coming back to position 0 counts a pass, so lanes with other offsets never add
    // to the counter.
    if (lane == 0 && position == 0)
        countPass();
}

void TuringMachineMidiModule::resetPositions()
{
    // A reset also counts as a pass, so it can trigger a morph.
    positions = startOffsets;
    countPass();
}

void TuringMachineMidiModule::countPass() noexcept
{
    // Widened: a counter received in a block may stand at the end of the int32 range.
    const auto counted = (juce::int64) passesSinceMorph + 1;
    // With frequencyOfChanges 4 the counter goes 1, 2, 3, and the fourth pass morphs and clears
    // it. A frequency of 1 or less morphs on every pass.
    if (counted >= frequencyOfChanges)
    {
        morphStages();
        passesSinceMorph = 0;
    }
    else
    {
        passesSinceMorph = (std::int32_t) counted;
    }
}

void TuringMachineMidiModule::morphStages() noexcept
{
    if (sequenceLength <= 0)
        return;

    std::array<int, numStages> candidates {};
    int candidateCount = 0;
    // Only unlocked stages among the first min(length, 16) can change.
    for (int stage = 0; stage < juce::jmin (sequenceLength, numStages); ++stage)
        if (! stages[(size_t) stage].locked)
            candidates[(size_t) candidateCount++] = stage;

    auto& random = sequencerRandom();
    // Swapping the picked index to the end and shrinking the pool keeps each change on a different
    // stage. With 7 candidates and 3 changes, three distinct stages get new values; a
    // numberOfChanges of 0 or less changes none.
    for (auto changesLeft = numberOfChanges; changesLeft > 0 && candidateCount > 0; --changesLeft)
    {
        const auto picked = random.nextInt (candidateCount);
        stages[(size_t) candidates[(size_t) picked]].value = random.nextDouble();
        std::swap (candidates[(size_t) picked], candidates[(size_t) (candidateCount - 1)]);
        --candidateCount;
    }
}

void TuringMachineMidiModule::setSequenceLength (int n)
{
    applySequenceLength (sequenceLength, n, numStages, startOffsets, positions);
}

void TuringMachineMidiModule::setRange (std::int32_t bottom, std::int32_t top)
{
    // An inverted range is ignored, while equal ends are accepted.
    if (top < bottom)
        return;

    const auto oldBottom = (double) rangeBottom;
    const auto oldWidth = (double) rangeTop - (double) rangeBottom;
    const auto newWidth = (double) top - (double) bottom;
    rangeBottom = bottom;
    rangeTop = top;

    // A range of no width holds every pitch at its bottom: locked values stay as they are, finite,
    // and find their place again when the range opens.
    if (newWidth <= 0.0)
        return;

    // Each locked value is re-expressed at the same pitch and clamped to 0..1. In the old range
    // -12..12, value 0.75 is pitch 6, which in 0..12 becomes (-12 + 18 - 0) / 12 = 0.5. A pitch
    // outside the new range moves to its nearer end. Unlocked values are untouched, so their
    // pitches stretch with the range.
    for (auto& stage : stages)
        if (stage.locked)
            stage.value = juce::jlimit (0.0, 1.0, (oldBottom + stage.value * oldWidth - (double) bottom) / newWidth);
}

void TuringMachineMidiModule::setStagePitch (int i, float x, bool rangeFlag)
{
    if (isStage (i))
    {
        const juce::ScopedLock sl (lock);
        // In -12..12, pitch 6 gives 0.75. A pitch outside the range gives a value outside 0..1,
        // which stagePitch scales back to that same pitch.
        const auto pitch = (double) scaledPitchParameter (x, rangeFlag);
        const auto width = (double) rangeTop - (double) rangeBottom;
        auto& stage = stages[(size_t) i];
        // In a range of no width every pitch is its bottom.
        stage.value = width > 0.0 ? (pitch - (double) rangeBottom) / width : 0.0;
        // The lock keeps morphs, range changes and loadSequencePosition from replacing this pitch.
        stage.locked = true;
    }

    notifyChange ("Morph stage #" + juce::String ((juce::int64) i + 1) + " locked");
}

juce::MemoryBlock TuringMachineMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    // Writes the layout in order: 32 bytes per stage, the sequence walk from offset 512, the range
    // and change settings from 576, the pass counter at 592, and zero padding up to 664.
    for (const auto& stage : stages)
    {
        writer.writeFloat64 (stage.value);
        writer.writeBool (stage.on);
        writer.writeBool (stage.locked);
        for (int i = 0; i < stageReservedBytes; ++i)
            writer.writeUInt8 (0);
        writer.writeFloat64 (stage.gateMultiplier);
        writer.writeFloat64 (stage.velocityMultiplier);
    }

    writeSequenceWalk (writer, sequenceLength, startOffsets, positions);

    writer.writeInt32 (rangeBottom);
    writer.writeInt32 (rangeTop);
    writer.writeInt32 (numberOfChanges);
    writer.writeInt32 (frequencyOfChanges);
    writer.writeInt32 (passesSinceMorph);
    for (int i = 0; i < morphReservedBytes; ++i)
        writer.writeUInt8 (0);

    return stream.getMemoryBlock();
}

void TuringMachineMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // A block of any other size is ignored whole, and every setting stays as it was.
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    for (auto& stage : stages)
    {
        // Non-finite values become 0 so they never reach the pitch scaling.
        stage.value = finiteStageValue (reader.readFloat64());
        stage.on = reader.readBool();
        stage.locked = reader.readBool();
        reader.skip (stageReservedBytes);
        stage.gateMultiplier = reader.readFloat64();
        stage.velocityMultiplier = reader.readFloat64();
    }

    // The skip below passes over 4 x 7 position bytes plus the reserved bytes, leaving the reader
    // on the range at offset 576.
    readSequenceLengthAndOffsets (reader, numStages, sequenceLength, startOffsets, positions);

    // The positions belong to loadSequencePosition.
    reader.skip (sizeof (std::int32_t) * numLanes + sequenceWalkReservedBytes);

    const auto bottom = reader.readInt32();
    const auto top = reader.readInt32();
    // An inverted stored range is dropped and the current one kept. The counts that follow are
    // taken as stored, and the pass counter at 592 is left to loadSequencePosition.
    if (top >= bottom)
    {
        rangeBottom = bottom;
        rangeTop = top;
    }
    numberOfChanges = reader.readInt32();
    frequencyOfChanges = reader.readInt32();
}

void TuringMachineMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    readSequencePositions (data, lengthOffset, sequenceLength, numStages, positions);

    LittleEndianReader stageReader (data);
    // Only the value of each 32-byte stage is read here, and locked stages keep theirs.
    for (auto& stage : stages)
    {
        const auto value = finiteStageValue (stageReader.readFloat64());
        stageReader.skip (stageSize - sizeof (double));
        if (! stage.locked)
            stage.value = value;
    }

    // The pass counter is read straight from offset 592, so the morph schedule carries over.
    LittleEndianReader passReader (static_cast<const char*> (data.getData()) + passCounterOffset, sizeof (std::int32_t));
    passesSinceMorph = passReader.readInt32();
}

std::vector<std::pair<int, juce::String>> TuringMachineMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);
    // Branching probability is listed only with mode settings in ADDING mode. The indices are not
    // in order: sequence length is 24, after the stage pitches at 8..23.
    if (includeModeSettings && sequencerMode == ADDING)
        names.emplace_back (branchingProbabilityParameter, "Branching probability");

    names.emplace_back (sequenceLengthParameter, "Sequence length");
    names.emplace_back (rangeTopParameter, "Range top");
    names.emplace_back (rangeBottomParameter, "Range bottom");
    names.emplace_back (numberOfChangesParameter, "Number of changes");
    names.emplace_back (frequencyOfChangesParameter, "Frequency of changes");
    for (int stage = 0; stage < numStages; ++stage)
        names.emplace_back (firstStagePitchParameter + stage, "Step " + juce::String (stage + 1) + " pitch");
    return names;
}

void TuringMachineMidiModule::setParameter (int index, float value, bool rangeFlag)
{
    // A value that is no number would reach integer conversions below.
    if (! std::isfinite (value))
        return;

    // Notifies, so not under the lock.
    if (index >= firstStagePitchParameter && index < firstStagePitchParameter + numStages)
    {
        // Stage pitches take the raw, unclamped value, and setStagePitch takes the lock itself.
        setStagePitch (index - firstStagePitchParameter, value, rangeFlag);
        return;
    }

    // The settings below use x clamped to 0..1. The generator's parameters and branching
    // probability get the raw value instead.
    const auto x = juce::jlimit (0.0f, 1.0f, value);
    // The range ends reach 12 with the range flag and 24 without it.
    const auto m = rangeFlag ? 12 : 24;

    const juce::ScopedLock sl (lock);
    if (setGeneratorParameter (index, value))
        return;

    switch (index)
    {
        case branchingProbabilityParameter: addingSettings.addingModeProbability = value; break;
        // Top runs 0..m. x 0.5 with m 24 gives 12.5, truncated to 12. setRange ignores a top below
        // the bottom.
        case rangeTopParameter: setRange (rangeBottom, (std::int32_t) ((float) m * x + 0.5f)); break;
        // Bottom runs -m..0. x 0.5 with m 24 gives 12 - 24 = -12.
        case rangeBottomParameter: setRange ((std::int32_t) ((float) m * x + 0.5f) - m, rangeTop); break;
        // Scaled by the current length: length 8 and x 0.5 give 4.5, truncated to 4.
        case numberOfChangesParameter: numberOfChanges = (std::int32_t) ((float) sequenceLength * x + 0.5f); break;
        // Gives 1..8 passes: x 0 gives 1 and x 1 gives 8.
        case frequencyOfChangesParameter: frequencyOfChanges = (std::int32_t) (7.0f * x + 0.5f) + 1; break;
        case sequenceLengthParameter:
        {
            // In single precision, halves rounding to even: 0.5 gives 8.5, which becomes 8.
            setSequenceLength ((int) std::nearbyint (15.0f * x + 1.0f));
            break;
        }
        default: break;
    }
}

std::unique_ptr<MidiModule> TuringMachineMidiModule::clone()
{
    // Each branch starts from a freshly morphed sequence.
    morphStages();

    // The copy's constructor draws its own random values, which the loaders overwrite. The copy
    // gets no change callback.
    auto copy = std::make_unique<TuringMachineMidiModule> (context, nullptr);
    const auto block = serialiseModuleData();
    // This runs first, while every stage of the fresh copy is still unlocked, so all values and
    // the pass counter arrive. loadModuleData then brings the lock flags and settings.
    copy->loadSequencePosition (block);
    copy->loadModuleData (block);

    const juce::ScopedLock sl (copy->lock);
    // Resetting counts a pass, so the copy may morph again at once. The playback fields are set
    // under the copy's lock.
    copy->resetPositions();
    copy->firstTriggerPending = true;
    copy->clockPosition = 0.0;
    copy->stepCount = 0;
    copy->atStepStart = true;
    return copy;
}
