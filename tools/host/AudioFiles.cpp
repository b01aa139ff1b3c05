/*
 * Reads WAV or AIFF files a block at a time through JUCE's format readers, and converts a block
 * stream to another rate with per-channel Lagrange interpolators. WAV files are written into a
 * temporary file beside the target, and only commit moves that file over it. Sources keep their
 * own read position and fill frames past their end with silence, so callers may ask for any number
 * of frames. The whole-file helpers at the end are built on these classes: readAudioFile drains an
 * AudioFileSource, writeWavFile feeds a WavFileSink and commits, and resample interpolates a
 * buffer in one pass. Every failure comes back as false or null with a message in error.
 */
#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velmarin::host
{

namespace
{
// Relative paths are resolved from the current working directory at the moment of the call.
juce::File fileAt (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}
} // namespace

//==============================================================================
struct AudioFileSource::File
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::string path;
    std::vector<float*> channelsAt;   // the channels from where a read goes on
};

AudioFileSource::AudioFileSource (std::unique_ptr<File> opened) : file (std::move (opened)) {}
AudioFileSource::~AudioFileSource() = default;

std::unique_ptr<AudioFileSource> AudioFileSource::open (const std::string& path, std::string& error)
{
    const auto location = fileAt (path);

    if (! location.existsAsFile())
    {
        error = "input file not found: " + path;
        return nullptr;
    }

    // A fresh format manager is made on each open; its basic formats are what make WAV and AIFF
    // readable here.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = std::make_unique<File>();
    // createReaderFor gives null when no registered format recognises the file; that case is
    // reported just below.
    opened->reader.reset (formats.createReaderFor (location));
    opened->path = path;

    if (opened->reader == nullptr)
    {
        error = "not a readable WAV or AIFF file: " + path;
        return nullptr;
    }

    // A file with no channels is rejected, so getNumChannels is at least 1 for every source this
    // returns.
    if (opened->reader->numChannels < 1 || opened->reader->lengthInSamples < 0)
    {
        error = "unsupported audio layout in " + path;
        return nullptr;
    }

    // The pointer array is sized once to the channel count, so read only reassigns its entries.
    opened->channelsAt.resize (opened->reader->numChannels);
    return std::unique_ptr<AudioFileSource> (new AudioFileSource (std::move (opened)));
}

double AudioFileSource::getSampleRate() const { return file->reader->sampleRate; }
size_t AudioFileSource::getNumChannels() const { return file->reader->numChannels; }
uint64_t AudioFileSource::getNumFrames() const { return static_cast<uint64_t> (file->reader->lengthInSamples); }

// Reads min(frames, frames left) in pieces of at most 65536 frames, so each count fits the
// reader's int argument, then zeroes the rest of every channel. The position always advances by
// the full request, even past the end. For example, with 100 frames left, a request for 256 reads
// 100 and zeroes 156, and every later read is all silence.
bool AudioFileSource::read (float* const* channels, size_t frames, std::string& error)
{
    // Clamping the position to the length first keeps the unsigned subtraction from wrapping once
    // earlier reads have passed the end.
    const auto available = static_cast<size_t> (std::min<uint64_t> (frames, getNumFrames() - std::min (position, getNumFrames())));

    for (size_t done = 0; done < available;)
    {
        // This piece starts at offset done in every caller channel, so the pointers are moved on
        // to that offset before each reader call.
        const auto count = std::min<size_t> (available - done, 1 << 16);
        auto& at = file->channelsAt;

        for (size_t c = 0; c < at.size(); ++c)
            at[c] = channels[c] + done;

        if (! file->reader->read (at.data(), static_cast<int> (at.size()), static_cast<juce::int64> (position + done),
                                  static_cast<int> (count)))
        {
            error = "could not read the samples of " + file->path;
            return false;
        }

        done += count;
    }

    // Only the tail from available to frames is zeroed; when the request was fully available, this
    // range is empty.
    for (size_t c = 0; c < getNumChannels(); ++c)
        std::fill (channels[c] + available, channels[c] + frames, 0.0f);

    // Advancing by the request rather than by the frames read keeps this source in step with
    // readers that count whole blocks.
    position += frames;
    return true;
}

