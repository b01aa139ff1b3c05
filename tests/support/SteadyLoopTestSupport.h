#pragma once

#include "tests/support/EngineTestSupport.h"
#include "tests/support/StepSequencerTestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmarin::test
{
// Prepares `engine` at 48 kHz in blocks of 512 so that only the loops are heard and nothing but the
// test changes them: recording off, holding forever, no random skip and no jitter.
inline void prepareForSteadyLoops (Engine& engine)
{
    engine.hearLoopsOnly();
    engine.set ("recordingEnabled", 0.0f);
    engine.set ("decayRateSeconds", 1.0e9f); // hold forever
    engine.set ("randomSkipPercentage", 0.0f);
    engine.set ("slopCoefficient", 0.0f);
    engine.prepare (48000.0, 512);
}

// A fixture around a processor prepared by prepareForSteadyLoops.
class SteadyLoopTest : public testing::Test
{
protected:
    SteadyLoopTest() { prepareForSteadyLoops (engine); }

    Looper& slot (int index = 0) { return *engine.processor.getLooper (index); }
    ModulatorHost& host() { return engine.processor.getModulatorHost(); }

    Engine engine;
};

constexpr double steadyToneFrequency = 300.0;

// Starts `looper` playing a 300 Hz tone of `length` samples with a 480-sample crossfade.
inline void playSteadyTone (Looper& looper, int length)
{
    startPlaying (looper, length, 480, tone (steadyToneFrequency, 0.5));
}

// The same, as long as the looper's buffer allows, up to about four seconds.
inline void playLongSteadyTone (Looper& looper)
{
    playSteadyTone (looper, juce::jmin (looper.buffer->getNumSamples(), 190000));
}

// Zero crossings per second of signal[from, to) at `rate`.
inline double measuredFrequency (const std::vector<float>& signal, size_t from, size_t to, double rate = 48000.0)
{
    int crossings = 0;
    for (auto i = from + 1; i < to; ++i)
        if ((signal[i - 1] < 0.0f) != (signal[i] < 0.0f))
            ++crossings;
    return crossings / 2.0 / ((double) (to - from) / rate);
}

// The speed ratio of a pitch shift by `semitones`.
inline double pitchRatio (double semitones)
{
    return std::pow (2.0, semitones / 12.0);
}
} // namespace velmarin::test
