#include <gtest/gtest.h>

#include "sequencer/StepSequencerMidiModule.h"
#include "tests/support/SteadyLoopTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using velmarin::test::measuredFrequency;
using velmarin::test::pitchRatio;

namespace
{
// A processor with one long 300 Hz loop playing in slot 0 and nothing recording, so that every
// change of the loop's speed comes from the sequencer.
class SequencerBlockTest : public velmarin::test::SteadyLoopTest
{
protected:
    void playLongLoop (int length)
    {
        velmarin::test::playSteadyTone (slot(), length);
    }

    // The first module becomes a step sequencer with these pitches, clocked or otherwise.
    void applyStepSequencer (const std::vector<int>& pitches, int progressionType)
    {
        auto progression = ModulatorProgression::defaultProgression();
        progression.type = progressionType;
        progression.division = 9;
        progression.synced = true;
        host().applyModulatorUpdate (0, 0, 3, progression, velmarin::test::stepSequencerData (pitches));
    }

    StepSequencerMidiModule& sequencer() { return dynamic_cast<StepSequencerMidiModule&> (*host().getFirstModule()); }
};

// At 120 bpm and 48 kHz division 9 (a quarter of a bar) is 24000 samples: a playing step sequencer
// with pitches {0, 3, 7, 12} moves slot 0 to each pitch exactly at samples 24000, 48000, 72000 and
// 96000 after its start, in blocks of 512 that those samples split.
TEST_F (SequencerBlockTest, AClockedStepSequencerRepitchesTheLoopExactlyAtItsSteps)
{
    const auto capacity = slot().buffer->getNumSamples();
    ASSERT_GE (capacity, 150000);
    playLongLoop (juce::jmin (capacity, 190000));
    engine.run (1024);

    applyStepSequencer ({ 0, 3, 7, 12 }, progressionClocked);
    host().startPlayback();

    std::vector<float> output;
    std::vector<double> positionDeltas;
    for (int block = 0; block < 200; ++block)
    {
        const auto before = slot().position;
        const auto out = engine.run (512)[0];
        output.insert (output.end(), out.begin(), out.end());
        positionDeltas.push_back (slot().position - before);
    }

    const int pitches[] = { 0, 3, 7, 12, 0 };

    // The block holding each step start moves the loop at the old speed up to that sample and at
    // the new one from it on; a split one sample early or late would be off by the speed change.
    for (int step = 1; step <= 4; ++step)
    {
        SCOPED_TRACE (step);
        const auto boundary = 24000 * step;
        const auto block = boundary / 512;
        const auto offset = boundary - block * 512;
        const auto oldRatio = pitchRatio (pitches[step - 1]);
        const auto newRatio = pitchRatio (pitches[step]);
        EXPECT_NEAR (positionDeltas[(size_t) block], offset * oldRatio + (512 - offset) * newRatio, 0.01);
        EXPECT_NEAR (positionDeltas[(size_t) block - 1], 512 * oldRatio, 0.01);
        EXPECT_NEAR (positionDeltas[(size_t) block + 1], 512 * newRatio, 0.01);
    }

    // Audible: the loop's frequency in the middle of each step.
    for (int step = 0; step < 4; ++step)
    {
        const auto from = (size_t) (24000 * step + 4000);
        EXPECT_NEAR (measuredFrequency (output, from, from + 16000) / (300.0 * pitchRatio (pitches[step])), 1.0, 0.02) << step;
    }
}

TEST_F (SequencerBlockTest, HostTransportStartsAndStopsTheSequencerAsTheSyncSettingSays)
{
    playLongLoop (48000);
    applyStepSequencer ({ 0, 5, 9 }, progressionClocked);
    auto& manager = host().manager;
    sequencer().startOffsets = { 1, 1, 1, 1, 1, 1, 1 };

    struct Case { int syncing; bool stopStopsIt; int runStateAfterStop; };
    for (const auto c : { Case { 1, true, 2 }, Case { 2, true, 3 }, Case { 0, false, 0 } })
    {
        SCOPED_TRACE (c.syncing);
        manager.setPlaybackSyncing (c.syncing);
        engine.playHead.playing = false;
        engine.run (512);
        host().startPlayback();
        sequencer().positions[0] = 2;

        engine.playHead.playing = true;
        engine.run (512);
        EXPECT_EQ (sequencer().getRunState(), 0);
        engine.playHead.playing = false;
        engine.run (512);
        EXPECT_EQ (sequencer().getRunState(), c.runStateAfterStop);
        EXPECT_EQ (manager.playing, ! c.stopStopsIt);
        // A stop with reset puts the lanes back at their start.
        EXPECT_EQ (sequencer().positions[0], c.syncing == 2 ? 1 : 2);
    }
}

// A module busy on another thread (a change notice) never holds up the audio block: the host's
// start waits in the block for the module and is applied in the first block that finds it free.
TEST_F (SequencerBlockTest, ATransportEdgeWaitsForABusyModuleWithoutBlockingTheAudio)
{
    playLongLoop (48000);
    applyStepSequencer ({ 0, 5, 9 }, progressionClocked);
    host().manager.setPlaybackSyncing (1);
    engine.playHead.playing = false;
    engine.run (512);
    ASSERT_NE (sequencer().getRunState(), 0);

    std::atomic<bool> holding { false }, release { false };
    std::thread notice ([&]
    {
        const juce::ScopedLock busy (sequencer().lock);
        holding = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! holding)
        std::this_thread::yield();

    engine.playHead.playing = true;
    engine.run (512 * 3); // would never return if the block waited for the module
    EXPECT_NE (sequencer().getRunState(), 0) << "not applied while the module is busy";

    release = true;
    notice.join();
    engine.run (512);
    EXPECT_EQ (sequencer().getRunState(), 0) << "applied by the first block after";
    EXPECT_TRUE (host().manager.playing);
}

TEST_F (SequencerBlockTest, LoopWrapsAdvanceTheLaneOfTheirSlot)
{
    const int pitches[] = { 0, 2, 4, 5, 7, 9, 11, 12 };
    playLongLoop (4800);
    applyStepSequencer ({ 0, 2, 4, 5, 7, 9, 11, 12 }, progressionPerLoopCycle);
    host().startPlayback();

    // Short blocks, so that each holds at most one wrap: the loop's position falls back at each.
    int wraps = 0;
    for (int block = 0; block < 600; ++block)
    {
        const auto before = slot().position;
        engine.run (64);
        if (slot().position < before)
            ++wraps;
    }
    ASSERT_GE (wraps, 8);

    // Each wrap moved slot 0's lane one step on, and the next pass plays at that step's pitch;
    // idle slots move nothing.
    EXPECT_EQ (sequencer().positions[0], wraps % 8);
    EXPECT_NEAR (slot().ratioSmoother.getTargetValue(), pitchRatio (pitches[wraps % 8]), 1.0e-6);
    for (int lane = 1; lane < 7; ++lane)
        EXPECT_EQ (sequencer().positions[(size_t) lane], 0) << lane;

    // Stopped, the wraps leave the lanes alone.
    host().stopPlayback();
    const auto stoppedAt = sequencer().positions[0];
    engine.run (4320 * 3);
    EXPECT_EQ (sequencer().positions[0], stoppedAt);
}
} // namespace
