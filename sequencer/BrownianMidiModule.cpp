/*
 * Keeps one walker per lane, moves it on advanceLane through brownianStep and reports its position
 * as semitones through getLaneValue. The settings (probability, step sizes, range, bound mode)
 * come from setParameter under the lock or from loadModuleData. The walk (positions, homing flags,
 * lane 0's history and step count) comes back only through loadSequencePosition.
 * serialiseModuleData writes both as one fixed-size little-endian record, and each loader skips
 * the other's fields by that same layout, so the three must change together.
 */
#include "sequencer/BrownianMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/SaturatedInt32.h"
#include "sequencer/SequencerRandom.h"

#include <cmath>

namespace
{
constexpr int reservedBytes = 5;
// Byte offset of the positions in the record: the 8-byte probability plus the two 4-byte step
// sizes.
constexpr int positionsOffset = 16;

// Parameter indices after the generator's 0..2.
constexpr int probabilityParameter = 3;
constexpr int stepUpParameter = 4;
constexpr int stepDownParameter = 5;
constexpr int rangeTopParameter = 6;
constexpr int rangeBottomParameter = 7;

// int(6x + 0.5) + 1 in single precision, 1..7.
std::int32_t stepOfParameter (float x) noexcept
{
    // Rounds 6x to the nearest integer and adds one: x = 0 gives 1, x = 0.5 gives int(3.5) + 1 =
    // 4, x = 1 gives int(6.5) + 1 = 7.
    return juce::jlimit (1, 7, (int) (6.0f * x + 0.5f) + 1);
}
} // namespace

BrownianMidiModule::BrownianMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    writeModuleState();
}

bool BrownianMidiModule::isProgressionTypeSupported (int type)
{
    return isWalkingProgressionTypeSupported (type);
}

std::vector<int> BrownianMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY };
}

void BrownianMidiModule::setSequencerMode (int mode, bool dontNotify)
{
    if (mode == MODIFY)
    {
        const juce::ScopedLock sl (lock);
        modifyModeTransposeType = 0;
    }
    MidiModule::setSequencerMode (mode, dontNotify);
}

void BrownianMidiModule::setTransposeType (int type, bool dontNotify)
{
    MidiModule::setTransposeType (sequencerMode == MODIFY ? 0 : type, dontNotify);
}

double BrownianMidiModule::semitonesOfPosition (std::int32_t position) const noexcept
{
    const auto p = (juce::int64) position;
    // Rounds towards minus infinity where plain integer division rounds towards zero. For p = -1
    // this gives (-7) / 7 = -1 and degree 6, so -12 + 10.5 = -1.5 semitones. For p = 9 it gives
    // octave 1 and degree 2, so 15.5.
    const auto octave = (p >= 0 ? p : p - 6) / 7; // floor(p / 7)
    const auto degree = p - 7 * octave;            // 0..6, also for negative p
    return 12.0 * (double) octave + degreeTable[(size_t) degree];
}

double BrownianMidiModule::getLaneValue (int lane)
{
    // The value is already in semitones. The setters keep the type at 0 in MODIFY mode, so this
    // writes only after a loaded state said otherwise: the audio thread asks for lane values while
    // the message thread may be reading the settings for a notice.
    if (sequencerMode == MODIFY && modifyModeTransposeType != 0)
        modifyModeTransposeType = 0;

    if (lane < 0 || lane >= numLanes)
        return 0.0;
    return semitonesOfPosition (positions[(size_t) lane]);
}

void BrownianMidiModule::brownianStep (int lane) noexcept
{
    if (lane < 0 || lane >= numLanes)
        return;

    auto& position = positions[(size_t) lane];
    auto& isHoming = homing[(size_t) lane];
    const auto a = (juce::int64) position;
    const auto bottom = (juce::int64) rangeBottom;
    const auto top = (juce::int64) rangeTop;
    // Strictly inside, so a walker standing on a bound counts as outside, and so does one left
    // outside after the bounds moved.
    const auto wasInside = bottom < a && a < top;

    juce::int64 next = 0;
    // A homing walker ignores the draw and steps towards zero: down from above zero, up from zero
    // or below. It stops homing once the step reaches or crosses zero.
    if (isHoming)
    {
        if (a > 0)
        {
            next = a - stepDown;
            isHoming = next > 0;
        }
        else
        {
            next = a + stepUp;
            isHoming = next < 0;
        }
    }
    else
    {
        next = sequencerRandom().nextDouble() > downProbability ? a + stepUp : a - stepDown;
    }

    if (wasInside)
    {
        // From inside, a step can at most land on a bound, so leaving takes one more step from
        // that bound. With the defaults, 5 stepping up by 4 gives 9, which is clamped to 7. From
        // 7, the next step up gives 11: backToZero makes that 0, and reflect makes it 7 - 1 = 6
        // with homing set. A walker already outside whose step stays outside is brought back the
        // same way.
        next = juce::jlimit (bottom, top, next);
    }
    else if (next < bottom || next > top)
    {
        if (boundMode == backToZero)
        {
            next = 0;
        }
        else if (boundMode == reflect)
        {
            next = next < bottom ? bottom + stepUp : top - stepDown;
            isHoming = true;
        }
    }

    // The 64-bit sum can pass the int32 range only with extreme received steps or bounds;
    // saturating pins it at the limit instead of wrapping.
    position = saturatedInt32 (next);

    if (lane == 0)
    {
        std::copy (laneZeroHistory.begin() + 1, laneZeroHistory.end(), laneZeroHistory.begin());
        laneZeroHistory.back() = position;
        // Saturates: a count received in a block may stand at the end of the int32 range.
        laneZeroStepCount = saturatedInt32 ((juce::int64) laneZeroStepCount + 1);
    }
}

