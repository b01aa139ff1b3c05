/*
 * Each constant names one parameter, and its value is the key under which that parameter is stored
 * in saved state and preset files. Changing a value therefore changes the stored key, and a
 * document saved under the old key would no longer find that parameter.
 */
#pragma once

// The parameter ids: shared by the engine, the editor, the state XML, preset files and the link.
namespace ParameterIds
{
// Every value is spelled exactly like its constant, so a key met in state XML reads as the name
// used in the code.
inline constexpr const char* thresholdVolumeDb = "thresholdVolumeDb";
inline constexpr const char* dryVolumePercent = "dryVolumePercent";
inline constexpr const char* wetVolumePercent = "wetVolumePercent";
inline constexpr const char* tempoSynced = "tempoSynced";
inline constexpr const char* looperBufferLengthSeconds = "looperBufferLengthSeconds";
inline constexpr const char* looperBufferLengthSynced = "looperBufferLengthSynced";
// In the layout this parameter is an integer from 1 to 5.
inline constexpr const char* looperBufferNumber = "looperBufferNumber";
inline constexpr const char* slopCoefficient = "slopCoefficient";
inline constexpr const char* decayRateSeconds = "decayRateSeconds";
inline constexpr const char* reversePlayback = "reversePlayback";
inline constexpr const char* semitonePlayback = "semitonePlayback";
inline constexpr const char* quantization = "quantization";
inline constexpr const char* crossfadeWindow = "crossfadeWindow";
inline constexpr const char* randomSkipPercentage = "randomSkipPercentage";
inline constexpr const char* fadeTimeMode = "fadeTimeMode";
inline constexpr const char* fadeTimeSeconds = "fadeTimeSeconds";
inline constexpr const char* fadeTimePercentage = "fadeTimePercentage";
inline constexpr const char* highpassFrequency = "highpassFrequency";
inline constexpr const char* lowpassFrequency = "lowpassFrequency";
inline constexpr const char* transportControl = "transportControl";
inline constexpr const char* macroMode = "macroMode";
inline constexpr const char* macroLooperBufferLengthSeconds = "macroLooperBufferLengthSeconds";
inline constexpr const char* macroLooperBufferLengthSynced = "macroLooperBufferLengthSynced";
inline constexpr const char* macroDecayRateSeconds = "macroDecayRateSeconds";
inline constexpr const char* liveMode = "liveMode";
inline constexpr const char* recordingEnabled = "recordingEnabled";
} // namespace ParameterIds
