#include "DemoPhrase.h"

#include <cmath>

namespace velmarin::host
{

AudioData makeDemoPhrase (double sampleRate, double totalSeconds)
{
    const auto frames = static_cast<size_t> (std::max (0.0, totalSeconds) * sampleRate);
    auto audio = AudioData::silence (sampleRate, 2, frames);

    struct Note
    {
        double start;      // seconds
        double frequency;  // Hz
        float pan;         // 0 left .. 1 right
    };

    // A major arpeggio, a note every quarter second from 0.5 s on.
    const Note notes[] = {
        { 0.50, 220.00, 0.35f },
        { 0.75, 277.18, 0.55f },
        { 1.00, 329.63, 0.45f },
        { 1.25, 440.00, 0.65f },
    };

    const double twoPi = 6.283185307179586;

    for (const auto& note : notes)
    {
        const auto first = static_cast<size_t> (note.start * sampleRate);
        const auto length = static_cast<size_t> (0.9 * sampleRate);

        for (size_t i = 0; i < length && first + i < frames; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            const double attack = std::min (1.0, t / 0.004);
            const double envelope = attack * std::exp (-t / 0.18);
            const double tone = std::sin (twoPi * note.frequency * t)
                              + 0.35 * std::sin (twoPi * 2.0 * note.frequency * t)
                              + 0.15 * std::sin (twoPi * 3.0 * note.frequency * t);
            const auto sample = static_cast<float> (0.45 * envelope * tone);

            audio.channels[0][first + i] += sample * (1.0f - note.pan) * 1.4f;
            audio.channels[1][first + i] += sample * note.pan * 1.4f;
        }
    }

    return audio;
}

} // namespace velmarin::host
