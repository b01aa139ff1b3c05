/*
 * Implements the fixed-offset module: one int32 pitch offset per lane, changed only by
 * setParameter and loadModuleData. It reports only the static progression and GENERATE mode.
 * getLaneValue reads the offsets directly, and the 28-byte data block holds them in lane order.
 */
#include "sequencer/PitchShifterMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ModulePitchScaling.h"

#include <cmath>

PitchShifterMidiModule::PitchShifterMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionStatic)
{
    writeModuleState();
}

bool PitchShifterMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionStatic;
}

std::vector<int> PitchShifterMidiModule::getSupportedSequencerModes()
{
    return { GENERATE };
}

double PitchShifterMidiModule::getLaneValue (int lane)
{
    // An out-of-range lane reads as 0.0.
    if (lane < 0 || lane >= numLanes)
        return 0.0;
    return (double) pitchOffsets[(size_t) lane];
}

juce::MemoryBlock PitchShifterMidiModule::serialiseModuleData()
{
    // The stream is pre-sized to the 28 data bytes; each offset is written little-endian, lane 0
    // first.
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    for (const auto offset : pitchOffsets)
        writer.writeInt32 (offset);
    return stream.getMemoryBlock();
}

void PitchShifterMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // Any size other than 28 bytes leaves every offset unchanged, so a partial read never happens.
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    for (auto& offset : pitchOffsets)
        offset = reader.readInt32();
}

std::vector<std::pair<int, juce::String>> PitchShifterMidiModule::getParameterNames (bool)
{
    std::vector<std::pair<int, juce::String>> names;
    for (int lane = 0; lane < numLanes; ++lane)
        names.emplace_back (lane, "Pitch " + juce::String (lane + 1));
    return names;
}

void PitchShifterMidiModule::setParameter (int index, float value, bool rangeFlag)
{
    // A bad index or a NaN or infinite value is ignored; otherwise the value is scaled by
    // scaledPitchParameter and stored under the module's lock.
    if (index < 0 || index >= numLanes || ! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    pitchOffsets[(size_t) index] = scaledPitchParameter (value, rangeFlag);
}

std::unique_ptr<MidiModule> PitchShifterMidiModule::clone()
{
    return std::make_unique<PitchShifterMidiModule> (context, nullptr);
}
