/*
 * Turns an OstrelMessage into a little-endian payload and back: an int32 type, then a body whose
 * fields depend on that type. writeOstrelMessage and readOstrelMessage must keep the same field
 * order for each type, since the body carries no field tags. Reading rejects a payload too short
 * for the type, an unknown type, a modulator address outside 0..4, and any count larger than the
 * bytes left could hold. Out-of-range reverse, playback and playback-sync values do not reject the
 * message; they fall back to defaults.
 */
#include "link/OstrelMessageFormat.h"

#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ModulatorProgressionFormat.h"

namespace
{
// Types 0..11 are accepted; this must grow with OstrelMessage::Type.
constexpr int numMessageTypes = 12;
constexpr std::size_t midiEventHeaderSize = 6; // int32 sample position, uint16 length

void writeMidiBody (LittleEndianWriter& writer, const juce::MidiBuffer& midi)
{
    // The buffer's raw event list, one byte per int32.
    const auto& raw = midi.data;
    // Each raw byte is sent as a whole int32, so a buffer of 9 bytes becomes 4 + 36 = 40 bytes of
    // payload.
    writer.writeInt32 (raw.size());
    for (const auto byte : raw)
        writer.writeInt32 (byte);
}

// Rebuilds the buffer event by event, so that what the consumer walks is always whole.
bool readMidiBody (LittleEndianReader& reader, juce::MidiBuffer& midi)
{
    // A zero or negative count gives an empty buffer and still accepts the message.
    const auto count = reader.readInt32();
    if (count <= 0)
        return true;
    // Each byte takes 4 payload bytes, so with 40 bytes left a count of up to 10 is allowed;
    // larger counts are rejected before anything is allocated.
    if ((std::size_t) count > reader.remaining() / 4)
        return false;

    juce::HeapBlock<std::uint8_t> bytes ((std::size_t) count);
    for (int i = 0; i < count; ++i)
        bytes[i] = (std::uint8_t) (reader.readInt32() & 0xFF);

    LittleEndianReader events (bytes.get(), (std::size_t) count);
    while (events.remaining() > 0)
    {
        // Each event is an int32 sample position and a uint16 length, then that many bytes. For
        // example, 00 00 00 00 03 00 90 3C 64 is one 3-byte event at sample 0. A header cut short
        // rejects the whole message.
        if (events.remaining() < midiEventHeaderSize)
            return false;

        const auto samplePosition = events.readInt32();
        const auto length = (std::size_t) events.readUInt16();
        if (length > events.remaining())
            return false;

        // A zero-length event adds nothing, but its header is still consumed.
        if (length > 0)
            midi.addEvent (bytes.get() + events.getPosition(), (int) length, samplePosition);
        events.skip (length);
    }
    return true;
}

bool readCountedInts (LittleEndianReader& reader, juce::Array<int>& values)
{
    const auto count = reader.readInt32();
    if (count <= 0)
        return true;
    // The same bound as for MIDI, so ensureStorageAllocated never reserves more ints than the
    // payload could carry.
    if ((std::size_t) count > reader.remaining() / 4)
        return false;

    values.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        values.add (reader.readInt32());
    return true;
}
} // namespace

juce::MemoryBlock writeOstrelMessage (const OstrelMessage& message)
{
    juce::MemoryOutputStream stream;
    LittleEndianWriter writer (stream);
    writer.writeInt32 (message.type);

    switch (message.type)
    {
        case OstrelMessage::Type::modulatorUpdate:
            writer.writeInt32 (message.address);
            writer.writeInt32 (message.selector);
            writer.writeInt32 (message.kind);
            // The progression is written straight to the stream at this point, and
            // readModulatorProgression reads it back at the same position.
            writeModulatorProgression (stream, message.progression);
            writer.writeBlock (message.updateData);
            break;

        case OstrelMessage::Type::modulatorSync:
            // All five entries are always written, each as a kind and a block, followed by the
            // looper count.
            for (const auto& entry : message.syncEntries)
            {
                writer.writeInt32 (entry.kind);
                writer.writeBlock (entry.bytes);
            }
            writer.writeInt32 (message.syncLooperCount);
            break;

        case OstrelMessage::Type::midi:
            writeMidiBody (writer, message.midi);
            break;

        case OstrelMessage::Type::reverse:
            for (const auto mode : message.reverse.modes)
                writer.writeInt32 (mode);
            break;

        case OstrelMessage::Type::slideTime:
            writer.writeBool (message.slideFlag);
            writer.writeFloat64 (message.slideTime);
            break;

        case OstrelMessage::Type::quantizedPitches:
            writer.writeBool (message.pitchesFlag);
            // The count comes before the values, which is the layout readCountedInts expects.
            writer.writeInt32 (message.pitches.size());
            for (const auto pitch : message.pitches)
                writer.writeInt32 (pitch);
            break;

        case OstrelMessage::Type::playback:
            writer.writeInt32 (message.playback);
            break;

        case OstrelMessage::Type::playbackSync:
            writer.writeInt32 (message.playbackSync);
            break;

        case OstrelMessage::Type::state:
            writer.writeString (message.stateXml);
            break;

        case OstrelMessage::Type::loadPreset:
            writer.writeString (message.presetName);
            writer.writeString (message.presetXml);
            break;

        // A type outside 0..11 also gets no body here; the reader then rejects it by type.
        default: // modulatorSyncRequest, stateRequest: no body
            break;
    }

    return stream.getMemoryBlock();
}

