#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <memory>

// Who touches a Looper record, and when:
// - While the processor is prepared, only the audio thread changes a record. Changes asked for on
//   other threads (parameter reactions, stopLooper, hold changes, preset resets, reallocations)
//   go through the processor's LooperCommandQueue and are applied, in the order they were made,
//   at the start of the next audio block.
// - The resizing thread replaces a record's buffer in its completions, only while the record is
//   idle and not rendered; the hand-over is ordered by the resizing thread's pending flag.
//   `state` is atomic because those completions re-check it.
// - Before the first full preparation no audio thread exists and the message thread changes the
//   records directly.
// - The editor reads only `state`, `promoted` and `display`, which the audio thread publishes
//   after each block of 256 samples or more, and after every few smaller ones so that at most 255
//   samples (5 ms) go unpublished; values that old cost nothing on an 83 ms repaint.
struct Looper
{
    enum State : int
    {
        idle = 0,
        fadingIn = 1,
        playing = 2,
        beingReplaced = 3,
        fadingOut = 4,
        pausing = 5,
        paused = 6,
        resuming = 7,
        resumingWhilePausing = 8
    };

    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    double position = 0.0;
    int length = 0;
    std::uint64_t samplesPlayed = 0;
    int fadeCounter = 0;
    int windowStart = 0;
    int windowEnd = 0;
    int previousEnd = 0;
    int fadeLength = 0;
    std::atomic<bool> promoted { false };
    bool skipThisPass = false;
    bool skipNextPass = false;
    bool skipPreviousPass = false;
    bool oversized = false;
    std::atomic<int> state { idle };
    int crossfade = 0;
    bool inCrossfade = false;
    double tailPosition = 0.0;
    double savedPosition = 0.0;
    double oldStreamPosition = 0.0;
    int gridColumn = -1;
    int previousGridColumn = -1;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> ratioSmoother;

    // What the editor draws (fade progress, the grid dot), copied from the audio thread's fields above.
    struct Display
    {
        std::atomic<std::uint64_t> samplesPlayed { 0 };
        std::atomic<int> fadeCounter { 0 };
        std::atomic<int> fadeLength { 0 };
        std::atomic<double> position { 0.0 };
        std::atomic<int> length { 0 };
        std::atomic<int> windowStart { 0 };
        std::atomic<int> windowEnd { 0 };
        std::atomic<int> previousEnd { 0 };
        std::atomic<int> crossfade { 0 };
        std::atomic<int> gridColumn { -1 };
        std::atomic<bool> skipThisPass { false };
    };
    Display display;

    void publishDisplay() noexcept
    {
        display.samplesPlayed.store (samplesPlayed, std::memory_order_relaxed);
        display.fadeCounter.store (fadeCounter, std::memory_order_relaxed);
        display.fadeLength.store (fadeLength, std::memory_order_relaxed);
        display.position.store (position, std::memory_order_relaxed);
        display.length.store (length, std::memory_order_relaxed);
        display.windowStart.store (windowStart, std::memory_order_relaxed);
        display.windowEnd.store (windowEnd, std::memory_order_relaxed);
        display.previousEnd.store (previousEnd, std::memory_order_relaxed);
        display.crossfade.store (crossfade, std::memory_order_relaxed);
        display.gridColumn.store (gridColumn, std::memory_order_relaxed);
        display.skipThisPass.store (skipThisPass, std::memory_order_relaxed);
    }

    int getState() const noexcept { return state.load (std::memory_order_relaxed); }
    void setState (int newState) noexcept { state.store (newState, std::memory_order_relaxed); }
    int getCapacity() const noexcept { return buffer != nullptr ? buffer->getNumSamples() : 0; }
};