//==============================================================================
struct ResamplingSource::Interpolators
{
    // There is one interpolator and one pending buffer per channel, so each channel keeps its own
    // fractional position between reads.
    explicit Interpolators (size_t numChannels)
        : perChannel (numChannels), pending (numChannels), ends (numChannels)
    {
    }

    std::vector<juce::LagrangeInterpolator> perChannel;
    std::vector<std::vector<float>> pending;   // source frames read but not yet taken
    size_t first = 0;                           // of the pending frames, the first not yet taken
    std::vector<float*> ends;                   // where the next source frames go
};

// The frame count uses the same truncating formula as resample(). For example, 44100 frames
// resampled from 44100 to 48000 give a ratio of 0.91875 and 48000 frames.
ResamplingSource::ResamplingSource (std::unique_ptr<AudioSource> sourceToRead, double newSampleRate)
    : source (std::move (sourceToRead)),
      sampleRate (newSampleRate),
      ratio (source->getSampleRate() / newSampleRate),
      frames (static_cast<uint64_t> (static_cast<size_t> (static_cast<double> (source->getNumFrames()) / ratio))),
      interpolators (std::make_unique<Interpolators> (source->getNumChannels()))
{
}

ResamplingSource::~ResamplingSource() = default;

// Produces output in chunks of at most floor(8192 / ratio) frames, clamped to 1..4096; a ratio of
// 0.5 gives 4096 and a ratio of 4 gives 2048. Each chunk makes sure the pending buffer holds
// ceil(chunk * ratio) + 4 source frames, topping it up from the source when it holds fewer. The
// interpolators then consume from that buffer. Frames past the total length come out as silence.
bool ResamplingSource::read (float* const* channels, size_t numFrames, std::string& error)
{
    auto& state = *interpolators;
    const auto numChannels = getNumChannels();

    // Few enough frames at a time that the source frames they need stay a small buffer.
    const auto chunkLimit = static_cast<size_t> (std::clamp (std::floor (8192.0 / ratio), 1.0, 4096.0));

    for (size_t done = 0; done < numFrames;)
    {
        // Once every output frame has been produced, the rest of the request is zeroed, and the
        // position still advances by the whole remainder.
        if (position >= frames)
        {
            for (size_t c = 0; c < numChannels; ++c)
                std::fill (channels[c] + done, channels[c] + numFrames, 0.0f);

            position += numFrames - done;
            break;
        }

        // A chunk is limited by three things: the request still open, the output frames left, and
        // the chunk limit.
        const auto chunk = static_cast<size_t> (std::min<uint64_t> ({ numFrames - done, frames - position, chunkLimit }));

        // The interpolator takes at most one source frame more than the chunk spans; the
        // source reads as silence past its end, as the padding of a whole resample does.
        const auto needed = static_cast<size_t> (std::ceil (static_cast<double> (chunk) * ratio)) + 4;
        // All channels consume identically, so channel 0's unconsumed count stands for every
        // channel; the buffer list is empty only for a source with no channels.
        auto pendingFrames = state.pending.empty() ? 0 : state.pending[0].size() - state.first;

        if (pendingFrames < needed)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                auto& pending = state.pending[c];
                // Dropping the frames already consumed keeps the buffer at about the size of one
                // chunk's needs, however long the stream is.
                pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (state.first));
                pending.resize (needed);
                // The kept frames now sit at the front, and the source writes its new frames right
                // after them.
                state.ends[c] = pending.data() + pendingFrames;
            }

            state.first = 0;

            // Only the shortfall is read from the source. The source returns silence past its end,
            // which pads the tail just as the 8 zero frames do in resample().
            if (! source->read (state.ends.data(), needed - pendingFrames, error))
                return false;

            pendingFrames = needed;
        }

        // All channels run with the same ratio from the same starting point, so each consumes the
        // same count of source frames; the count from the last channel is used for all.
        int used = 0;

        for (size_t c = 0; c < numChannels; ++c)
            used = state.perChannel[c].process (ratio, state.pending[c].data() + state.first, channels[c] + done,
                                                static_cast<int> (chunk), static_cast<int> (pendingFrames), 0);

        // Moving first past the consumed frames makes them the ones erased at the next top-up.
        state.first += static_cast<size_t> (used);
        done += chunk;
        position += chunk;
    }

    return true;
}

