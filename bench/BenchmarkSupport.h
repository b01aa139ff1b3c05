// What every benchmark here shares: the sample rate, a throwaway HOME for the processors, and the
// two figures each scenario reports.
#pragma once

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace VelmarinBench
{
constexpr double sampleRate = 48000.0;

// The processors read and write their settings under HOME; the benchmarks never touch the user's.
struct TemporaryHome
{
    TemporaryHome()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmarin-bench", "", false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome() { folder.deleteRecursively(); }
    juce::File folder;
};

// ns_per_frame: nanoseconds per stereo sample frame; realtime_factor: seconds of audio per second.
inline void reportFrames (benchmark::State& state, long long blocks, int blockSize)
{
    const auto frames = (double) blocks * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace VelmarinBench
