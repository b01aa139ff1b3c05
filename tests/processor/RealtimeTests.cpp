#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"
#include "tests/support/RealtimeCounters.h"
#include "tests/support/StepSequencerTestData.h"

using velmarin::test::Engine;

namespace
{
class CountedBlocks
{
public:
    explicit CountedBlocks (Engine& e) : engine (e), buffer (2, e.blockSize) {}

    // Processes blocks of input on this thread; returns the allocations, releases and blocking
    // locks processBlock made.
    long long run (int blocks, const Engine::Generator& input = {})
    {
        velmarin::test::RealtimeCounts total;
        juce::MidiBuffer midi;

        for (int block = 0; block < blocks; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (channel, i, input ? input (channel, sample + i) : 0.0f);
            sample += buffer.getNumSamples();

            velmarin::test::startCounting();
            engine.processor.processBlock (buffer, midi);
            total += velmarin::test::stopCounting();
        }
        last = total;
        return total.total();
    }

    // The counts of the last run.
    velmarin::test::RealtimeCounts last;

private:
    Engine& engine;
    juce::AudioBuffer<float> buffer;
    long long sample = 0;
};

int* volatile observed = nullptr;

// The counters themselves must see what they are meant to catch.
TEST (RealtimeTest, CountersSeeAllocationsAndLocks)
{
    juce::CriticalSection lock;
    auto* kept = static_cast<int*> (std::malloc (sizeof (int)));
    observed = kept;
    velmarin::test::startCounting();
    {
        juce::AudioBuffer<float> buffer (2, 64);
        const juce::ScopedLock scopedLock (lock);
        auto value = std::make_unique<int> (1);
        observed = value.get(); // kept observable so the compiler cannot drop the allocation
    }
    std::free (kept);
    const auto counts = velmarin::test::stopCounting();
    EXPECT_EQ (counts.allocations, 2);
    EXPECT_EQ (counts.deallocations, 3) << "the buffer's and the int's memory, and the block freed with free";
    EXPECT_EQ (counts.locks, 1);
}

float loud (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); }

// Short loops that record often, with jitter, random skips and a finite hold, so that every
// state of the engine comes round within a few seconds.
void prepareShortBusyLoops (Engine& engine)
{
    engine.set ("looperBufferLengthSeconds", 0.2f);
    engine.set ("fadeTimeSeconds", 0.05f);
    engine.set ("slopCoefficient", 40.0f);
    engine.set ("randomSkipPercentage", 30.0f);
    engine.set ("decayRateSeconds", 2.0f);
    engine.prepare (48000.0, 512);
}

TEST (RealtimeTest, SteadyStateBlocksNeitherAllocateNorLock)
{
    Engine engine;
    prepareShortBusyLoops (engine);
    auto& processor = engine.processor;
    CountedBlocks blocks (engine);

    blocks.run (1); // the first block of this size

    // Recording, fading in, promotion and playback of several loops.
    EXPECT_EQ (blocks.run (300, [] (int c, long long i) { return (i / 12000) % 2 == 0 ? loud (c, i) : 0.0f; }), 0);
    ASSERT_NE (processor.getLooper (0)->getState(), Looper::idle);

    // Pausing and resuming from the performance buttons and from the host's transport.
    processor.uiFlags.pauseRequested = 1;
    EXPECT_EQ (blocks.run (100), 0);
    processor.uiFlags.resumeRequested = 1;
    EXPECT_EQ (blocks.run (20), 0);
    engine.playHead.playing = false;
    EXPECT_EQ (blocks.run (20), 0);
    engine.playHead.playing = true;
    EXPECT_EQ (blocks.run (20), 0);

    // A direction change, and a change of the looper count and the pitch from another thread.
    engine.set ("reversePlayback", 1.0f);
    EXPECT_EQ (blocks.run (20), 0);
    engine.set ("looperBufferNumber", 1.0f);
    engine.set ("semitonePlayback", 7.0f);
    EXPECT_EQ (blocks.run (50, loud), 0);
    processor.stopLooper (processor.getLooper (0));
    processor.reallocateLoopBuffers();
    EXPECT_EQ (blocks.run (200, loud), 0);
}

