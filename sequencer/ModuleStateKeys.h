/*
 * Names the XML tags and setting ids through which a module's state is written and read.
 * writeModuleState and loadModuleState match children by these exact strings, so an id changed
 * here makes a stored child go unrecognised: it is skipped on load and its setting keeps its
 * current value.
 */
#pragma once

// The tag of a module setting and the sixteen keys of the module state, in write order.
namespace ModuleStateKeys
{
inline constexpr const char* moduleTag = "MODULE";
inline constexpr const char* parameterTag = "MODULE_PARAM";

inline constexpr const char* sequencerMode = "saveStateModuleType"; // holds the sequencer mode, not the type
inline constexpr const char* keepOriginalNotes = "saveStateGenerateModeKeepOriginalNotes";
inline constexpr const char* resetOnMidi = "saveStateGenerateModeResetOnMidi";
inline constexpr const char* gateLengthType = "saveStateGenerateModeGateLengthType";
inline constexpr const char* gateRelativeLength = "saveStateGenerateModeGateLengthRelativeLength";
inline constexpr const char* gateSecondsLength = "saveStateGenerateModeGateLengthSecondsLength";
inline constexpr const char* gateSyncedLength = "saveStateGenerateModeGateLengthSyncedLength";
inline constexpr const char* velocity = "saveStateGenerateModeVelocity";
inline constexpr const char* transposeType = "saveStateModifyModeTransposeType";
inline constexpr const char* addingKeepOriginalNote = "saveStateAddingModeKeepOriginalNote";
inline constexpr const char* addingTransposed = "saveStateAddingModeTranposed";
inline constexpr const char* addingPolyphonic = "saveStateAddingModePolyphonic";
inline constexpr const char* addingGated = "saveStateAddingModeGated";
inline constexpr const char* addingProbability = "saveStateAddingModeProbability";
// Its value is the base64 of the 47-byte binary progression rather than separate fields.
inline constexpr const char* progression = "saveStateProgression";
// Its value is the base64 of serialiseModuleData's block, which loading applies first as settings
// and then as sequence position.
inline constexpr const char* moduleData = "saveStateSerializedModuleData";
} // namespace ModuleStateKeys
