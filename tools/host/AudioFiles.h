#pragma once

#include "AudioData.h"

#include <string>

namespace velmarin::host
{

// Reads a WAV or AIFF file (through JUCE's audio formats).
bool readAudioFile (const std::string& path, AudioData& result, std::string& error);

// Writes a WAV file of 16 or 24 bit integers or 32 bit floats.
bool writeWavFile (const std::string& path, const AudioData& audio, int bitsPerSample, std::string& error);

// Converts to another sample rate with JUCE's Lagrange interpolator.
AudioData resample (const AudioData& audio, double newSampleRate);

} // namespace velmarin::host
