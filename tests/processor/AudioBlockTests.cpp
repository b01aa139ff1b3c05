/*
 * Runs the audio processor through the Engine test harness and checks what reaches its outputs:
 * loop timing and pre-roll, pitch and reverse playback, the hold and fade of a promoted slot, host
 * transport modes, when recordings start, and which slot a recording replaces. Each test sets
 * parameters by name, calls prepare, then runs whole blocks and gets one vector per output channel
 * back. Some tests also read or set looper state and UI flags between runs. The fixtures share one
 * Engine per test, and `processor` is a reference into it.
 */
#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

using velmarin::test::Engine;
using velmarin::test::peak;
using velmarin::test::rms;
using velmarin::test::sineBurst;

namespace
{
using Signal = std::vector<float>;

// Indices where the signal rises above `level` after at least `quiet` samples below it.
std::vector<size_t> onsets (const Signal& signal, float level, size_t quiet)
{
    // Gaps are measured from the last loud sample, not from the previous onset, so a burst of any
    // length yields one onset. With level 0.3 and quiet 4000, loud samples at 100..580 and then at
    // 5000 give onsets 100 and 5000, because 5000 - 580 = 4420 > 4000.
    std::vector<size_t> result;
    size_t lastLoud = 0;
    // Without this flag the first loud sample would need an index above `quiet` to count, since
    // lastLoud starts at 0.
    bool any = false;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        if (std::abs (signal[i]) > level)
        {
            if (! any || i - lastLoud > quiet)
                result.push_back (i);
            lastLoud = i;
            any = true;
        }
    }
    return result;
}

// Frequency estimated from zero crossings over windows of the signal; the median of the windows.
double frequencyOf (const Signal& signal, size_t from, size_t to, double rate)
{
    // Each window gives crossings / 2 cycles over window / rate seconds. A 300 Hz tone at 48 kHz
    // spans 12.8 cycles in 2048 samples, so it shows 25 or 26 crossings, which gives 293.0 or
    // 304.7 Hz. The median keeps a few disturbed windows from moving the result.
    std::vector<double> estimates;
    const size_t window = 2048;
    // Only whole windows that end by `to` and by the signal's end are used. A range shorter than
    // one window gives no estimates and a result of 0.
    for (auto start = from; start + window <= juce::jmin (to, signal.size()); start += window)
    {
        int crossings = 0;
        for (auto i = start + 1; i < start + window; ++i)
            if ((signal[i - 1] < 0.0f) != (signal[i] < 0.0f))
                ++crossings;
        estimates.push_back (crossings / 2.0 * rate / (double) window);
    }
    std::sort (estimates.begin(), estimates.end());
    return estimates.empty() ? 0.0 : estimates[estimates.size() / 2];
}

// Dry signal off, wet at full level: the output holds only the loops.
class LoopingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        engine.set ("dryVolumePercent", 0.0f);
        engine.set ("wetVolumePercent", 100.0f);
        engine.set ("fadeTimeSeconds", 0.05f);
    }

    Engine engine;
    // This is bound to the fixture's engine. Tests that declare a local Engine shadow `engine` but
    // not this reference.
    PellitonV1AudioProcessor& processor = engine.processor;
};

