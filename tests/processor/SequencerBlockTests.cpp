#include <gtest/gtest.h>

#include "sequencer/StepSequencerMidiModule.h"
#include "tests/support/LockHeldElsewhere.h"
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

    // Short blocks, so that each holds at most one wrap of slot 0's loop, whose position falls
    // back at each; returns how many wrapped.
    int runCountingWraps (int blocks)
    {
        int wraps = 0;
        for (int block = 0; block < blocks; ++block)
        {
            const auto before = slot().position;
            engine.run (64);
            if (slot().position < before)
                ++wraps;
        }
        return wraps;
    }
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

    velmarin::test::LockHeldElsewhere notice (sequencer().lock);
    engine.playHead.playing = true;
    engine.run (512 * 3); // would never return if the block waited for the module
    EXPECT_NE (sequencer().getRunState(), 0) << "not applied while the module is busy";

    notice.release();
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

    const auto wraps = runCountingWraps (600);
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

namespace
{
// A module busy on another thread (its change notice reads the lanes under its own lock) never
// holds up a loop wrap: the wrap's advance waits, without the audio waiting, and the first block
// that finds the module free applies every one of them.
TEST_F (SequencerBlockTest, LoopWrapsWhileTheModuleIsBusyAreAppliedLaterAndNoneIsLost)
{
    playLongLoop (4800);
    applyStepSequencer ({ 0, 2, 4, 5, 7, 9, 11, 12 }, progressionPerLoopCycle);
    host().startPlayback();
    auto& module = sequencer();

    velmarin::test::LockHeldElsewhere notice (module.lock);
    auto wraps = runCountingWraps (200); // would never return if a wrap waited for the module
    ASSERT_GE (wraps, 2);
    EXPECT_EQ (module.positions[0], 0) << "no lane moves while the module is busy";

    notice.release();
    wraps += runCountingWraps (1);
    EXPECT_EQ (module.positions[0], wraps % 8) << "the next block applies every wrap";
}

// Notices on another thread, as the message thread sends them, while the loops wrap: no data race
// between the two (the threaded run checks it), and no wrap is lost.
TEST_F (SequencerBlockTest, LoopWrapsAndChangeNoticesShareTheLanesWithoutARace)
{
    playLongLoop (4800);
    applyStepSequencer ({ 0, 2, 4, 5, 7, 9, 11, 12 }, progressionPerLoopCycle);
    host().startPlayback();
    auto& module = sequencer();

    std::atomic<bool> stop { false };
    std::atomic<int> notices { 0 };
    std::thread noticeThread ([&]
    {
        while (! stop)
        {
            module.setStepEnabled (1, true); // sends its notice at once, writing the state
            ++notices;
        }
    });

    // The notices run before and during the blocks.
    while (notices.load() == 0)
        std::this_thread::yield();
    auto wraps = runCountingWraps (600);
    stop = true;
    noticeThread.join();
    wraps += runCountingWraps (1);

    ASSERT_GE (wraps, 8);
    EXPECT_EQ (module.positions[0], wraps % 8);
}
} // namespace
