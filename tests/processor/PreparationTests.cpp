/*
 * Tests how the processor prepares its loop buffers. The full path allocates every looper and the
 * recorder and starts the resizing thread. Repeat or rate-only preparations keep or resample the
 * loops, and requests queued on the resizing thread finish before any buffer is replaced. Other
 * tests drive ResizingThread directly (one pending request at a time, failed allocations, serving
 * on the caller's thread), time the delayed growth of the macro recorder by timer or by counted
 * audio, and check editor actions before and after preparation. Most tests go through the Engine
 * helper, which holds the processor and runs blocks of audio through it.
 */
#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using velmarin::test::Engine;

namespace
{
// Checks all six loop records at once: five loopers plus the recorder, each with the given channel
// count and capacity, idle, and with windowEnd one below length (72000 gives 71999).
void expectEveryRecord (PellitonV1AudioProcessor& processor, int channels, int capacity, int length)
{
    for (int i = 0; i < 6; ++i)
    {
        // Indices 0 to 4 are the loopers; index 5 stands for the recorder.
        const auto& looper = i < 5 ? *processor.getLooper (i) : *processor.getRecorder();
        SCOPED_TRACE (i);
        EXPECT_EQ (looper.buffer->getNumChannels(), channels);
        EXPECT_EQ (looper.getCapacity(), capacity);
        EXPECT_EQ (looper.getState(), Looper::idle);
        EXPECT_EQ (looper.length, length);
        EXPECT_EQ (looper.windowEnd, length - 1);
    }
}

TEST (PreparationTest, FullPathAllocatesEveryBufferAndStartsTheResizingThreadOnce)
{
    Engine engine;
    auto& processor = engine.processor;
    // Before preparation there are no buffers and no resizing thread.
    EXPECT_FALSE (processor.isPrepared());
    EXPECT_EQ (processor.getResizingThread(), nullptr);

    engine.prepare (48000.0, 512);

    EXPECT_TRUE (processor.isPrepared());
    // 192001 is four seconds at 48000 Hz plus one sample; the 44100 Hz engine below gives 4 ×
    // 44100 + 1 = 176401.
    EXPECT_EQ (processor.getDefaultLoopCapacity(), 192001);
    // A length of 72000 is 1.5 s at 48000 Hz, which is the default looper size.
    expectEveryRecord (processor, 2, 192001, 72000);
    EXPECT_EQ (processor.getWetBuffer().getNumChannels(), 2);
    EXPECT_EQ (processor.getWetBuffer().getNumSamples(), 512);
    EXPECT_EQ (processor.getHistoryBuffer().getNumChannels(), 2);
    // With a 512-sample block the history holds 960 samples; the 4096-sample block below gives a
    // history as long as the block.
    EXPECT_EQ (processor.getHistoryBuffer().getNumSamples(), 960);
    ASSERT_NE (processor.getResizingThread(), nullptr);
    EXPECT_TRUE (processor.getResizingThread()->isThreadRunning());
    EXPECT_EQ (processor.getResizingThread()->getThreadName(), juce::String ("Buffer resizing thread"));
    // The full path raises both flags to 1.
    EXPECT_EQ (processor.uiFlags.reverseDirty.load(), 1);
    EXPECT_EQ (processor.uiFlags.loopSizeKnobsDirty.load(), 1);

    // A second engine checks that capacity follows the sample rate and that history length follows
    // the block size.
    Engine other;
    other.prepare (44100.0, 4096);
    EXPECT_EQ (other.processor.getDefaultLoopCapacity(), 176401);
    EXPECT_EQ (other.processor.getHistoryBuffer().getNumSamples(), 4096);
}

TEST (PreparationTest, SameSettingsKeepTheLoopsAndClearTheHistory)
{
    Engine engine;
    engine.prepare();
    auto& processor = engine.processor;
    auto* thread = processor.getResizingThread();

    // Puts slot 1 into the playing state and plants a marker sample at index 100, so a later check
    // can tell whether the loop was kept or replaced.
    auto& looper = *processor.getLooper (1);
    looper.setState (Looper::playing);
    looper.buffer->setSample (0, 100, 0.25f);
    // A constant 0.1 input fills the history with non-zero samples, so that its clearing can be
    // observed.
    engine.run (512, [] (int, long long) { return 0.1f; });
    ASSERT_GT (processor.getHistoryBuffer().getMagnitude (0, processor.getHistoryBuffer().getNumSamples()), 0.0f);

    // Rate and block size are identical to the first preparation.
    processor.prepareToPlay (48000.0, 512);

    // The thread pointer is unchanged, so no new resizing thread was created; the loop's state and
    // marker survive, and only the history is zeroed.
    EXPECT_EQ (processor.getResizingThread(), thread);
    EXPECT_EQ (looper.getState(), Looper::playing);
    EXPECT_EQ (looper.buffer->getSample (0, 100), 0.25f);
    EXPECT_EQ (processor.getHistoryBuffer().getMagnitude (0, processor.getHistoryBuffer().getNumSamples()), 0.0f);
}

TEST (PreparationTest, RateChangeResamplesOnlyTheSlotsBelowTheCount)
{
    Engine engine;
    engine.prepare (44100.0, 512);
    auto& processor = engine.processor;

    // Each of the five slots plays a one-second loop at 44100 Hz, with a sine written over its
    // whole capacity so that resampled content can be checked.
    for (int i = 0; i < 5; ++i)
    {
        auto& looper = *processor.getLooper (i);
        looper.setState (Looper::playing);
        looper.position = 1000.5;
        looper.length = 44100;
        looper.windowEnd = 44100;
        looper.fadeLength = 22050;
        looper.crossfade = 441;
        for (int s = 0; s < looper.getCapacity(); ++s)
            looper.buffer->setSample (0, s, std::sin ((float) s * 0.01f));
    }

    processor.prepareToPlay (48000.0, 512);

    // The ratio is about 1.0884. Worked through: length 44100 becomes 48000, crossfade 441 becomes
    // 480, fadeLength 22050 becomes 24000, position 1000.5 becomes about 1088.98, and capacity
    // 176401 truncates to 192001.
    const auto ratio = 48000.0 / 44100.0;
    // Only slots 0 to 2 are checked as resampled: these are the slots below the default looper
    // count of 3.
    for (int i = 0; i < 3; ++i)
    {
        const auto& looper = *processor.getLooper (i);
        SCOPED_TRACE (i);
        EXPECT_EQ (looper.getCapacity(), (int) (176401 * ratio));
        EXPECT_DOUBLE_EQ (looper.position, 1000.5 * ratio);
        EXPECT_EQ (looper.length, (int) (44100 * ratio));
        EXPECT_EQ (looper.fadeLength, (int) (22050 * ratio));
        EXPECT_EQ (looper.crossfade, (int) (441 * ratio));
        EXPECT_EQ (looper.getState(), Looper::playing);
        // The content is the same signal at the new rate (behind by the resampler's latency).
        const auto sourcePosition = 4800.0 / ratio - (double) juce::LagrangeInterpolator::getBaseLatency();
        EXPECT_NEAR (looper.buffer->getSample (0, 4800), std::sin (sourcePosition * 0.01), 1.0e-3);
    }

    // Slots 3 and 4 and the recorder keep their 44100 Hz sizes. The default capacity is also left
    // at its 44100 Hz value, even though the rate is now 48000.
    for (int i = 3; i < 5; ++i)
    {
        EXPECT_EQ (processor.getLooper (i)->getCapacity(), 176401);
        EXPECT_EQ (processor.getLooper (i)->length, 44100);
    }
    EXPECT_EQ (processor.getRecorder()->getCapacity(), 176401);
    EXPECT_EQ (processor.getDefaultLoopCapacity(), 176401) << "kept by the short path";
}

TEST (PreparationTest, ChangedChannelCountsTakeTheFullPathAndSilenceEveryLoop)
{
    Engine engine;
    engine.prepare();
    auto& processor = engine.processor;
    // Even a playing slot ends up idle with the default length once the full path runs.
    processor.getLooper (0)->setState (Looper::playing);

    processor.releaseResources();
    // One input and two output channels; the checks below expect every buffer and the history to
    // become mono.
    ASSERT_TRUE (velmarin::test::setChannelLayout (processor, 1, 2));
    processor.prepareToPlay (48000.0, 256);

    expectEveryRecord (processor, 1, 192001, 72000);
    EXPECT_EQ (processor.getHistoryBuffer().getNumChannels(), 1);
}

// A buffer request still pending when the full path replaces the buffers must not install a
// buffer of the old shape afterwards.
TEST (PreparationTest, FullPathLetsAPendingRequestFinishFirst)
{
    Engine engine;
    engine.prepare();
    auto& processor = engine.processor;

    // A 30 s macro size needs more than the 192001-sample default, so the recorder must grow.
    engine.set ("macroMode", 1.0f);
    engine.set ("macroLooperBufferLengthSeconds", 30.0f);
    engine.run (512); // caches macro mode
    // Only queues a reallocation; the following block is what hands the request to the resizing
    // thread.
    processor.reallocateLoopBuffers();
    engine.run (512); // asks the resizing thread for a larger recorder buffer
    // Either state is accepted, since the thread may already have finished by the time this check
    // runs.
    ASSERT_TRUE (processor.getResizingThread()->isPending() || processor.getRecorder()->getCapacity() > 192001);

    ASSERT_TRUE (velmarin::test::setChannelLayout (processor, 1, 1));
    processor.prepareToPlay (48000.0, 512);
    // Waiting lets any completion run before the checks, so a late install of the old stereo shape
    // would be seen.
    processor.getResizingThread()->waitUntilIdle();

    expectEveryRecord (processor, 1, 192001, 72000);
}

// Changes queued for the loop records before a preparation are applied first, and the buffer
// requests they make finish before the buffers are resampled or replaced.
TEST (PreparationTest, AQueuedStopShrinksAnOversizedSlotBeforeARateChangeResamplesIt)
{
    Engine engine;
    engine.prepare (48000.0, 512);
    auto& processor = engine.processor;
    auto& slot = *processor.getLooper (0);
    // Replaces slot 0's buffer with a cleared stereo buffer three times the default capacity,
    // which leaves an idle slot oversized.
    slot.buffer = std::make_unique<juce::AudioBuffer<float>> (2, processor.getDefaultLoopCapacity() * 3);
    slot.buffer->clear();

    // Stopping an oversized idle slot queues a shrink on the resizing thread.
    processor.stopLooper (&slot); // an idle slot larger than the default: shrunk on the resizing thread
    processor.prepareToPlay (44100.0, 512);
    processor.getResizingThread()->waitUntilIdle();

    // The slot is shrunk to 192001 and then resampled: 192001 × 44100 / 48000 = 176400.92,
    // truncated to 176400. This is one less than the 176401 a full path at 44100 Hz would
    // allocate.
    EXPECT_EQ (slot.getCapacity(), (int) (192001 * 44100.0 / 48000.0)) << "shrunk, then resampled";
    EXPECT_FALSE (slot.oversized);
    EXPECT_EQ (slot.buffer->getNumChannels(), 2);
}

TEST (PreparationTest, AQueuedReallocationCannotLeaveTheRecorderWithTheOldChannelCount)
{
    Engine engine;
    engine.prepare();
    auto& processor = engine.processor;

    engine.set ("macroMode", 1.0f);
    engine.set ("macroLooperBufferLengthSeconds", 30.0f);
    engine.run (512); // caches macro mode
    // Waits for the request from the previous block, so that the reallocation below is queued
    // behind nothing.
    processor.getResizingThread()->waitUntilIdle();
    processor.reallocateLoopBuffers(); // queued: the stereo recorder is to grow

    ASSERT_TRUE (velmarin::test::setChannelLayout (processor, 1, 1));
    processor.prepareToPlay (48000.0, 512);
    processor.getResizingThread()->waitUntilIdle();

    expectEveryRecord (processor, 1, 192001, 72000);
}

// Cutoffs are clamped below the Nyquist frequency of the rate in force: on a full path at a low
// rate, and on a short path down from a rate at which the low-pass stood above it, with a loop
// playing through the filters (a diverging filter turns it into NaN for good).
TEST (PreparationTest, CutoffsStayBelowNyquistWhileALoopPlays)
{
    // The same check runs once through a full preparation at 22050 Hz, and once as a short path
    // down from 48000 Hz.
    for (const bool shortPath : { false, true })
    {
        SCOPED_TRACE (shortPath ? "short path from 48000 Hz" : "full path");
        Engine engine;
        // Dry at 0 and wet at 100 leave only the filtered loop in the output; with recording off,
        // nothing overwrites slot 0.
        engine.set ("dryVolumePercent", 0.0f);
        engine.set ("wetVolumePercent", 100.0f);
        engine.set ("recordingEnabled", 0.0f);
        engine.prepare (shortPath ? 48000.0 : 22050.0, 512);

        // The fixed seed makes the noise, and so the run, repeat exactly.
        juce::Random noise (7);
        // A 20000-sample loop with a 220-sample crossfade of noise in -0.2..0.2, since nextFloat
        // gives 0..1.
        velmarin::test::startPlaying (*engine.processor.getLooper (0), 20000, 220,
                                      [&] (int, int) { return noise.nextFloat() * 0.4f - 0.2f; });
        if (shortPath)
        {
            // 0.1 s at 48000 Hz with the low-pass at its 15000 Hz default, which lies above 22050
            // Hz's Nyquist frequency of 11025 once the rate drops.
            engine.run (4800);
            engine.processor.prepareToPlay (22050.0, 512);
        }

        // One second at 22050 Hz; every sample must stay finite, and the RMS is taken over the
        // second half.
        const auto output = engine.run (22050);
        for (const auto& channel : output)
            for (size_t i = 0; i < channel.size(); ++i)
                ASSERT_TRUE (std::isfinite (channel[i])) << i;
        EXPECT_GT (velmarin::test::rms (output[0], 11025, 22050), 0.02f) << "the loop plays through the filters";
    }
}

TEST (PreparationTest, ARateChangeKeepsTheHoldInSeconds)
{
    Engine engine;
    engine.set ("decayRateSeconds", 2.0f);
    engine.prepare (48000.0, 512);
    // Two seconds at 48000 Hz is 96000 samples, which becomes 88200 at 44100 Hz.
    ASSERT_EQ (engine.processor.getHoldLengthSamples(), 2u * 48000u);

    engine.processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (engine.processor.getHoldLengthSamples(), 2u * 44100u);
    EXPECT_FALSE (engine.processor.isHoldInfinite());
}

//==============================================================================
TEST (ResizingThreadTest, ServesOneRequestAtATimeAndDropsTheOthers)
{
    ResizingThread thread;
    std::atomic<int> firstCalls { 0 }, secondCalls { 0 };
    std::unique_ptr<juce::AudioBuffer<float>> received;

    // Not started yet: the first request waits, the second is dropped.
    EXPECT_TRUE (thread.requestResize (2, 1000, [&] (juce::AudioBuffer<float>* buffer) { received.reset (buffer); ++firstCalls; }));
    EXPECT_TRUE (thread.isPending());
    // While one request is pending, the next is refused, and its completion is never run
    // (secondCalls stays 0).
    EXPECT_FALSE (thread.requestResize (1, 5, [&] (juce::AudioBuffer<float>* buffer) { delete buffer; ++secondCalls; }));

    thread.startThread();
    thread.waitUntilIdle();
    // A timeout of -1 makes JUCE wait for the thread to exit with no time limit.
    thread.stopThread (-1);

    EXPECT_EQ (firstCalls.load(), 1);
    EXPECT_EQ (secondCalls.load(), 0);
    // The completion takes ownership of the new buffer, so the test keeps it in a unique_ptr.
    ASSERT_NE (received, nullptr);
    EXPECT_EQ (received->getNumChannels(), 2);
    EXPECT_EQ (received->getNumSamples(), 1000);
    EXPECT_FALSE (thread.isPending());
}

// A size the machine cannot hold fails that request only: the completion is not called, the
// thread keeps running and serves the next request, with a cleared buffer.
TEST (ResizingThreadTest, AFailedAllocationDropsOnlyThatRequest)
{
    std::atomic<bool> failNext { true };
    // Constructed with a custom allocator; the exchange makes only the first allocation throw.
    ResizingThread thread ([&failNext] (int channels, int samples) {
        if (failNext.exchange (false))
            throw std::bad_alloc();
        return ResizingThread::allocateClearedBuffer (channels, samples);
    });
    std::atomic<int> calls { 0 };
    std::unique_ptr<juce::AudioBuffer<float>> received;
    thread.startThread();

    ASSERT_TRUE (thread.requestResize (2, 4096, [&] (juce::AudioBuffer<float>* buffer) { delete buffer; ++calls; }));
    thread.waitUntilIdle();
    // A throwing allocation skips the completion entirely.
    EXPECT_EQ (calls.load(), 0);
    EXPECT_TRUE (thread.isThreadRunning());

    ASSERT_TRUE (thread.requestResize (2, 4096, [&] (juce::AudioBuffer<float>* buffer) { received.reset (buffer); ++calls; }));
    thread.waitUntilIdle();
    thread.stopThread (-1);

    EXPECT_EQ (calls.load(), 1);
    ASSERT_NE (received, nullptr);
    EXPECT_EQ (received->getNumSamples(), 4096);
    // The buffer from allocateClearedBuffer is zero on every channel.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (received->getMagnitude (channel, 0, 4096), 0.0f);
}

TEST (ResizingThreadTest, OfTwoSimultaneousRequestsExactlyOneIsQueued)
{
    // Fifty rounds give the race between two requesting threads many chances to fail.
    for (int round = 0; round < 50; ++round)
    {
        ResizingThread thread;
        std::atomic<int> accepted { 0 };
        std::atomic<bool> go { false };
        auto request = [&] {
            // Both threads spin until go is set, so their calls to requestResize overlap as
            // closely as possible.
            while (! go.load()) {}
            if (thread.requestResize (1, 16, [] (juce::AudioBuffer<float>* buffer) { delete buffer; }))
                ++accepted;
        };
        std::thread a (request), b (request);
        go.store (true);
        a.join();
        b.join();
        EXPECT_EQ (accepted.load(), 1);
        // Starting the thread serves the one accepted request before the round ends.
        thread.startThread();
        thread.waitUntilIdle();
    }
}

// A caller that may block (the audio thread of an offline render) serves its own request: after
// the pending one, on its own thread, with the buffer handed over when the call returns, and
// with every other request refused meanwhile.
TEST (ResizingThreadTest, ServesARequestOnTheCallersThreadAfterThePendingOne)
{
    ResizingThread thread;
    std::mutex lock;
    std::vector<std::pair<char, std::thread::id>> served;
    // Records which request finished and on which thread, under the mutex, since both threads
    // append.
    const auto note = [&] (char request) { const std::lock_guard<std::mutex> scope (lock); served.push_back ({ request, std::this_thread::get_id() }); };

    // The thread's request is still being served when the caller comes, as a rule.
    std::atomic<bool> callerCame { false };
    // This completion holds the thread busy until the caller has started, plus 20 ms, so resizeNow
    // arrives while 'a' is still being served.
    ASSERT_TRUE (thread.requestResize (1, 16, [&] (juce::AudioBuffer<float>* buffer) {
        delete buffer;
        while (! callerCame.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        note ('a');
    }));
    thread.startThread();

    std::unique_ptr<juce::AudioBuffer<float>> received;
    bool refusedMeanwhile = false;
    bool servedNow = false;
    std::thread caller ([&] {
        callerCame.store (true);
        // resizeNow waits for the pending request, then allocates and runs its completion on the
        // caller's own thread. A requestResize made inside that completion is refused.
        servedNow = thread.resizeNow (2, 3000, [&] (juce::AudioBuffer<float>* buffer) {
            received.reset (buffer);
            refusedMeanwhile = ! thread.requestResize (1, 16, [] (juce::AudioBuffer<float>* other) { delete other; });
            note ('b');
        });
    });
    // The ID must be read before join, because a joined std::thread reports a default-constructed
    // id.
    const auto callerId = caller.get_id();
    caller.join();
    thread.stopThread (-1);

    EXPECT_TRUE (servedNow);
    ASSERT_EQ (served.size(), 2u);
    EXPECT_EQ (served[0].first, 'a');
    EXPECT_NE (served[0].second, callerId);
    EXPECT_EQ (served[1].first, 'b');
    EXPECT_EQ (served[1].second, callerId);
    EXPECT_TRUE (refusedMeanwhile);
    ASSERT_NE (received, nullptr);
    EXPECT_EQ (received->getNumChannels(), 2);
    EXPECT_EQ (received->getNumSamples(), 3000);
    EXPECT_FALSE (thread.isPending());

    // A stopped thread leaves a pending request unserved for ever: the caller is refused.
    ASSERT_TRUE (thread.requestResize (1, 16, [] (juce::AudioBuffer<float>* buffer) { delete buffer; }));
    bool called = false;
    EXPECT_FALSE (thread.resizeNow (1, 16, [&called] (juce::AudioBuffer<float>* buffer) { delete buffer; called = true; }));
    EXPECT_FALSE (called);
}

//==============================================================================
class ReactionTest : public testing::Test
{
protected:
    void SetUp() override { engine.prepare(); }

    // Runs JUCE's message loop for a while, so that timers fire.
    static void pumpMessages (int milliseconds)
    {
        // The delayed callback stops the loop, so runDispatchLoop returns after about the given
        // time, having dispatched any timers that fell due meanwhile.
        juce::Timer::callAfterDelay (milliseconds, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    Engine engine;
    PellitonV1AudioProcessor& processor = engine.processor;
};

TEST_F (ReactionTest, TurningTheMacroSizeKnobReallocatesOnce100MillisecondsAfterItStops)
{
    engine.set ("macroMode", 1.0f);
    engine.run (512);
    processor.getResizingThread()->waitUntilIdle();
    const auto startCapacity = processor.getRecorder()->getCapacity();

    // Sets the size 61 times, from 10 s to 40 s in 0.5 s steps, imitating a knob being turned.
    for (float seconds = 10.0f; seconds <= 40.0f; seconds += 0.5f)
        engine.set ("macroLooperBufferLengthSeconds", seconds);

    // Reads the stored value rather than assuming 40, and converts it to samples at 48000 Hz.
    const auto grown = (int) (48000.0f * processor.getParameterState().getRawParameterValue ("macroLooperBufferLengthSeconds")->load());
    EXPECT_EQ (processor.getPendingGrownLength(), grown);
    EXPECT_TRUE (processor.isTimerRunning());
    engine.run (512);
    processor.getResizingThread()->waitUntilIdle();
    EXPECT_EQ (processor.getRecorder()->getCapacity(), startCapacity) << "nothing happens while the knob turns";

    // 300 ms of message dispatch is enough for the 100 ms timer to fire and ask for the growth.
    pumpMessages (300);
    EXPECT_FALSE (processor.isTimerRunning());
    engine.run (512);
    processor.getResizingThread()->waitUntilIdle();

    // With the default crossfade of 0.01 s (480 samples) and a 40 s size, grown is 1920000, so the
    // expected capacity is 1920480 + 10 = 1920490.
    const auto need = (int) (48000.0f * processor.getParameterState().getRawParameterValue ("crossfadeWindow")->load() + (float) grown);
    EXPECT_EQ (processor.getRecorder()->getCapacity(), need + 10);
    EXPECT_EQ (processor.getPendingGrownLength(), grown) << "the timer keeps the pending length";

    engine.set ("macroLooperBufferLengthSeconds", 20.0f);
    // Shrinking to 20 s needs no delay, so the pending length drops to 0.
    EXPECT_EQ (processor.getPendingGrownLength(), 0) << "a smaller size reallocates at once";
}

// Host automation on the audio thread (or the link) must not start the message thread's timer:
// the same delay is counted in audio instead.
TEST_F (ReactionTest, SizeChangedOffTheMessageThreadGrowsAfter100MillisecondsOfAudio)
{
    engine.set ("macroMode", 1.0f);
    engine.run (512);
    processor.getResizingThread()->waitUntilIdle();
    const auto startCapacity = processor.getRecorder()->getCapacity();

    // Changing the parameter from a thread other than the message thread must not start the timer.
    std::thread automation ([this] { engine.set ("macroLooperBufferLengthSeconds", 30.0f); });
    automation.join();
    EXPECT_FALSE (processor.isTimerRunning());

    // 9 × 512 = 4608 samples, under the 4800 samples that make 100 ms at 48000 Hz, so no growth
    // yet.
    engine.run (512 * 9); // 96 ms
    processor.getResizingThread()->waitUntilIdle();
    EXPECT_EQ (processor.getRecorder()->getCapacity(), startCapacity);

    // After 11 blocks, 5632 samples have passed, more than 4800; the new capacity is the pending
    // length plus the 480-sample crossfade plus 10.
    engine.run (512 * 2);
    processor.getResizingThread()->waitUntilIdle();
    EXPECT_EQ (processor.getRecorder()->getCapacity(), processor.getPendingGrownLength() + 480 + 10);
}

// Offline the growth delay runs in audio, not on the wall clock, so that the buffer grows at the
// same point of a render whatever the machine's speed; so does a delay the wall clock had begun
// when the host went offline.
TEST_F (ReactionTest, OfflineTheGrowthDelayIsCountedInAudio)
{
    engine.set ("macroMode", 1.0f);
    engine.run (512);
    processor.getResizingThread()->waitUntilIdle();

    // Offline the grown buffer is in place once the block that asked for it is over.
    const auto expectGrowthAfter100MillisecondsOfAudio = [this] {
        EXPECT_FALSE (processor.isTimerRunning());
        const auto before = processor.getRecorder()->getCapacity();
        engine.run (512 * 9); // 96 ms
        EXPECT_EQ (processor.getRecorder()->getCapacity(), before);
        engine.run (512 * 2);
        EXPECT_EQ (processor.getRecorder()->getCapacity(), processor.getPendingGrownLength() + 480 + 10);
    };

    processor.setNonRealtime (true);
    engine.set ("macroLooperBufferLengthSeconds", 30.0f);
    expectGrowthAfter100MillisecondsOfAudio();

    // Starts the wall-clock timer while online, then goes offline with it running; the remaining
    // delay must then be counted in audio.
    processor.setNonRealtime (false);
    engine.set ("macroLooperBufferLengthSeconds", 40.0f);
    ASSERT_TRUE (processor.isTimerRunning());
    processor.setNonRealtime (true);
    expectGrowthAfter100MillisecondsOfAudio();
}

TEST_F (ReactionTest, EditorOperations)
{
    auto choiceIndex = [this] (const char* id) {
        return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id))->getIndex();
    };
    auto boolValue = [this] (const char* id) {
        return dynamic_cast<juce::AudioParameterBool*> (processor.getParameterState().getParameter (id))->get();
    };
    auto intValue = [this] (const char* id) {
        return dynamic_cast<juce::AudioParameterInt*> (processor.getParameterState().getParameter (id))->get();
    };

    engine.set ("quantization", 2.0f);
    // Quantization wraps from its last index, 2, to 0, then steps on to 1.
    processor.cycleQuantization();
    EXPECT_EQ (choiceIndex ("quantization"), 0);
    processor.cycleQuantization();
    EXPECT_EQ (choiceIndex ("quantization"), 1);

    engine.set ("transportControl", 3.0f);
    // Transport control wraps from 3, its last index, to 0.
    processor.cycleTransportControl();
    EXPECT_EQ (choiceIndex ("transportControl"), 0);

    processor.toggleFadeTimeMode();
    EXPECT_EQ (choiceIndex ("fadeTimeMode"), 1);
    processor.toggleFadeTimeMode();
    EXPECT_EQ (choiceIndex ("fadeTimeMode"), 0);

    engine.set ("semitonePlayback", 5.0f);
    // 13 lies outside the -12..12 range, so the value stays at 5; -12, the lower bound, is
    // accepted.
    processor.setSemitones (13);
    EXPECT_EQ (intValue ("semitonePlayback"), 5);
    processor.setSemitones (-12);
    EXPECT_EQ (intValue ("semitonePlayback"), -12);

    engine.set ("slopCoefficient", 40.0f);
    // Turning tempo sync on also sets the jitter to 0.
    processor.toggleTempoSynced();
    EXPECT_TRUE (boolValue ("tempoSynced"));
    EXPECT_EQ (processor.getParameterState().getRawParameterValue ("slopCoefficient")->load(), 0.0f);

    bool done = false;
    processor.uiFlags.reverseDirty = 0;
    // The callback has run by the time the call returns, and reverseDirty is raised again.
    processor.toggleReversePlayback ([&] { done = true; });
    EXPECT_TRUE (done);
    EXPECT_TRUE (boolValue ("reversePlayback"));
    EXPECT_EQ (processor.uiFlags.reverseDirty.load(), 1);

    // Recording starts enabled by default, so one toggle turns it off.
    processor.toggleRecordingEnabled();
    EXPECT_FALSE (boolValue ("recordingEnabled"));
}

TEST_F (ReactionTest, MacroModeStopsEveryLoopAndSwitchesTheFadeMode)
{
    auto& slot = *processor.getLooper (0);
    slot.setState (Looper::playing);
    slot.length = 48000;

    processor.toggleMacroMode();
    // The stop queued by the toggle takes effect only when the pending commands are applied,
    // putting the playing slot into fadingOut.
    processor.applyPendingLooperCommands();

    EXPECT_EQ (slot.getState(), Looper::fadingOut);
    // Macro mode on selects the percentage fade mode (index 1); turning it off returns to seconds
    // (index 0).
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter ("fadeTimeMode"))->getIndex(), 1);

