#pragma once

#include "AudioData.h"

#include <cstdint>
#include <string>

namespace velmarin::host
{

// Audio read front to back a block at a time, so that nothing has to hold all of it.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    virtual double getSampleRate() const = 0;
    virtual size_t getNumChannels() const = 0;
    virtual uint64_t getNumFrames() const = 0;

    // Fills the next `frames` frames of every channel; frames past the end are silence.
    // False, with the reason in error, when the audio cannot be read.
    virtual bool read (float* const* channels, size_t frames, std::string& error) = 0;

    double getSeconds() const { return getSampleRate() > 0.0 ? static_cast<double> (getNumFrames()) / getSampleRate() : 0.0; }
};

// Audio written front to back a block at a time.
class AudioSink
{
public:
    virtual ~AudioSink() = default;

    // False, with the reason in error, when the audio cannot be written.
    virtual bool write (const float* const* channels, size_t frames, std::string& error) = 0;
};

class MemorySource final : public AudioSource
{
public:
    explicit MemorySource (const AudioData& audioToRead) : audio (audioToRead) {}

    double getSampleRate() const override { return audio.sampleRate; }
    size_t getNumChannels() const override { return audio.getNumChannels(); }
    uint64_t getNumFrames() const override { return audio.getNumFrames(); }
    bool read (float* const* channels, size_t frames, std::string& error) override;

private:
    const AudioData& audio;
    uint64_t position = 0;
};

class MemorySink final : public AudioSink
{
public:
    MemorySink (double sampleRate, size_t numChannels);

    bool write (const float* const* channels, size_t frames, std::string& error) override;
    AudioData take() { return std::move (audio); }

private:
    AudioData audio;
};

} // namespace velmarin::host