TEST (RealtimeTest, OnlyABlockLargerThanAnyBeforeAllocates)
{
    Engine engine;
    engine.prepare (48000.0, 512);

    juce::AudioBuffer<float> large (2, 4096);
    juce::MidiBuffer midi;
    auto processLarge = [&] {
        large.clear();
        velmarin::test::startCounting();
        engine.processor.processBlock (large, midi);
        return velmarin::test::stopCounting().total();
    };

    EXPECT_GT (processLarge(), 0) << "growing the buffers and preparing the filters";
    EXPECT_EQ (engine.processor.getWetBuffer().getNumSamples(), 4096);
    EXPECT_EQ (engine.processor.getHistoryBuffer().getNumSamples(), 4096);
    EXPECT_EQ (processLarge(), 0);

    CountedBlocks small (engine);
    EXPECT_EQ (small.run (10), 0);
    EXPECT_EQ (processLarge(), 0);
}
// With a clocked step sequencer moving every looper's pitch a step every 1/16 bar, blocks split at
// the steps, advance the clock and read the pitches without allocating; the link lock, held once
// for each whole block, is the one lock they take.
TEST (RealtimeTest, BlocksWithAClockedStepSequencerTakeOnlyTheLinkLock)
{
    Engine engine;
    prepareShortBusyLoops (engine);
    auto& processor = engine.processor;
    CountedBlocks blocks (engine);
    blocks.run (1);

    const auto sequence = velmarin::test::staggeredStepSequencerData();
    auto progression = ModulatorProgression::defaultProgression();
    progression.division = 3; // 1/16 bar: 6000 samples at 120 bpm
    auto& host = processor.getModulatorHost();
    host.applyModulatorUpdate (0, 0, 3, progression, sequence);
    host.startPlayback();

    const auto steps = host.getFirstModule()->stepCount;
    EXPECT_EQ (blocks.run (300, [] (int c, long long i) { return (i / 12000) % 2 == 0 ? loud (c, i) : 0.0f; }), 300);
    EXPECT_EQ (blocks.last.allocations, 0);
    EXPECT_EQ (blocks.last.deallocations, 0);
    EXPECT_EQ (blocks.last.locks, 300);
    ASSERT_NE (processor.getLooper (0)->getState(), Looper::idle);
    EXPECT_EQ (host.getFirstModule()->stepCount - steps, 300 * 512 / 6000);

    // Steps shorter than a block: several boundaries in each one.
    progression.division = 0; // 1/64 bar: 1500 samples
    host.applyModulatorUpdate (0, 0, 3, progression, sequence);
    EXPECT_EQ (blocks.run (100, loud), 100);
    EXPECT_EQ (blocks.last.locks, 100);

    // Pitch changes from another thread between blocks.
    engine.set ("looperBufferNumber", 3.0f);
    engine.set ("semitonePlayback", 7.0f);
    EXPECT_EQ (blocks.run (50, loud), 50);
    EXPECT_EQ (blocks.last.locks, 50);

    // The host's transport starting and stopping the sequencer, with and without a reset: the
    // chain's own locks are only tried (SequencerBlockTest shows a busy module never holds the
    // block up).
    for (const auto syncing : { 1, 2 })
    {
        host.manager.setPlaybackSyncing (syncing);
        for (const auto playing : { false, true })
        {
            engine.playHead.playing = playing;
            EXPECT_EQ (blocks.run (2, loud), 2) << "the link lock only";
            EXPECT_EQ (host.getFirstModule()->getRunState(), playing ? 0 : syncing == 1 ? 2 : 3);
        }
    }
}
} // namespace
