/*
 * Synthesises a fixed stereo arpeggio on demand. read fills each requested block frame by frame,
 * summing every note that sounds at the running position, which carries over between reads so that
 * successive calls continue the phrase. Once the position passes the total length, every frame is
 * silence. makeDemoPhrase fills a buffer sized to the whole phrase with a single read.
 */
#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>

namespace velmarin::host
{

namespace
{
struct Note
{
    double start;      // seconds
    double frequency;  // Hz
    float pan;         // 0 left .. 1 right
};

// A major arpeggio, a note every quarter second from 0.5 s on.
constexpr Note notes[] = {
    { 0.50, 220.00, 0.35f },
    { 0.75, 277.18, 0.55f },
    { 1.00, 329.63, 0.45f },
    { 1.25, 440.00, 0.65f },
};

// Each note lasts 0.9 s while notes start 0.25 s apart, so a note is still sounding when each of
// the next three begins.
constexpr double noteSeconds = 0.9;
} // namespace

// The total length is truncated to whole frames, and a negative length counts as 0: 10 s at 48000
// Hz gives 480000 frames.
DemoPhraseSource::DemoPhraseSource (double rate, double totalSeconds)
    : sampleRate (rate),
      frames (static_cast<size_t> (std::max (0.0, totalSeconds) * rate))
{
}

bool DemoPhraseSource::read (float* const* channels, size_t numFrames, std::string&)
{
    const double twoPi = 6.283185307179586;
    const auto length = static_cast<size_t> (noteSeconds * sampleRate);

    for (size_t n = 0; n < numFrames; ++n, ++position)
    {
        // The notes overlap; each adds into the frame in the order they are listed.
        float left = 0.0f;
        float right = 0.0f;

        for (const auto& note : notes)
        {
            // This is the note's first frame: 0.75 s at 48000 Hz is frame 36000.
            const auto first = static_cast<size_t> (note.start * sampleRate);

            // The unsigned subtraction is only reached once position >= first, so it cannot wrap.
            if (position >= frames || position < first || position - first >= length)
                continue;

            const double t = static_cast<double> (position - first) / sampleRate;
            // The amplitude rises linearly to 1 over the first 4 ms, then decays exponentially
            // with a 0.18 s time constant.
            const double attack = std::min (1.0, t / 0.004);
            const double envelope = attack * std::exp (-t / 0.18);
            // The tone is the fundamental plus the second and third harmonics at 0.35 and 0.15 of
            // its level.
            const double tone = std::sin (twoPi * note.frequency * t)
                              + 0.35 * std::sin (twoPi * 2.0 * note.frequency * t)
                              + 0.15 * std::sin (twoPi * 3.0 * note.frequency * t);
            const auto sample = static_cast<float> (0.45 * envelope * tone);

            // Linear panning: with pan 0.35 the left gets 0.65 × 1.4 of the sample and the right
            // 0.35 × 1.4.
            left += sample * (1.0f - note.pan) * 1.4f;
            right += sample * note.pan * 1.4f;
        }

        channels[0][n] = left;
        channels[1][n] = right;
    }

    // Reading never fails and leaves the error string untouched.
    return true;
}

AudioData makeDemoPhrase (double sampleRate, double totalSeconds)
{
    DemoPhraseSource source (sampleRate, totalSeconds);
    // The buffer has exactly the source's frame count, so one read fills all of it.
    auto audio = AudioData::silence (sampleRate, 2, static_cast<size_t> (source.getNumFrames()));
    float* const channels[] = { audio.channels[0].data(), audio.channels[1].data() };
    std::string unused;
    source.read (channels, audio.getNumFrames(), unused);
    return audio;
}

} // namespace velmarin::host
