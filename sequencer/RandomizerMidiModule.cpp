/*
 * Chooses, for each lane, one of eight weighted pitch entries. setProbability keeps the weights
 * summing to 1 by rescaling the other entries. advanceLane draws a uniform number from
 * sequencerRandom, and chooseEntry walks the running sum to find the entry. getLaneValue and the
 * gate and velocity multipliers then read the chosen entry. The settings and the lane choices
 * share one 352-byte layout: loadModuleData reads the entries, and loadSequencePosition reads only
 * the choices.
 */
#include "sequencer/RandomizerMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ModulePitchScaling.h"
#include "sequencer/SequencerRandom.h"

#include <cmath>

namespace
{
// The padding places each double at an offset within the record that is a multiple of 8.
constexpr int entryReservedAfterPitch = 4;
constexpr int entryReservedAfterFlag = 7;
constexpr int blockReservedBytes = 4;
// 4 pitch + 4 reserved + 8 probability + 1 flag + 7 reserved + 8 gate + 8 velocity = 40 bytes.
constexpr int entrySize = 40;

// Parameter indices: pitches at the odd indices 3..17, probabilities at the even ones 4..18.
constexpr int firstEntryParameter = 3;
// 3 + 2 * 8 - 1 = 18, the probability parameter of entry 7.
constexpr int lastEntryParameter = firstEntryParameter + 2 * RandomizerMidiModule::numEntries - 1;

bool isEntry (int entry) noexcept { return entry >= 0 && entry < RandomizerMidiModule::numEntries; }
} // namespace

RandomizerMidiModule::RandomizerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    entries[0].on = true;
    entries[1].pitch = 12;
    // Entry 0 takes everything, then hands half of it to entry 1.
    setProbability (0, 1.0);
    setProbability (1, 0.5);
    writeModuleState();
}

double RandomizerMidiModule::getGateMultiplier()
{
    // Only lane 0's choice sets the multipliers; a choice outside 0..7 gives the neutral 1.0.
    const auto choice = choices[0];
    return isEntry (choice) ? entries[(size_t) choice].gateMultiplier : 1.0;
}

double RandomizerMidiModule::getVelocityMultiplier()
{
    const auto choice = choices[0];
    return isEntry (choice) ? entries[(size_t) choice].velocityMultiplier : 1.0;
}

bool RandomizerMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionPerLoopCycle || type == progressionClocked || type == progressionNoteTriggered;
}

std::vector<int> RandomizerMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY };
}

void RandomizerMidiModule::setStepEnabled (int entry, bool on)
{
    if (! isEntry (entry))
        return;

    const juce::ScopedLock sl (lock);
    entries[(size_t) entry].on = on;
}

double RandomizerMidiModule::getLaneValue (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;

    const auto choice = choices[(size_t) lane];
    // A choice outside 0..7 reads as pitch 0.
    return isEntry (choice) ? (double) entries[(size_t) choice].pitch : 0.0;
}

std::int32_t RandomizerMidiModule::chooseEntry (const std::array<Entry, numEntries>& entries, double u, std::int32_t current) noexcept
{
    // With probabilities 0.5 and 0.5: u = 0.3 picks entry 0 (0.5 > 0.3), and u = 0.7 picks entry 1
    // (1.0 > 0.7). If the sum never exceeds u, for example when every weight is 0, the lane keeps
    // its current choice.
    auto runningSum = 0.0;
    for (int entry = 0; entry < numEntries; ++entry)
    {
        runningSum += entries[(size_t) entry].probability;
        if (runningSum > u)
            return entry;
    }
    return current;
}

void RandomizerMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return;

    auto& choice = choices[(size_t) lane];
    // The current choice is passed in, so a draw that matches no entry leaves the lane where it
    // was.
    choice = chooseEntry (entries, sequencerRandom().nextDouble(), choice);
}

