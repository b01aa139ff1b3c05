#pragma once

#include "AudioStream.h"

namespace velmarin::host
{

// The built-in input used when no file is given: a short plucked arpeggio
// followed by silence, long enough for the recorded loop to come back a few
// times. Stereo, deterministic, made a block at a time as it is read.
class DemoPhraseSource final : public AudioSource
{
public:
    DemoPhraseSource (double sampleRate, double totalSeconds = 10.0);

    double getSampleRate() const override { return sampleRate; }
    size_t getNumChannels() const override { return 2; }
    uint64_t getNumFrames() const override { return frames; }
    bool read (float* const* channels, size_t numFrames, std::string& error) override;

private:
    double sampleRate;
    uint64_t frames;
    uint64_t position = 0;
};

// The whole phrase at once.
AudioData makeDemoPhrase (double sampleRate, double totalSeconds = 10.0);

} // namespace velmarin::host