//==============================================================================
struct WavFileSink::File
{
    // This file is created beside the target and is only moved over it in commit.
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;   // the writer's
    std::vector<const float*> channelsAt;   // the channels from where a write goes on
};

WavFileSink::WavFileSink (std::unique_ptr<File> made, std::string target) : file (std::move (made)), path (std::move (target)) {}
WavFileSink::~WavFileSink() = default;

// Accepts 16, 24 or 32 bits, creates a missing parent folder, opens a temporary file next to the
// target and wraps it in a JUCE WAV writer. Nothing is created under the target name itself until
// commit.
std::unique_ptr<WavFileSink> WavFileSink::create (const std::string& path, double sampleRate, size_t numChannels,
                                                  int bitsPerSample, std::string& error)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        error = "bits per sample must be 16, 24 or 32";
        return nullptr;
    }

    const auto target = fileAt (path);
    const auto parent = target.getParentDirectory();

    if (! parent.isDirectory() && ! parent.createDirectory())
    {
        error = "cannot create the folder " + parent.getFullPathName().toStdString();
        return nullptr;
    }

    auto made = std::make_unique<File>();
    // A JUCE TemporaryFile built from a target file places the temporary in the same folder, so
    // the later move stays within that folder.
    made->temporary = std::make_unique<juce::TemporaryFile> (target);
    made->channelsAt.resize (numChannels);
    std::unique_ptr<juce::FileOutputStream> stream (made->temporary->getFile().createOutputStream());

    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot write " + path;
        return nullptr;
    }

    juce::WavAudioFormat wav;
    // The writer is given no metadata and a quality option of 0.
    made->writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels),
                                             bitsPerSample, {}, 0));

    if (made->writer == nullptr)
    {
        error = "cannot write a WAV file with these settings";
        return nullptr;
    }

    made->stream = stream.release();   // the writer owns it now
    return std::unique_ptr<WavFileSink> (new WavFileSink (std::move (made), path));
}

// Writes in pieces of at most 2^20 frames, so each count fits the writer's int argument. Once
// commit has run, the writer is gone, and every later write fails with the ended message.
bool WavFileSink::write (const float* const* channels, size_t frames, std::string& error)
{
    if (file->writer == nullptr)
    {
        error = "writing " + path + " has ended";
        return false;
    }

    for (size_t done = 0; done < frames;)
    {
        // The channel count was fixed when the sink was created, so the caller must pass at least
        // that many channel pointers.
        const auto count = std::min<size_t> (frames - done, 1 << 20);
        auto& at = file->channelsAt;

        for (size_t c = 0; c < at.size(); ++c)
            at[c] = channels[c] + done;

        if (! file->writer->writeFromFloatArrays (at.data(), static_cast<int> (at.size()), static_cast<int> (count)))
        {
            error = "writing " + path + " failed";
            return false;
        }

        done += count;
    }

    return true;
}

