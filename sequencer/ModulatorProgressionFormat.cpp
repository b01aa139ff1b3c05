/*
 * Converts a progression to and from its fixed little-endian binary form. The writer emits the
 * fields in a wire order that differs from the struct's member order, and the reader must consume
 * them in exactly that order. The stream overload copies up to the fixed size into a buffer and
 * hands it to the reader overload, which validates and clamps.
 */
#include "sequencer/ModulatorProgressionFormat.h"

#include "sequencer/LittleEndianWriter.h"

#include <cmath>

void writeModulatorProgression (juce::OutputStream& out, const ModulatorProgression& progression)
{
    LittleEndianWriter writer (out);
    // This is the wire order and must match readModulatorProgression field for field: synced comes
    // before division and seconds, unlike in the struct.
    writer.writeInt32 (progression.type);
    writer.writeBool (progression.synced);
    writer.writeInt32 (progression.division);
    writer.writeFloat64 (progression.seconds);
    // Seven int32 channels make 28 bytes, so the total is 4 + 1 + 4 + 8 + 28 + 1 + 1 = 47.
    for (const auto channel : progression.laneChannels)
        writer.writeInt32 (channel);
    writer.writeBool (progression.reservedFlagA);
    writer.writeBool (progression.reservedFlagB);
}

ModulatorProgression readModulatorProgression (LittleEndianReader& reader)
{
    ModulatorProgression progression;
    progression.type = reader.readInt32();
    progression.synced = reader.readBool();
    progression.division = reader.readInt32();
    progression.seconds = reader.readFloat64();
    for (auto& channel : progression.laneChannels)
        channel = reader.readInt32();
    progression.reservedFlagA = reader.readBool();
    progression.reservedFlagB = reader.readBool();

    // Seconds that are no number would make an undefined step length; infinities clamp like any
    // other value past the ends.
    if (progression.type < 0 || progression.type > 3 || progression.division < 0 || progression.division > 22
        || std::isnan (progression.seconds))
        return ModulatorProgression::defaultProgression();

    // Clamping only happens once validation passes: 75.0 becomes 60.0 and negative infinity
    // becomes 0.0.
    progression.seconds = juce::jlimit (0.0, 60.0, progression.seconds);
    for (auto& channel : progression.laneChannels)
        if (channel < 0 || channel > 16)
            channel = 0;

    return progression;
}

ModulatorProgression readModulatorProgression (juce::InputStream& in)
{
    std::uint8_t bytes[modulatorProgressionSize];
    const auto count = in.read (bytes, modulatorProgressionSize);
    // The reader is limited to the bytes actually read, and jmax keeps a negative count from
    // becoming a huge size.
    LittleEndianReader reader (bytes, (std::size_t) juce::jmax (0, count));
    return readModulatorProgression (reader);
}