void RandomizerMidiModule::setProbability (int i, double x)
{
    // Written so that a value that is no number fails too.
    if (! isEntry (i) || ! (x >= 0.0 && x <= 1.0))
        return;

    const auto a = entries[(size_t) i].probability;
    // Raising or lowering other entries requires 1 - a > 0. An entry already at 1 leaves the
    // others at 0, so lowering it would leave weight that no entry receives.
    if (juce::approximatelyEqual (x, a) || (juce::approximatelyEqual (a, 1.0) && x < a))
        return;

    // Example: with a = 0.5 and x = 0.8, factor = 0.2 / 0.5 = 0.4, so the others' total of 0.5
    // becomes 0.2 and the sum stays 1.
    const auto factor = juce::approximatelyEqual (1.0 - a, 0.0) ? 0.0 : (1.0 - x) / (1.0 - a);
    for (int entry = 0; entry < numEntries; ++entry)
        entries[(size_t) entry].probability = entry == i ? x : entries[(size_t) entry].probability * factor;
}

juce::MemoryBlock RandomizerMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    for (const auto& entry : entries)
    {
        writer.writeInt32 (entry.pitch);
        for (int i = 0; i < entryReservedAfterPitch; ++i)
            writer.writeUInt8 (0);
        writer.writeFloat64 (entry.probability);
        writer.writeBool (entry.on);
        for (int i = 0; i < entryReservedAfterFlag; ++i)
            writer.writeUInt8 (0);
        writer.writeFloat64 (entry.gateMultiplier);
        writer.writeFloat64 (entry.velocityMultiplier);
    }

    // The choices follow the 320 bytes of entries, and 4 zero bytes end the block.
    for (const auto choice : choices)
        writer.writeInt32 (choice);
    for (int i = 0; i < blockReservedBytes; ++i)
        writer.writeUInt8 (0);

    return stream.getMemoryBlock();
}

void RandomizerMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // A block of the wrong size is ignored entirely. The probabilities are taken as stored, and
    // the choices are left to loadSequencePosition.
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    for (auto& entry : entries)
    {
        entry.pitch = reader.readInt32();
        reader.skip (entryReservedAfterPitch);
        entry.probability = reader.readFloat64();
        entry.on = reader.readBool();
        reader.skip (entryReservedAfterFlag);
        entry.gateMultiplier = reader.readFloat64();
        entry.velocityMultiplier = reader.readFloat64();
    }
}

void RandomizerMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    // The skip jumps the 320 bytes of entries to reach the choices.
    reader.skip ((size_t) numEntries * entrySize);
    for (auto& choice : choices)
    {
        // A choice that names no entry would index past the eight: the lane keeps its own.
        const auto loaded = reader.readInt32();
        if (isEntry (loaded))
            choice = loaded;
    }
}

std::vector<std::pair<int, juce::String>> RandomizerMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);

    for (int entry = 0; entry < numEntries; ++entry)
    {
        const auto step = "Step " + juce::String (entry + 1);
        names.emplace_back (firstEntryParameter + 2 * entry, step + " pitch");
        names.emplace_back (firstEntryParameter + 2 * entry + 1, step + " probability");
    }
    return names;
}

void RandomizerMidiModule::setParameter (int index, float value, bool rangeFlag)
{
    // NaN and infinities are turned away before scaledPitchParameter and setProbability see them.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    // setGeneratorParameter gets the first claim on every index, and only unclaimed indices reach
    // the entries.
    if (setGeneratorParameter (index, value))
        return;
    if (index >= firstEntryParameter && index <= lastEntryParameter)
    {
        // Index 3 is entry 0's pitch, index 4 is entry 0's probability, and index 18 is entry 7's
        // probability.
        const auto entry = (index - firstEntryParameter) / 2;
        if ((index - firstEntryParameter) % 2 == 0)
            entries[(size_t) entry].pitch = scaledPitchParameter (value, rangeFlag);
        else
            setProbability (entry, value);
    }
}

std::unique_ptr<MidiModule> RandomizerMidiModule::clone()
{
    // The copy starts in the constructor's default state and has no change callback.
    return std::make_unique<RandomizerMidiModule> (context, nullptr);
}