// Finishes the file and replaces the target with it. A second commit, or any write after it, fails
// because the writer has been released.
bool WavFileSink::commit (std::string& error)
{
    if (file->writer == nullptr)
    {
        error = "writing " + path + " has ended";
        return false;
    }

    // The writer's and the stream's destructors check nothing, so the header and the last
    // buffered samples go out, and are checked, here. A short write (the disk or the file size
    // limit reached) sets no error status: the file is then shorter than what was written to it.
    auto& stream = *file->stream;
    const bool headerWritten = file->writer->flush();
    stream.flush();
    // A file on disk that is shorter than the stream's position means some bytes never arrived,
    // even when the stream reports no failure.
    const bool complete = headerWritten && ! stream.getStatus().failed()
                          && file->temporary->getFile().getSize() >= stream.getPosition();
    // Releasing the writer also deletes the stream it owns, so the stream reference above must not
    // be used after this line.
    file->writer.reset();   // closes the file

    if (! complete)
    {
        // On failure the temporary is removed, which leaves any existing target file untouched.
        file->temporary->deleteTemporaryFile();
        error = "writing " + path + " failed";
        return false;
    }

    // The move replaces the target only after every check above has passed.
    if (! file->temporary->overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + path;
        return false;
    }

    return true;
}

//==============================================================================
bool readAudioFile (const std::string& path, AudioData& result, std::string& error)
{
    // The result is assigned only at the very end, so it is left as it was on every failure path.
    auto source = AudioFileSource::open (path, error);

    if (source == nullptr)
        return false;

    // Files longer than int max frames are rejected here, while the streaming source has no such
    // limit.
    if (source->getNumFrames() > static_cast<uint64_t> (std::numeric_limits<int>::max()))
    {
        error = "unsupported audio layout in " + path;
        return false;
    }

    // The buffer is zero-filled and sized to the whole file, so a single read call fills it.
    auto audio = AudioData::silence (source->getSampleRate(), source->getNumChannels(), static_cast<size_t> (source->getNumFrames()));
    std::vector<float*> channels;

    for (auto& channel : audio.channels)
        channels.push_back (channel.data());

    if (! source->read (channels.data(), audio.getNumFrames(), error))
        return false;

    result = std::move (audio);
    return true;
}

bool writeWavFile (const std::string& path, const AudioData& audio, int bitsPerSample, std::string& error)
{
    auto sink = WavFileSink::create (path, audio.sampleRate, audio.getNumChannels(), bitsPerSample, error);

    if (sink == nullptr)
        return false;

    std::vector<const float*> channels;

    for (const auto& channel : audio.channels)
        channels.push_back (channel.data());

    // Commit runs only after the write succeeds; otherwise the sink is destroyed without it, and
    // the header says that the partial file then goes.
    return sink->write (channels.data(), audio.getNumFrames(), error) && sink->commit (error);
}

AudioData resample (const AudioData& audio, double newSampleRate)
{
    // Non-positive rates, an unchanged rate and empty audio all return a copy. An invalid rate
    // keeps the old one, and empty audio takes the new rate.
    if (newSampleRate <= 0.0 || audio.sampleRate == newSampleRate || audio.getNumFrames() == 0)
    {
        auto copy = audio;
        copy.sampleRate = newSampleRate > 0.0 ? newSampleRate : audio.sampleRate;
        return copy;
    }

    const auto ratio = audio.sampleRate / newSampleRate;   // input samples per output sample
    // The output length is truncated. For example, 1000 frames from 48000 to 44100 give a ratio of
    // about 1.08844 and 918 frames.
    const auto outFrames = static_cast<size_t> (static_cast<double> (audio.getNumFrames()) / ratio);

    AudioData result;
    result.sampleRate = newSampleRate;

    for (const auto& channel : audio.channels)
    {
        // Padding lets the interpolator read past the end without leaving the buffer.
        std::vector<float> padded (channel);
        // Eight zero frames are appended behind every channel before interpolating.
        padded.resize (channel.size() + 8, 0.0f);

        std::vector<float> out (outFrames, 0.0f);
        juce::LagrangeInterpolator interpolator;
        // A fresh interpolator for each channel starts every channel from the same position with
        // no state carried between them.
        interpolator.process (ratio, padded.data(), out.data(), static_cast<int> (outFrames),
                              static_cast<int> (padded.size()), 0);
        result.channels.push_back (std::move (out));
    }

    return result;
}

} // namespace velmarin::host