TEST_F (LoopingTest, BurstComesBackAtTheLoopPeriodWithItsPreRoll)
{
    engine.set ("looperBufferLengthSeconds", 0.5f);
    engine.prepare();

    // 10240 is the start of block 21 when blocks are 512 samples.
    const long long burstStart = 512 * 20;
    auto input = [&] (int channel, long long i) {
        // A quiet lead-in below the threshold, then the loud burst that starts the recording.
        if (i >= burstStart - 400 && i < burstStart)
            return 0.02f * (float) std::sin (0.13 * (double) i);
        return sineBurst (burstStart, 480, 440.0, 0.8f) (channel, i);
    };

    // Three seconds at 48 kHz, with only the first output channel kept.
    const auto output = engine.run (48000 * 3, input)[0];
    const auto found = onsets (output, 0.3f, 4000);
    // Four onsets give at least two gaps for the period check, which starts at k = 2. The gap from
    // the first onset to the second is not held to the period.
    ASSERT_GE (found.size(), 4u);

    // One pass runs from the window start to its end minus the crossfade, inclusive.
    for (size_t k = 2; k < found.size(); ++k)
        EXPECT_NEAR ((double) (found[k] - found[k - 1]), 24001.0, 2.0) << k;

    // The moments before the rise came along: the quiet lead-in precedes every repetition.
    for (size_t k = 1; k < found.size(); ++k)
        EXPECT_GT (rms (output, found[k] - 300, found[k] - 60), 0.003f) << k;
    // Only the 400-sample lead-in was captured before the rise. A window 3000..1000 samples before
    // a repetition must hold nothing, while 300..60 samples before it lies inside the lead-in,
    // whose rms is about 0.014.
    EXPECT_LT (rms (output, found[1] - 3000, found[1] - 1000), 1.0e-4f);
}

TEST_F (LoopingTest, PitchChangesThePlaybackRate)
{
    struct Case { int semitones; double expectedHz; };
    for (const auto& testCase : { Case { 0, 300.0 }, Case { 12, 600.0 }, Case { -12, 150.0 } })
    {
        // A fresh engine for each case. The fixture's SetUp settings do not apply to it, so the
        // dry level is set again here.
        Engine engine;
        engine.set ("dryVolumePercent", 0.0f);
        engine.set ("looperBufferLengthSeconds", 1.0f);
        engine.set ("semitonePlayback", (float) testCase.semitones);
        engine.prepare();

        // The 300 Hz input ends at 10240 + 64000 = 74240 samples. Measuring from 96000 onward
        // therefore sees only the loop, because the dry signal is off.
        const auto output = engine.run (48000 * 5, sineBurst (10240, 64000, 300.0, 0.5f))[0];
        const auto measured = frequencyOf (output, 48000 * 2, 48000 * 5, 48000.0);
        // The tolerance is 3%, which is 18 Hz at 600 and 4.5 Hz at 150.
        EXPECT_NEAR (measured, testCase.expectedHz, testCase.expectedHz * 0.03) << testCase.semitones << " semitones";
    }
}

TEST_F (LoopingTest, ReversePlaysTheLoopBackwards)
{
    for (bool reverse : { false, true })
    {
        Engine engine;
        engine.set ("dryVolumePercent", 0.0f);
        engine.set ("wetVolumePercent", 100.0f);
        engine.set ("looperBufferLengthSeconds", 1.0f);
        engine.set ("reversePlayback", reverse ? 1.0f : 0.0f);
        engine.prepare();

        // A loud burst starts the recording; a soft one follows 12000 samples later.
        auto input = [] (int channel, long long i) {
            return sineBurst (10240, 480, 500.0, 0.8f) (channel, i) + sineBurst (22240, 480, 500.0, 0.25f) (channel, i);
        };
        const auto output = engine.run (48000 * 5, input)[0];

        // With a 0.5 threshold only the 0.8 burst's repetitions are found. The 0.1 threshold finds
        // the 0.25 burst as well.
        const auto loud = onsets (output, 0.5f, 4000);
        const auto any = onsets (output, 0.1f, 4000);
        ASSERT_GE (loud.size(), 3u);

        // Where does the soft burst sit relative to a loud one in the steady part?
        const auto reference = loud[2];
        bool softAfter = false, softBefore = false;
        for (auto onset : any)
        {
            // Onsets whose burst peaks above 0.5 are loud ones and are skipped; the soft burst
            // peaks near 0.25.
            if (peak (output, onset, onset + 480) > 0.5f)
                continue;
            if (onset > reference && onset - reference > 11000 && onset - reference < 13000)
                softAfter = true;
            if (onset < reference && reference - onset > 10000 && reference - onset < 13000)
                softBefore = true;
        }

        EXPECT_EQ (softAfter, ! reverse) << (reverse ? "reverse" : "forward");
        EXPECT_EQ (softBefore, reverse) << (reverse ? "reverse" : "forward");
    }
}