bool readModulatorUpdate (LittleEndianReader& reader, OstrelMessage& message)
{
    message.address = reader.readInt32();
    // Addresses outside 0..4 reject the message before any other field is read.
    if (message.address < 0 || message.address > 4)
        return false;

    message.selector = reader.readInt32();
    message.kind = reader.readInt32();
    message.progression = readModulatorProgression (reader);
    return reader.readBlock (message.updateData);
}

bool readModulatorSync (LittleEndianReader& reader, OstrelMessage& message)
{
    // The first block that fails to read rejects the message, and the later entries keep their
    // defaults.
    for (auto& entry : message.syncEntries)
    {
        entry.kind = reader.readInt32();
        if (! reader.readBlock (entry.bytes))
            return false;
    }
    message.syncLooperCount = reader.readInt32();
    return true;
}

std::optional<OstrelMessage> readOstrelMessage (const juce::MemoryBlock& payload)
{
    // Fewer than 4 bytes cannot hold the type.
    if (payload.getSize() < 4)
        return std::nullopt;

    LittleEndianReader reader (payload);
    OstrelMessage message;
    message.type = reader.readInt32();
    if (message.type < 0 || message.type >= numMessageTypes)
        return std::nullopt;

    bool accepted = true;
    switch (message.type)
    {
        case OstrelMessage::Type::modulatorUpdate:
            accepted = readModulatorUpdate (reader, message);
            break;

        case OstrelMessage::Type::modulatorSync:
            accepted = readModulatorSync (reader, message);
            break;

        case OstrelMessage::Type::midi:
            accepted = readMidiBody (reader, message.midi);
            break;

        case OstrelMessage::Type::reverse:
            // The first mode outside 0..2 ends the reading; it and every later slot stay 0.
            for (auto& mode : message.reverse.modes)
            {
                const auto value = reader.readInt32();
                if (value < 0 || value > 2)
                    break;
                mode = value;
            }
            break;

        case OstrelMessage::Type::slideTime:
            message.slideFlag = reader.readBool();
            message.slideTime = reader.readFloat64();
            break;

        case OstrelMessage::Type::quantizedPitches:
            message.pitchesFlag = reader.readBool();
            accepted = readCountedInts (reader, message.pitches);
            break;

        case OstrelMessage::Type::playback:
        {
            const auto value = reader.readInt32();
            // An unknown status such as 7 becomes start rather than rejecting the message.
            message.playback = (value >= 0 && value <= 2) ? (OstrelMessage::PlaybackMessage::PlaybackStatus) value
                                                          : OstrelMessage::PlaybackMessage::start;
            break;
        }

        case OstrelMessage::Type::playbackSync:
        {
            const auto value = reader.readInt32();
            // An unknown value falls back to followHostAndResetOnStop, the member's default.
            message.playbackSync = (value >= 0 && value <= 2)
                                       ? (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType) value
                                       : OstrelMessage::PlaybackSyncMessage::followHostAndResetOnStop;
            break;
        }

        case OstrelMessage::Type::state:
            message.stateXml = reader.readString();
            break;

        case OstrelMessage::Type::loadPreset:
            message.presetName = reader.readString();
            message.presetXml = reader.readString();
            break;

        default: // modulatorSyncRequest, stateRequest: nothing more
            break;
    }

    // Any bytes left after the body are not checked; only a failed body read rejects the message.
    if (! accepted)
        return std::nullopt;
    return message;
}
