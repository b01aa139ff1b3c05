#pragma once

#include "sequencer/LittleEndianReader.h"
#include "link/OstrelMessage.h"

#include <optional>

// The binary form of a message: the int32 type, then that type's body, little-endian.
juce::MemoryBlock writeOstrelMessage (const OstrelMessage& message);

// The message a payload holds, or nothing when it is refused: fewer than 4 bytes, a type outside
// 0..11, an update address outside 0..4, a block or count past the end of the data, or MIDI bytes
// that do not form whole events. Out-of-range values that the form maps are not errors.
std::optional<OstrelMessage> readOstrelMessage (const juce::MemoryBlock& payload);

// The bodies of types 0 and 2, read from just after the type; false when the body is refused.
bool readModulatorUpdate (LittleEndianReader& reader, OstrelMessage& message);
bool readModulatorSync (LittleEndianReader& reader, OstrelMessage& message);