TEST_F (LoopingTest, FiniteHoldStartsTheFadeAfterExactlyTheHoldLength)
{
    engine.set ("looperBufferLengthSeconds", 0.5f);
    engine.set ("decayRateSeconds", 1.0f);
    engine.prepare();

    // Run block by block until the recording is promoted into its slot.
    Looper* slot = nullptr;
    // The limit of 400 blocks is about 4.3 s. exchange(false) clears the flag as it is read, so
    // the promotion is seen once.
    for (int block = 0; block < 400 && slot == nullptr; ++block)
    {
        engine.run (512, sineBurst (10240, 480, 440.0, 0.8f));
        for (int i = 0; i < 5; ++i)
            if (processor.getLooper (i)->promoted.exchange (false))
                slot = processor.getLooper (i);
    }
    ASSERT_NE (slot, nullptr);

    // 93 blocks = 47616 samples: within the 48000-sample hold.
    engine.run (93 * 512);
    EXPECT_EQ (slot->getState(), Looper::playing);

    // The hold counts the samples rendered since the promotion; the fade starts on the sample
    // that finds more than the hold played before it, the 48002nd, and counts that sample.
    engine.run (512);
    const auto rendered = 94 * 512;
    const auto firstFadeSample = 48000 + 2;
    EXPECT_EQ (slot->getState(), Looper::fadingOut);
    // The count is 94 * 512 = 48128 rendered samples, minus 48002, plus 1, which gives 127 samples
    // of fade.
    EXPECT_EQ (slot->fadeCounter, rendered - firstFadeSample + 1);

    // Once faded the slot is idle and the output silent.
    const auto output = engine.run (48000)[0];
    EXPECT_EQ (slot->getState(), Looper::idle);
    // A fade time of 0.05 s is 2400 samples, so everything after sample 24000 of this run lies
    // well past the fade.
    EXPECT_LT (peak (output, 24000, output.size()), 1.0e-4f);
}

//==============================================================================
// A steady loop of a 300 Hz tone, promoted and playing, for the transport tests.
class TransportTest : public LoopingTest
{
protected:
    void startLoop (const char* transportLabelIndex)
    {
        // The label index arrives as text and is parsed to a float for the choice parameter. It is
        // set before prepare, like the loop length.
        engine.set ("transportControl", std::atof (transportLabelIndex));
        engine.set ("looperBufferLengthSeconds", 1.0f);
        engine.prepare();
        // A 300 Hz burst of 60000 samples starting at 10240, with a 1 s loop. After 3 s slot 0
        // must be playing.
        engine.run (48000 * 3, sineBurst (10240, 60000, 300.0, 0.5f));
        ASSERT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    }

    Looper& slot() { return *processor.getLooper (0); }
};

TEST_F (TransportTest, PauseFadesOutAndResumesWhereItStopped)
{
    startLoop ("1"); // "Pause"
    engine.playHead.playing = false;
    engine.run (512);
    EXPECT_EQ (slot().getState(), Looper::pausing);
    // The position is captured while the slot is pausing; after the resume it must continue from
    // here.
    const auto saved = slot().savedPosition;

    auto output = engine.run (48000)[0];
    EXPECT_EQ (slot().getState(), Looper::paused);
    // The first 12000 samples of this run may still hold the fade-out and are not checked.
    EXPECT_LT (peak (output, 12000, output.size()), 1.0e-3f);

    engine.playHead.playing = true;
    engine.run (512);
    EXPECT_EQ (slot().getState(), Looper::playing);
    // One block after the resume, the position has advanced 512 samples past the saved one.
    EXPECT_NEAR (slot().position, saved + 512.0, 1.0) << "resumed where it paused";
    output = engine.run (24000)[0];
    EXPECT_GT (rms (output, 0, output.size()), 0.1f);
}

