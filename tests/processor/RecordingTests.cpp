#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using velmarin::test::Engine;
using velmarin::test::peak;
using velmarin::test::rms;

namespace
{
float loud (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); }

bool anySlotIn (PellitonV1AudioProcessor& processor, int state)
{
    for (int i = 0; i < 5; ++i)
        if (processor.getLooper (i)->getState() == state)
            return true;
    return false;
}

class RecordingPathTest : public testing::Test
{
protected:
    RecordingPathTest()
    {
        engine.hearLoopsOnly();
        engine.set ("fadeTimeSeconds", 0.05f);
    }

    // Runs block by block until a recording has become a slot's loop; returns that slot.
    int runUntilPromoted (int maximumBlocks, const Engine::Generator& input = {})
    {
        for (int block = 0; block < maximumBlocks; ++block)
        {
            engine.run (engine.blockSize, input);
            for (int i = 0; i < 5; ++i)
                if (processor.getLooper (i)->promoted.exchange (false))
                    return i;
        }
        return -1;
    }

    // A recording that has just started becomes a playing loop of `length` samples.
    void expectRecordingToPlayAsALoopOf (int length)
    {
        ASSERT_TRUE (processor.isRecording());
        const auto slot = runUntilPromoted (1000, loud);
        ASSERT_GE (slot, 0);
        EXPECT_EQ (processor.getLooper (slot)->length, length);
        EXPECT_GT (rms (engine.run (48000)[0], 0, 48000), 0.1f);
    }

    Engine engine;
    PellitonV1AudioProcessor& processor = engine.processor;
};

TEST_F (RecordingPathTest, SwitchingRecordingOffAbandonsTheRecordingInProgress)
{
    engine.set ("looperBufferLengthSeconds", 0.5f);
    engine.prepare();
    engine.run (2048, loud);
    ASSERT_TRUE (processor.isRecording());

    engine.set ("recordingEnabled", 0.0f);
    const auto output = engine.run (48000 * 2, loud)[0];

    EXPECT_FALSE (processor.isRecording());
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);
    EXPECT_FALSE (anySlotIn (processor, Looper::playing)) << "no loop came of it";
    EXPECT_LT (peak (output, 0, output.size()), 1.0e-6f);

    // Switched on again, the next rise records as usual.
    engine.set ("recordingEnabled", 1.0f);
    engine.run (4096);
    EXPECT_GE (runUntilPromoted (300, loud), 0);
}

// A loop longer than the recorder's buffer is not recorded on the first rise: the rise asks
// for a larger buffer, and the next rise, once it has arrived, records.
TEST_F (RecordingPathTest, ARecordingTooLargeForItsBufferGrowsItForTheNextRise)
{
    engine.playHead.tempo = 60.0;
    engine.set ("tempoSynced", 1.0f);
    engine.prepare();
    engine.run (512); // syncing and the tempo take effect; half a bar at 60 bpm fits the buffer
    processor.getResizingThread()->waitUntilIdle();
    const auto capacity = processor.getRecorder()->getCapacity();
    ASSERT_EQ (capacity, processor.getDefaultLoopCapacity());

    // A whole bar at 60 bpm is 4 s: with the crossfade it exceeds the buffer. The knob's growth
    // delay runs on the message thread, which this test does not pump.
    engine.set ("looperBufferLengthSynced", 14.0f);
    const auto loop = 4 * 48000;
    const auto length = 480 + loop;
    ASSERT_GE (length, capacity);

    engine.run (512, loud);
    EXPECT_FALSE (processor.isRecording()) << "too large for the buffer";
    processor.getResizingThread()->waitUntilIdle();
    EXPECT_EQ (processor.getRecorder()->getCapacity(), length + 10);

    engine.run (4096); // the level falls
    engine.run (512, loud);
    expectRecordingToPlayAsALoopOf (length);
}

// Offline (a host's offline render) the audio block may wait for the buffers it needs: a rise
// records from its own block however fast the render runs, even when the recorder must grow
// first, in a whole bar at 60 bpm (4 s, beyond the default buffer with the crossfade).
class OfflineRecordingTest : public RecordingPathTest
{
protected:
    static constexpr int length = 480 + 4 * 48000;

    OfflineRecordingTest()
    {
        engine.playHead.tempo = 60.0;
        engine.set ("tempoSynced", 1.0f);
    }

    void expectARiseToRecordAtOnce()
    {
        engine.run (512, loud);
        expectRecordingToPlayAsALoopOf (length);
    }
};

TEST_F (OfflineRecordingTest, ARiseRightAfterASizeChangeRecordsInAGrownBuffer)
{
    engine.prepare();
    processor.setNonRealtime (true);
    engine.run (512); // half a bar fits the buffer
    ASSERT_EQ (processor.getRecorder()->getCapacity(), processor.getDefaultLoopCapacity());

    engine.set ("looperBufferLengthSynced", 14.0f); // the growth delay has just begun
    expectARiseToRecordAtOnce();
}