void BrownianMidiModule::resetPositions()
{
    // Counts as a lane 0 step and records 0 as the newest history entry; the older entries stay.
    positions.fill (0);
    laneZeroStepCount = saturatedInt32 ((juce::int64) laneZeroStepCount + 1);
    laneZeroHistory.back() = 0;
}

juce::MemoryBlock BrownianMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    writer.writeFloat64 (downProbability);
    writer.writeInt32 (stepUp);
    writer.writeInt32 (stepDown);
    for (const auto position : positions)
        writer.writeInt32 (position);
    writer.writeInt32 (rangeTop);
    writer.writeInt32 (rangeBottom);
    for (const auto entry : laneZeroHistory)
        writer.writeInt32 (entry);
    writer.writeInt32 (laneZeroStepCount);
    writer.writeInt32 (boundMode);
    for (const auto flag : homing)
        writer.writeBool (flag);
    for (int i = 0; i < reservedBytes; ++i)
        writer.writeUInt8 (0);
    for (const auto semitones : degreeTable)
        writer.writeFloat64 (semitones);

    return stream.getMemoryBlock();
}

void BrownianMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // A record of any other size is ignored whole, leaving every field as it was.
    if (data.getSize() != dataSize)
        return;

    // The settings only: the walk belongs to loadSequencePosition, and the table is constant.
    LittleEndianReader reader (data);
    downProbability = reader.readFloat64();
    stepUp = reader.readInt32();
    stepDown = reader.readInt32();
    reader.skip (sizeof (std::int32_t) * numLanes);
    rangeTop = reader.readInt32();
    rangeBottom = reader.readInt32();
    reader.skip (sizeof (std::int32_t) * (historySize + 1));
    boundMode = reader.readInt32();
}

void BrownianMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    reader.skip (positionsOffset);
    for (auto& position : positions)
        position = reader.readInt32();
    reader.skip (2 * sizeof (std::int32_t));
    for (auto& entry : laneZeroHistory)
        entry = reader.readInt32();
    laneZeroStepCount = reader.readInt32();
    reader.skip (sizeof (std::int32_t));
    for (auto& flag : homing)
        flag = reader.readBool();
}

std::vector<std::pair<int, juce::String>> BrownianMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);

    names.emplace_back (probabilityParameter, "Probability");
    names.emplace_back (stepUpParameter, "Step up");
    names.emplace_back (stepDownParameter, "Step down");
    names.emplace_back (rangeTopParameter, "Range top");
    names.emplace_back (rangeBottomParameter, "Range bottom");
    return names;
}

void BrownianMidiModule::setParameter (int index, float value, bool rangeFlag)
{
    if (! std::isfinite (value))
        return;

    // Only this module's parameters use the clamped x; the generator's parameters receive the raw
    // value.
    const auto x = juce::jlimit (0.0f, 1.0f, value);
    const auto m = rangeFlag ? 7 : 15;

    const juce::ScopedLock sl (lock);
    if (setGeneratorParameter (index, value))
        return;

    switch (index)
    {
        case probabilityParameter: downProbability = x; break;
        case stepUpParameter: stepUp = stepOfParameter (x); break;
        case stepDownParameter: stepDown = stepOfParameter (x); break;
        case rangeTopParameter:
        {
            // Rounds m x to the nearest degree, so m = 7 and x = 0.5 give int(4.0) = 4. A top
            // below the current bottom is ignored, so this setter cannot invert the range.
            const auto top = (std::int32_t) ((float) m * x + 0.5f);
            if (top >= rangeBottom)
                rangeTop = juce::jmax (top, 0);
            break;
        }
        case rangeBottomParameter:
        {
            // Maps x onto -m..0: with m = 7, x = 0 gives -7 and x = 1 gives 0. A bottom above the
            // current top is ignored.
            const auto bottom = (std::int32_t) ((float) m * x + 0.5f) - m;
            if (bottom <= rangeTop)
                rangeBottom = juce::jmin (bottom, 0);
            break;
        }
        default: break;
    }
}

std::unique_ptr<MidiModule> BrownianMidiModule::clone()
{
    auto copy = std::make_unique<BrownianMidiModule> (context, nullptr);
    // Copies the settings only. loadModuleData skips the walk, so the copy's walkers keep the
    // constructor's state.
    copy->loadModuleData (serialiseModuleData());
    return copy;
}