TEST_F (TransportTest, RestartResumesFromTheLoopStart)
{
    startLoop ("2"); // "Restart"
    engine.playHead.playing = false;
    engine.run (48000);
    EXPECT_EQ (slot().getState(), Looper::paused);
    // Under Restart the saved position is the loop start, so one block later the position is near
    // 512.
    EXPECT_EQ (slot().savedPosition, 0.0);

    engine.playHead.playing = true;
    engine.run (512);
    EXPECT_NEAR (slot().position, 512.0, 1.0);
    EXPECT_GT (rms (engine.run (24000)[0], 0, 24000), 0.1f);
}

TEST_F (TransportTest, StopFadesOutAndAStartBringsNothingBack)
{
    startLoop ("3"); // "Stop"
    engine.playHead.playing = false;
    engine.run (512);
    EXPECT_EQ (slot().getState(), Looper::fadingOut);
    engine.run (48000);
    EXPECT_EQ (slot().getState(), Looper::idle);

    engine.playHead.playing = true;
    const auto output = engine.run (48000)[0];
    // Starting the host again leaves the idle slot idle and the output silent.
    EXPECT_EQ (slot().getState(), Looper::idle);
    EXPECT_LT (peak (output, 0, output.size()), 1.0e-3f);
}

TEST_F (TransportTest, NoTransportControlIgnoresTheHostButNotThePauseButton)
{
    startLoop ("0"); // "No transport control"
    engine.playHead.playing = false;
    engine.run (48000);
    // In this mode the host stopping has no effect on the slot.
    EXPECT_EQ (slot().getState(), Looper::playing);

    processor.uiFlags.pauseRequested = 1;
    engine.run (48000);
    EXPECT_EQ (slot().getState(), Looper::paused);
    // The request flag is consumed (reset to 0), and loopersPaused reports the paused state back.
    EXPECT_EQ (processor.uiFlags.pauseRequested.load(), 0);
    EXPECT_EQ (processor.uiFlags.loopersPaused.load(), 1);

    processor.uiFlags.resumeRequested = 1;
    engine.run (512);
    EXPECT_EQ (slot().getState(), Looper::playing);
    EXPECT_EQ (processor.uiFlags.loopersPaused.load(), 0);
}

// Slots paused at or above a looper count lowered during the pause are reset: a resume brings
// back only the slots below the count.
TEST_F (TransportTest, LoweringTheCountDuringAPauseEndsThePausedSlotsAboveIt)
{
    startLoop ("1"); // "Pause"
    for (int i : { 1, 2 })
        velmarin::test::startPlaying (*processor.getLooper (i), 48000, 480, velmarin::test::tone (200.0, 0.2f));

    engine.playHead.playing = false;
    engine.run (48000);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (processor.getLooper (i)->getState(), Looper::paused) << i;

    engine.set ("looperBufferNumber", 1.0f);
    // One block lets the lowered count take effect before the host starts again.
    engine.run (512);
    engine.playHead.playing = true;
    engine.run (512);

    EXPECT_EQ (slot().getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (1)->getState(), Looper::idle);
    EXPECT_EQ (processor.getLooper (2)->getState(), Looper::idle);
}

TEST_F (TransportTest, PauseButtonUnderStopFadesOutAndResets)
{
    startLoop ("3");
    processor.uiFlags.pauseRequested = 1;
    engine.run (48000);
    // With Stop selected, the pause button leads to idle rather than paused.
    EXPECT_EQ (slot().getState(), Looper::idle);
}