TEST_F (OfflineRecordingTest, ARiseWaitsForAResizingThreadSlowToServe)
{
    engine.set ("looperBufferLengthSynced", 14.0f);
    engine.prepare();
    processor.setNonRealtime (true);

    // As on a slow machine, the thread stays busy with another request for a while (until the
    // test is over, or half a second).
    auto released = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (processor.getResizingThread()->requestResize (1, 16, [released] (juce::AudioBuffer<float>* buffer) {
        delete buffer;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (500);
        while (! released->load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));

    engine.run (512); // the tempo and the syncing take effect: the recorder must grow
    expectARiseToRecordAtOnce();
    released->store (true);
}

// A synced loop of a few samples cannot crossfade into itself: it is not recorded. A slightly
// longer one is, with the crossfade shortened to fit.
TEST_F (RecordingPathTest, LoopsShorterThanAFewSamplesAreNotRecorded)
{
    engine.playHead.tempo = 1000.0;
    engine.set ("tempoSynced", 1.0f);
    engine.set ("looperBufferLengthSynced", 0.0f); // 1/64 bar: 7.5 samples at 2000 Hz
    engine.prepare (2000.0, 64);
    engine.run (256);
    ASSERT_LT (processor.requiredBufferLength(), PellitonV1AudioProcessor::minimumLoopLength);

    engine.run (256, loud);
    EXPECT_FALSE (processor.isRecording());
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);

    engine.set ("looperBufferLengthSynced", 1.0f); // 1/32 bar: 15 samples
    const auto slot = runUntilPromoted (200, loud);
    ASSERT_GE (slot, 0);
    const auto crossfade = 15 - 3; // 0.01 s (20 samples) is longer than the loop: cut to the loop less 3
    EXPECT_EQ (processor.getLooper (slot)->length, crossfade + 15);
    EXPECT_EQ (processor.getLooper (slot)->crossfade, crossfade);
    for (const auto& channel : engine.run (4000))
        for (auto sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

// A host block longer than the whole loop buffer (5.5 s at 48 kHz against 4 s) still records:
// the pre-roll is the latest part of it that fits the buffer, and the loop is that part's start.
TEST_F (RecordingPathTest, AHostBlockLongerThanTheLoopBufferRecordsItsLatestPart)
{
    engine.set ("looperBufferLengthSeconds", 0.3f);
    engine.prepare();
    engine.run (512);

    const auto chirp = [] (int channel, long long i) { return 0.4f * (float) std::sin (1.0e-7 * (double) (i * i) + channel); };
    const auto longBlock = 262144;
    const auto blockStart = engine.elapsed;
    engine.blockSize = longBlock;
    engine.run (longBlock, chirp);
    ASSERT_TRUE (processor.isRecording() || processor.getRecorder()->getState() != Looper::idle) << "the long block records";

    engine.blockSize = 512;
    const auto slot = runUntilPromoted (200);
    ASSERT_GE (slot, 0);

    const auto& loop = *processor.getLooper (slot);
    const auto capacity = processor.getDefaultLoopCapacity();
    ASSERT_LT (capacity, longBlock);
    EXPECT_EQ (loop.length, processor.requiredBufferLength() + 480); // 0.3 s and the 0.01 s crossfade
    const auto firstKept = blockStart + longBlock - capacity;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < loop.length; ++i)
            ASSERT_EQ (loop.buffer->getSample (channel, i), chirp (channel, firstKept + i)) << "channel " << channel << " sample " << i;
    EXPECT_GT (rms (engine.run (24000)[0], 0, 24000), 0.05f);
}

// Lowering the looper count to the target slot or below while recording: the loop would land
// in a slot that pauses, transport stops and the hold no longer reach, so it never plays.
TEST_F (RecordingPathTest, ARecordingForASlotAboveALoweredCountNeverPlays)
{
    engine.set ("looperBufferLengthSeconds", 0.3f);
    engine.set ("looperBufferNumber", 3.0f);
    engine.prepare();
    auto& processor = engine.processor;
    velmarin::test::startPlaying (*processor.getLooper (0), 48000, 480, velmarin::test::tone (200.0, 0.1f));
    velmarin::test::startPlaying (*processor.getLooper (1), 48000, 480, velmarin::test::tone (200.0, 0.1f));

    engine.run (2048, loud);
    ASSERT_TRUE (processor.isRecording());
    ASSERT_EQ (processor.getTargetSlot(), 2) << "the first idle slot";

    engine.set ("looperBufferNumber", 2.0f);
    engine.run (48000 * 2);

    EXPECT_EQ (processor.getLooper (2)->getState(), Looper::idle);
    EXPECT_FALSE (processor.getLooper (2)->promoted.load());
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);
    EXPECT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (1)->getState(), Looper::playing);

    // Raised again, the next recording goes to slot 2 and plays there.
    engine.set ("looperBufferNumber", 3.0f);
    EXPECT_EQ (runUntilPromoted (300, loud), 2);
}
} // namespace
