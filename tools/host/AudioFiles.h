#pragma once

#include "AudioData.h"
#include "AudioStream.h"

#include <memory>
#include <string>

namespace velmarin::host
{

// A WAV or AIFF file read a block at a time (through JUCE's audio formats).
class AudioFileSource final : public AudioSource
{
public:
    // Null, with the reason in error, when the file is missing or not readable audio.
    static std::unique_ptr<AudioFileSource> open (const std::string& path, std::string& error);
    ~AudioFileSource() override;

    double getSampleRate() const override;
    size_t getNumChannels() const override;
    uint64_t getNumFrames() const override;
    bool read (float* const* channels, size_t frames, std::string& error) override;

private:
    struct File;
    explicit AudioFileSource (std::unique_ptr<File>);

    std::unique_ptr<File> file;
    uint64_t position = 0;
};

// Another source brought to another sample rate by JUCE's Lagrange interpolator as it is
// read; the samples are the ones resample() gives for the whole of it.
class ResamplingSource final : public AudioSource
{
public:
    ResamplingSource (std::unique_ptr<AudioSource> source, double newSampleRate);
    ~ResamplingSource() override;

    double getSampleRate() const override { return sampleRate; }
    size_t getNumChannels() const override { return source->getNumChannels(); }
    uint64_t getNumFrames() const override { return frames; }
    bool read (float* const* channels, size_t numFrames, std::string& error) override;

private:
    struct Interpolators;

    std::unique_ptr<AudioSource> source;
    double sampleRate;
    double ratio;                    // source frames per frame
    uint64_t frames;
    uint64_t position = 0;
    std::unique_ptr<Interpolators> interpolators;
};

// A WAV file of 16 or 24 bit integers or 32 bit floats, written a block at a time beside
// its target and moved over it by commit, so that a failed render never leaves half a
// file behind under the requested name.
class WavFileSink final : public AudioSink
{
public:
    // Null, with the reason in error, when the file cannot be made.
    static std::unique_ptr<WavFileSink> create (const std::string& path, double sampleRate, size_t numChannels,
                                                int bitsPerSample, std::string& error);
    ~WavFileSink() override;   // without commit, the partial file goes

    bool write (const float* const* channels, size_t frames, std::string& error) override;
    bool commit (std::string& error);

private:
    struct File;
    WavFileSink (std::unique_ptr<File>, std::string path);

    std::unique_ptr<File> file;
    std::string path;
};

// Reads a whole WAV or AIFF file.
bool readAudioFile (const std::string& path, AudioData& result, std::string& error);

// Writes a whole WAV file of 16 or 24 bit integers or 32 bit floats.
bool writeWavFile (const std::string& path, const AudioData& audio, int bitsPerSample, std::string& error);

// Converts to another sample rate with JUCE's Lagrange interpolator, all at once.
AudioData resample (const AudioData& audio, double newSampleRate);

} // namespace velmarin::host