TEST_F (TransportTest, NoRecordingStartsFor2Point5SecondsAfterAStop)
{
    startLoop ("1");
    engine.playHead.playing = false;
    // The stop is seen in this block; the delay counts from here.
    engine.run (512);

    // Loud input two seconds after the stop: nothing records.
    engine.run (48000 * 2, [] (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); });
    // The loud input ends 512 + 96000 = 96512 samples (about 2.01 s) after the stop, which is
    // under the 2.5 s (120000 samples).
    EXPECT_FALSE (processor.isRecording());
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);

    engine.run (48000);
    engine.run (512, [] (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); });
    // By now 144512 samples (about 3 s) have passed since the stop, so loud input starts a
    // recording again.
    EXPECT_TRUE (processor.isRecording());
}

//==============================================================================
TEST_F (LoopingTest, DirectionChangeCrossfadesTwoPassesWithoutAClick)
{
    // A twin engine gets the same settings and input but never changes direction. Its output is
    // what the loop would have played.
    Engine reference;
    for (auto* e : { &engine, &reference })
    {
        e->set ("dryVolumePercent", 0.0f);
        e->set ("wetVolumePercent", 100.0f);
        e->set ("fadeTimeSeconds", 0.05f);
        e->set ("looperBufferLengthSeconds", 1.0f);
        e->prepare();
    }

    auto input = sineBurst (10240, 60000, 300.0, 0.5f);
    const auto before = engine.run (48000 * 3, input)[0];
    reference.run (48000 * 3, input);

    engine.set ("reversePlayback", 1.0f);
    const auto changed = engine.run (512)[0];
    const auto unchanged = reference.run (512)[0];

    // The first sample after the change must match the unchanged engine, so the outgoing pass
    // starts at full gain.
    EXPECT_FLOAT_EQ (changed[0], unchanged[0]) << "the old direction starts at full gain";
    EXPECT_TRUE (processor.getCurrentReverse());

    auto after = engine.run (4096)[0];
    // The last 512 samples before the change, the changed block and 4096 samples after it are
    // joined, so steps across both block seams are checked.
    Signal joined (before.end() - 512, before.end());
    joined.insert (joined.end(), changed.begin(), changed.end());
    joined.insert (joined.end(), after.begin(), after.end());

    float largestStep = 0.0f;
    for (size_t i = 1; i < joined.size(); ++i)
        largestStep = juce::jmax (largestStep, std::abs (joined[i] - joined[i - 1]));
    // The largest step of a 0.5-amplitude 300 Hz sine at 48 kHz is 0.5 * 2π * 300 / 48000 ≈
    // 0.0196. The limit of 1.5 times that is about 0.029.
    const auto toneStep = 0.5f * (float) (juce::MathConstants<double>::twoPi * 300.0 / 48000.0);
    EXPECT_LT (largestStep, 1.5f * toneStep) << "no click at the direction change";

    // Afterwards the loop plays on backwards, no longer in step with the forward reference.
    const auto referenceAfter = reference.run (4096)[0];
    float difference = 0.0f;
    for (size_t i = 0; i < after.size(); ++i)
        difference = juce::jmax (difference, std::abs (after[i] - referenceAfter[i]));
    EXPECT_GT (difference, 0.1f);
    // A full-level 0.5 sine has an rms near 0.35, so 0.2 shows the loop is still playing rather
    // than faded.
    EXPECT_GT (rms (after, 0, after.size()), 0.2f);
}