    processor.toggleMacroMode();
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter ("fadeTimeMode"))->getIndex(), 0);
}

TEST_F (ReactionTest, SwitchingPerformanceModeOffWhilePausedResumes)
{
    processor.toggleLiveMode();
    // Enters performance mode, turns recording off and marks the loops as paused, so that leaving
    // the mode has something to undo.
    processor.toggleRecordingEnabled();
    processor.uiFlags.loopersPaused = 1;

    // Leaving performance mode turns recording back on and asks for a resume, since the loops were
    // paused.
    processor.toggleLiveMode();

    EXPECT_FALSE (processor.getParameterState().getRawParameterValue ("liveMode")->load() >= 0.5f);
    EXPECT_TRUE (processor.getParameterState().getRawParameterValue ("recordingEnabled")->load() >= 0.5f);
    EXPECT_EQ (processor.uiFlags.resumeRequested.load(), 1);
}

// Editors may act before the host prepares the processor (some hosts open the editor first).
TEST (UnpreparedTest, EditorActionsChangeParametersAndTouchNoBuffers)
{
    velmarin::test::ScopedTemporaryHome home;
    // The processor is never prepared in this test.
    PellitonV1AudioProcessor processor;

    processor.toggleMacroMode();
    processor.toggleTempoSynced();
    // With no buffers yet, these calls change only parameters: no thread is created, slot 0's
    // buffer stays null and no timer starts.
    processor.reallocateLoopBuffers();
    processor.stopLooper (processor.getLooper (0));

    EXPECT_TRUE (processor.getParameterState().getRawParameterValue ("macroMode")->load() >= 0.5f);
    EXPECT_TRUE (processor.getParameterState().getRawParameterValue ("tempoSynced")->load() >= 0.5f);
    EXPECT_EQ (processor.getResizingThread(), nullptr);
    EXPECT_EQ (processor.getLooper (0)->buffer, nullptr);
    EXPECT_FALSE (processor.isTimerRunning());
    EXPECT_EQ (processor.uiFlags.loopSizeKnobsDirty.load(), 0) << "no listener before preparation";
}
} // namespace
