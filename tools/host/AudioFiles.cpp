#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

namespace velmarin::host
{

bool readAudioFile (const std::string& path, AudioData& result, std::string& error)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));

    if (! file.existsAsFile())
    {
        error = "input file not found: " + path;
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "not a readable WAV or AIFF file: " + path;
        return false;
    }

    const auto channels = static_cast<int> (reader->numChannels);
    const auto frames = reader->lengthInSamples;

    if (channels < 1 || frames < 0 || frames > (int64_t) std::numeric_limits<int>::max())
    {
        error = "unsupported audio layout in " + path;
        return false;
    }

    juce::AudioBuffer<float> buffer (channels, static_cast<int> (frames));

    if (! reader->read (&buffer, 0, static_cast<int> (frames), 0, true, true))
    {
        error = "could not read the samples of " + path;
        return false;
    }

    result.sampleRate = reader->sampleRate;
    result.channels.assign (static_cast<size_t> (channels), {});

    for (int c = 0; c < channels; ++c)
        result.channels[static_cast<size_t> (c)].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + frames);

    return true;
}

bool writeWavFile (const std::string& path, const AudioData& audio, int bitsPerSample, std::string& error)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        error = "bits per sample must be 16, 24 or 32";
        return false;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    const auto parent = file.getParentDirectory();

    if (! parent.isDirectory() && ! parent.createDirectory())
    {
        error = "cannot create the folder " + parent.getFullPathName().toStdString();
        return false;
    }

    // Written beside the target and moved over it, so a failed render never
    // leaves half a file behind under the requested name.
    const juce::TemporaryFile temporary (file);
    std::unique_ptr<juce::FileOutputStream> stream (temporary.getFile().createOutputStream());

    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot write " + path;
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), audio.sampleRate,
                                                                          static_cast<unsigned int> (audio.getNumChannels()),
                                                                          bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file with these settings";
        return false;
    }

    stream.release();   // the writer owns it now

    std::vector<const float*> pointers;

    for (const auto& channel : audio.channels)
        pointers.push_back (channel.data());

    if (! writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()), static_cast<int> (audio.getNumFrames())))
    {
        error = "writing " + path + " failed";
        return false;
    }

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + path;
        return false;
    }

    return true;
}

AudioData resample (const AudioData& audio, double newSampleRate)
{
    if (newSampleRate <= 0.0 || audio.sampleRate == newSampleRate || audio.getNumFrames() == 0)
    {
        auto copy = audio;
        copy.sampleRate = newSampleRate > 0.0 ? newSampleRate : audio.sampleRate;
        return copy;
    }

    const auto ratio = audio.sampleRate / newSampleRate;   // input samples per output sample
    const auto outFrames = static_cast<size_t> (static_cast<double> (audio.getNumFrames()) / ratio);

    AudioData result;
    result.sampleRate = newSampleRate;

    for (const auto& channel : audio.channels)
    {
        // Padding lets the interpolator read past the end without leaving the buffer.
        std::vector<float> padded (channel);
        padded.resize (channel.size() + 8, 0.0f);

        std::vector<float> out (outFrames, 0.0f);
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, padded.data(), out.data(), static_cast<int> (outFrames),
                              static_cast<int> (padded.size()), 0);
        result.channels.push_back (std::move (out));
    }

    return result;
}

} // namespace velmarin::host