TEST (MonoToStereoTest, DryGoesToTheFirstChannelAndLoopsToBoth)
{
    Engine engine (1, 2);
    engine.set ("dryVolumePercent", 50.0f);
    engine.set ("wetVolumePercent", 100.0f);
    engine.set ("looperBufferLengthSeconds", 0.5f);
    engine.prepare();

    auto output = engine.run (48000 * 2, sineBurst (10240, 4800, 440.0, 0.5f));
    // While the input plays, the second channel has only what the loops add.
    EXPECT_GT (peak (output[0], 10240, 10240 + 4800), 0.2f);
    // The 0.5 s loop has not started playing during the burst, so channel 1 is near zero while
    // channel 0 carries the dry signal at 50%.
    EXPECT_LT (peak (output[1], 10240, 10240 + 4800), 1.0e-6f);

    // Once the input is silent both channels carry the same loop.
    output = engine.run (48000);
    EXPECT_GT (rms (output[0], 0, 48000), 0.05f);
    // Every sample is compared exactly, so any difference in wet processing between the channels
    // fails.
    for (size_t i = 0; i < output[0].size(); ++i)
        ASSERT_FLOAT_EQ (output[0][i], output[1][i]) << i;
}

TEST (LimiterTest, KeepsTheFirstTwoOutputsAtMinusPoint3Decibels)
{
    Engine engine;
    engine.set ("dryVolumePercent", 100.0f);
    engine.set ("recordingEnabled", 0.0f);
    engine.prepare();

    // A ratio of 1000 lets a signal 6 dB over the threshold through 0.007 dB above it.
    const auto ceiling = juce::Decibels::decibelsToGain (-0.3f) * 1.001f;
    const auto output = engine.run (48000, [] (int, long long i) { return 2.0f * (float) std::sin ((double) i * 0.05); });

    for (const auto& channel : output)
    {
        // The first 64 samples are left out of both checks.
        EXPECT_LE (peak (channel, 64, channel.size()), ceiling);
        // The lower bound shows the peaks are held just under the ceiling, not pushed far below
        // it.
        EXPECT_GT (peak (channel, 64, channel.size()), ceiling - 0.01f);
    }
}

// Tempi no host offers (below 1 or above 1000 bpm) are ignored like undefined ones: they would
// make synced sizes of hours, or of a few samples.
// reset() ends the gain ramps at their targets and clears the filters and the limiter, so the
// next block is the input at the dry level exactly: no ramp, no ringing loop, no gain reduction.
TEST (ResetTest, EndsTheGainRampsAndClearsTheFiltersAndTheLimiter)
{
    Engine engine;
    engine.set ("recordingEnabled", 0.0f);
    engine.set ("dryVolumePercent", 100.0f);
    engine.set ("wetVolumePercent", 100.0f);
    engine.prepare();
    auto& processor = engine.processor;
    // The loud input at 2.0 drives the limiter into gain reduction. The quiet input at 0.1 stays
    // far under its threshold.
    auto loud = [] (int, long long i) { return 2.0f * (float) std::sin ((double) i * 0.05); };
    auto quiet = [] (int, long long i) { return 0.1f * (float) std::sin ((double) i * 0.05); };

    // A loop through the filters and an input far above the limiter's threshold.
    velmarin::test::startPlaying (*processor.getLooper (0), 48000, 480, velmarin::test::tone (300.0, 0.5f));
    engine.run (4800, loud);
    // The loop is stopped here, so after the reset nothing from it should reach the output.
    processor.getLooper (0)->setState (Looper::idle);
    engine.set ("dryVolumePercent", 50.0f);
    engine.run (64, loud); // the dry gain is now ramping down

    processor.reset();
    // The generator is indexed by the engine's running sample count, so the expected values are
    // computed at the same indices.
    const auto start = engine.elapsed;
    const auto output = engine.run (512, quiet);

    for (const auto& channel : output)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_FLOAT_EQ (channel[i], 0.5f * quiet (0, start + (long long) i)) << i;
}

