#pragma once

#include "sequencer/LittleEndianReader.h"
#include "sequencer/ModulatorProgression.h"

#include <juce_core/juce_core.h>

// The 47-byte binary form of a progression: type, synced, division, seconds, the seven lane
// channels, the two reserved flags.
constexpr int modulatorProgressionSize = 47;

void writeModulatorProgression (juce::OutputStream& out, const ModulatorProgression& progression);

// Always takes the whole 47 bytes (fewer when the data ends). A type outside 0..3, a division
// outside 0..22 or seconds that are no number give the default progression; otherwise seconds
// are clamped to 0..60 (infinities too) and a lane channel outside 0..16 becomes 0.
ModulatorProgression readModulatorProgression (juce::InputStream& in);
ModulatorProgression readModulatorProgression (LittleEndianReader& reader);
