/*
 * Sets lane values from incoming note-ons: a note on a lane's channel, or any note when the lane's
 * filter is 0, gives the note number less baseNote. Lane values and baseNote are saved together;
 * loadModuleData takes only baseNote from such a block and loadSequencePosition only the lane
 * values, and each ignores a block of any other size.
 */
#include "sequencer/MidiControllerMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"

MidiControllerMidiModule::MidiControllerMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionNoteTriggered)
{
    writeModuleState();
}

std::array<bool, numLanes> MidiControllerMidiModule::onIncomingNoteOn (const juce::MidiMessage& message)
{
    // isNoteOn (false) leaves out note-ons of velocity 0.
    if (message.isNoteOn (false))
    {
        const auto channel = message.getChannel();
        // May be negative: baseNote 60 and note 55 give -5.
        const auto value = message.getNoteNumber() - baseNote;
        for (int lane = 0; lane < numLanes; ++lane)
        {
            const auto filter = progression.laneChannels[(size_t) lane];
            if (filter == 0 || filter == channel)
                laneValues[(size_t) lane] = value;
        }
    }

    // The lanes are set before the base class's per-lane result is returned.
    return MidiModule::onIncomingNoteOn (message);
}

bool MidiControllerMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionNoteTriggered;
}

std::vector<int> MidiControllerMidiModule::getSupportedSequencerModes()
{
    return { GENERATE };
}

double MidiControllerMidiModule::getLaneValue (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;
    return (double) laneValues[(size_t) lane];
}

juce::MemoryBlock MidiControllerMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);
    for (const auto value : laneValues)
        writer.writeInt32 (value);
    writer.writeInt32 (baseNote);
    return stream.getMemoryBlock();
}

void MidiControllerMidiModule::loadModuleData (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    // The lane values are the playing position, taken by loadSequencePosition.
    LittleEndianReader reader (data);
    reader.skip (numLanes * sizeof (std::int32_t));
    const auto note = reader.readInt32();
    // A base note outside 0..127 leaves the current one.
    if (note >= 0 && note <= 127)
        baseNote = note;
}

void MidiControllerMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    for (auto& value : laneValues)
        value = reader.readInt32();
}

std::unique_ptr<MidiModule> MidiControllerMidiModule::clone()
{
    return std::make_unique<MidiControllerMidiModule> (context, nullptr);
}