TEST (HostTempoTest, TempiOutsideWhatHostsOfferAreIgnored)
{
    Engine engine;
    engine.set ("tempoSynced", 1.0f);
    engine.prepare();

    engine.playHead.tempo = 100.0;
    engine.run (512);
    ASSERT_EQ (engine.processor.getHostTempo(), 100.0);

    for (double bad : { 0.0, -20.0, std::nan (""), std::numeric_limits<double>::infinity(), 0.001, 0.999, 1000.5, 1.0e7 })
    {
        engine.playHead.tempo = bad;
        engine.run (512);
        EXPECT_EQ (engine.processor.getHostTempo(), 100.0) << bad;
        // At 100 bpm a 4-beat bar lasts 2.4 s, so half a bar is 1.2 s, or 57600 samples at 48 kHz.
        EXPECT_EQ (engine.processor.requiredBufferLength (1.0), 57600) << "half a bar at 100 bpm";
    }

    engine.playHead.hasPosition = false;
    engine.run (512);
    // Without a position from the host, the last valid tempo is kept.
    EXPECT_EQ (engine.processor.getHostTempo(), 100.0);

    engine.playHead.hasPosition = true;
    for (double edge : { 1000.0, 1.0 })
    {
        engine.playHead.tempo = edge;
        engine.run (512);
        EXPECT_EQ (engine.processor.getHostTempo(), edge);
    }
    // At 1 bpm a bar lasts 240 s, so half a bar is 5,760,000 samples.
    EXPECT_EQ (engine.processor.requiredBufferLength (1.0), 60 * 4 * 48000 / 2) << "half a bar at 1 bpm";
}

TEST_F (LoopingTest, SilenceInGivesSilenceOutOnceTheLoopsHaveFaded)
{
    engine.set ("looperBufferLengthSeconds", 0.3f);
    engine.set ("decayRateSeconds", 1.0f);
    engine.set ("dryVolumePercent", 100.0f);
    engine.prepare();

    // The burst is 2000 samples long; after 4 s with a 1 s hold, all five slots must be idle.
    engine.run (48000 * 4, sineBurst (10240, 2000, 440.0, 0.8f));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (processor.getLooper (i)->getState(), Looper::idle);

    const auto output = engine.run (48000 * 2);
    for (const auto& channel : output)
        for (auto sample : channel)
        {
            // Each sample must be neither subnormal nor above 1e-20, so no tail is left decaying
            // in the filters.
            ASSERT_NE (std::fpclassify (sample), FP_SUBNORMAL);
            ASSERT_LT (std::abs (sample), 1.0e-20f);
        }
}

//==============================================================================
class RecordingTest : public LoopingTest
{
protected:
    void SetUp() override
    {
        LoopingTest::SetUp();
        engine.set ("looperBufferLengthSeconds", 0.2f);
        // A 0.2 s loop is 9600 samples at 48 kHz.
        engine.prepare();
    }

    // Static, so it can be passed directly as a generator.
    static float loud (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); }
};

TEST_F (RecordingTest, NoRecordingInTheFirstBlockAfterPreparation)
{
    engine.run (512, loud);
    EXPECT_FALSE (processor.isRecording());
    engine.run (512, loud);
    EXPECT_TRUE (processor.isRecording());
}

TEST_F (RecordingTest, ARecordingFinishedAboveTheThresholdWaitsForTheLevelToFall)
{
    int recordings = 0;
    bool wasRecording = false;
    // Runs 512-sample blocks and counts each change of isRecording from false to true.
    auto count = [&] (long long samples, const Engine::Generator& input) {
        for (long long done = 0; done < samples; done += 512)
        {
            engine.run (512, input);
            if (processor.isRecording() && ! wasRecording)
                ++recordings;
            wasRecording = processor.isRecording();
        }
    };

    // Input that never drops below the threshold gives only one recording, however many loop
    // lengths pass.
    count (48000 * 2, loud); // ten loop lengths of continuous input
    EXPECT_EQ (recordings, 1);
    // An empty generator is passed for these 2048 samples; then the loud input starts a second
    // recording.
    count (2048, {});
    count (2048, loud);
    EXPECT_EQ (recordings, 2);
}

TEST_F (RecordingTest, SwitchingMacroModeAbandonsTheRecording)
{
    engine.run (1024, loud);
    ASSERT_TRUE (processor.isRecording());
    engine.set ("macroMode", 1.0f);
    engine.run (512, loud);
    EXPECT_FALSE (processor.isRecording());
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);
}

TEST_F (RecordingTest, ChoosesTheSlotItReplaces)
{
    // Each slot's setup holds its state, the samples it has played, and the fade samples it has
    // left.
    struct SlotSetup { int state; std::uint64_t played; int fadeLeft; };
    struct Case { std::vector<SlotSetup> slots; int expected; };
    // The expected slots are an idle slot first; then a slot fading out with 100 left over playing
    // ones; then, among playing slots, the one that has played most, with a tie going to the lower
    // index (5000 at index 1 over 5000 at index 2); then index 0 when all are equal.
    const Case cases[] = {
        { { { Looper::idle, 0, 0 }, { Looper::playing, 10, 0 }, { Looper::playing, 10, 0 } }, 0 },
        { { { Looper::playing, 2000, 0 }, { Looper::fadingOut, 0, 100 }, { Looper::playing, 5000, 0 } }, 1 },
        { { { Looper::playing, 2000, 0 }, { Looper::playing, 5000, 0 }, { Looper::playing, 5000, 0 } }, 1 },
        { { { Looper::playing, 0, 0 }, { Looper::playing, 0, 0 }, { Looper::playing, 0, 0 } }, 0 },
    };

    for (const auto& testCase : cases)
    {
        Engine engine;
        engine.set ("looperBufferLengthSeconds", 0.2f);
        engine.prepare();
        engine.run (512);

        auto& processor = engine.processor;
        // A fadeLength of 24000 is set on the recorder before the slots are configured.
        processor.getRecorder()->fadeLength = 24000;
        for (int i = 0; i < 3; ++i)
        {
            auto& looper = *processor.getLooper (i);
            looper.setState (testCase.slots[(size_t) i].state);
            looper.samplesPlayed = testCase.slots[(size_t) i].played;
            looper.fadeLength = 30000;
            // fadeLength - fadeCounter is the number of fade samples left.
            looper.fadeCounter = 30000 - testCase.slots[(size_t) i].fadeLeft;
        }

        engine.run (512, loud);
        ASSERT_TRUE (processor.isRecording());
        EXPECT_EQ (processor.getTargetSlot(), testCase.expected);
    }
}

TEST_F (RecordingTest, AFadingOutTargetKeepsFadingUntilThePromotionReplacesIt)
{
    auto& first = *processor.getLooper (0);
    for (int i = 0; i < 3; ++i)
        processor.getLooper (i)->setState (Looper::playing);
    first.setState (Looper::fadingOut);
    first.fadeLength = 1000000;
    // Left in the fade: 1000000 - 976999 = 23001 samples, which is below the recorder's 24000.
    first.fadeCounter = 999999 - 23000; // little enough left to be chosen
    processor.getRecorder()->fadeLength = 24000;

    engine.run (512, loud);
    ASSERT_EQ (processor.getTargetSlot(), 0);
    auto* oldRecord = processor.getLooper (0);

    // Recording finishes (0.2 s plus crossfade) and fades in over 0.05 s.
    for (int block = 0; block < 60 && ! processor.getLooper (0)->promoted.load(); ++block)
    {
        engine.run (512);
        if (processor.getRecorder()->getState() == Looper::fadingIn)
            EXPECT_NE (oldRecord->getState(), Looper::beingReplaced);
    }

    EXPECT_TRUE (processor.getLooper (0)->promoted.load());
    EXPECT_NE (processor.getLooper (0), oldRecord);
    EXPECT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    // The recorder and slot 0 swap objects: the new slot is the former recorder, and the old slot
    // becomes the recorder in an idle state.
    EXPECT_EQ (processor.getRecorder(), oldRecord);
    EXPECT_EQ (oldRecord->getState(), Looper::idle);
}
} // namespace
