/*
 * Exercises the processor's loop-slot logic through gtest: semitone quantisation and pitch ratios,
 * required loop lengths for free, tempo-synced and macro sizes, fade and hold lengths, stopping
 * slots, lowering the slot count, grid-column allocation, resetting slots and installing
 * replacement buffers. Most tests use a fixture whose Engine prepares the processor and drives it
 * with set and run, and the expected sample counts assume 48000 samples per second. One test
 * builds an unprepared processor instead. Cached flags and tempo only follow the parameters after
 * a processed block, and slot commands only take effect at applyPendingLooperCommands, so tests
 * call these before checking.
 */
#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <set>

using velmarin::test::Engine;

namespace
{
class LoopSlotTest : public testing::Test
{
protected:
    // Preparing installs the parameter listeners the tests rely on; the HoldTest case below shows
    // what has to be done by hand without it.
    void SetUp() override { engine.prepare(); }

    // One silent block: the cached sync and macro flags and the tempo follow the parameters.
    void runSilentBlock() { engine.run (engine.blockSize); }

    // Shorthand for the engine's processor, which every test queries directly.
    PellitonV1AudioProcessor& processor = engine.processor;
    Engine engine;
};

TEST_F (LoopSlotTest, QuantisesSemitonesByLabel)
{
    // Each case is a quantization choice index, an input in semitones and the snapped result.
    struct Case { int quantizationIndex; int semitones; int expected; };
    // Index 1 snaps to whole octaves, with exactly six semitones going to zero. Index 2 maps 4 to
    // 0, 5 and 9 to 7 and 10 to 12. Index 0 passes values through, and negative inputs mirror
    // positive ones.
    const Case cases[] = {
        { 1, 6, 0 }, { 1, 7, 12 }, { 1, -6, 0 }, { 1, -7, -12 },
        { 2, 4, 0 }, { 2, 5, 7 }, { 2, 9, 7 }, { 2, 10, 12 }, { 2, -4, 0 }, { 2, -5, -7 }, { 2, -9, -7 }, { 2, -10, -12 },
        { 0, 5, 5 }, { 0, -11, -11 },
    };

    for (const auto& testCase : cases)
    {
        // No block runs between cases, so the choice takes effect as soon as it is set.
        engine.set ("quantization", (float) testCase.quantizationIndex);
        EXPECT_EQ (processor.quantiseSemitones (testCase.semitones), testCase.expected)
            << "quantization " << testCase.quantizationIndex << ", " << testCase.semitones << " semitones";
    }
}

TEST_F (LoopSlotTest, RatiosFollowTheTableAndThePitchParameter)
{
    // The expected ratios are table values with six decimals rather than exact powers of two,
    // since EXPECT_DOUBLE_EQ tolerates only a few units in the last place.
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (12), 2.0);
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (-12), 0.5);
    // A negative count uses the reciprocal of the positive entry.
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (-1), 1.0 / 1.059463);
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (7), 1.498307);
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (0), 1.0);
    // A count of 40 still gives 2.0, the octave entry.
    EXPECT_DOUBLE_EQ (processor.ratioForSemitones (40), 2.0);

    // getCurrentRatio applies the quantisation to the semitonePlayback value before looking up the
    // ratio.
    engine.set ("semitonePlayback", 7.0f);
    EXPECT_DOUBLE_EQ (processor.getCurrentRatio(), 1.498307);

    engine.set ("quantization", 1.0f); // "Octaves": 7 becomes 12
    EXPECT_EQ (processor.getQuantisedSemitones(), 12);
    EXPECT_DOUBLE_EQ (processor.getCurrentRatio(), 2.0);
}

TEST_F (LoopSlotTest, RequiredLengthsForFreeSyncedAndMacroSizes)
{
    // Free size: the ratio plays no part.
    EXPECT_EQ (processor.requiredBufferLength(), 72000);
    EXPECT_EQ (processor.requiredBufferLength (0.5), 72000);

    // tempoSynced is cached during processing, hence the silent block before lengths are read; the
    // size choice itself is read at once.
    engine.set ("tempoSynced", 1.0f);
    engine.set ("looperBufferLengthSynced", 7.0f); // "Dotted eighth note (3/16 bar)"
    runSilentBlock();
    // At the default tempo one bar is 96000 samples, so 3/16 bar is 18000, and the ratio scales
    // it: 0.5 gives 9000.
    EXPECT_EQ (processor.requiredBufferLength (1.0), 18000);
    EXPECT_EQ (processor.requiredBufferLength (0.5), 9000);

    engine.set ("looperBufferLengthSynced", 14.0f); // "Whole note (1 bar)": the fall-through, one bar
    EXPECT_EQ (processor.requiredBufferLength (1.0), 96000);
    engine.set ("looperBufferLengthSynced", 0.0f); // "Sixty-fourth note (1/64 bar)"
    // 1/64 of 96000 is 1500.
    EXPECT_EQ (processor.requiredBufferLength (1.0), 1500);

    // A tempo change also needs a processed block; at 90 bpm one bar is 4 × 60 / 90 s, 128000
    // samples, so half a bar is 64000.
    engine.playHead.tempo = 90.0;
    runSilentBlock();
    engine.set ("looperBufferLengthSynced", 12.0f); // half a bar at 90 bpm
    EXPECT_EQ (processor.requiredBufferLength (1.0), 64000);

    // Macro sizes count in beats and bars: one beat at 90 bpm is 32000 samples, eight bars 8 ×
    // 128000 = 1024000, three bars 384000.
    engine.set ("macroMode", 1.0f);
    runSilentBlock();
    engine.set ("macroLooperBufferLengthSynced", 0.0f); // "One beat (quarter note)": the fall-through
    EXPECT_EQ (processor.requiredBufferLength (1.0), 32000);
    engine.set ("macroLooperBufferLengthSynced", 13.0f); // "Eight bars"
    EXPECT_EQ (processor.requiredBufferLength (1.0), 1024000);
    engine.set ("macroLooperBufferLengthSynced", 8.0f); // "Three bars"
    EXPECT_EQ (processor.requiredBufferLength (1.0), 384000);

    engine.set ("tempoSynced", 0.0f);
    engine.set ("macroLooperBufferLengthSeconds", 40.0f);
    runSilentBlock();
    // Reading the value back makes the expectation use whatever the parameter actually stored.
    const auto macroSize = processor.getParameterState().getRawParameterValue ("macroLooperBufferLengthSeconds")->load();
    EXPECT_NEAR (macroSize, 40.0f, 0.001f);
    // A free macro size in seconds ignores the ratio of 2.0, as the free non-macro size does.
    EXPECT_EQ (processor.requiredBufferLength (2.0), (int) (48000.0f * macroSize));
}

// Whatever the ratio, a synced length is cut to the longest loop rather than overflowing an int
// (the slowest accepted tempo with the longest sizes at the highest host rates gets there).
TEST_F (LoopSlotTest, SyncedLengthsNeverOverflow)
{
    engine.playHead.tempo = 1.0;
    engine.set ("tempoSynced", 1.0f);
    engine.set ("looperBufferLengthSynced", 14.0f); // "Whole note (1 bar)": 240 s at 1 bpm
    runSilentBlock();

    // One bar at 1 bpm is 240 s, 11520000 samples, which doubles cleanly with ratio 2.
    EXPECT_EQ (processor.requiredBufferLength (1.0), 240 * 48000);
    EXPECT_EQ (processor.requiredBufferLength (2.0), 2 * 240 * 48000);
    // Ratio 200 would give 2304000000 samples, above the largest int, so the result is clamped to
    // maximumLoopLength.
    EXPECT_EQ (processor.requiredBufferLength (200.0), PellitonV1AudioProcessor::maximumLoopLength);
}

TEST_F (LoopSlotTest, FadeLengthInSecondsOrAsPercentageOfTheLoop)
{
    engine.set ("fadeTimeSeconds", 0.25f);
    // In seconds mode the fade is 0.25 × 48000 = 12000 samples even though the loop is only 10000
    // long.
    EXPECT_EQ (processor.fadeLengthSamples (10000), 12000);

    engine.set ("fadeTimeMode", 1.0f); // "Percentage": the fall-through of the seconds test
    engine.set ("fadeTimePercentage", 50.0f);
    // Half of the 10000-sample loop.
    EXPECT_EQ (processor.fadeLengthSamples (10000), 5000);
}

TEST_F (LoopSlotTest, HoldIsInfiniteExactlyAtItsMaximum)
{
    // Each case picks normal or macro mode, a hold in seconds and whether that hold counts as
    // infinite.
    struct Case { bool macro; float hold; bool infinite; };
    const Case cases[] = {
        { false, 15.0f, true }, { false, 14.99f, false }, { false, 1.0f, false },
        { true, 60.0f, true }, { true, 59.99f, false },
    };

    for (const auto& testCase : cases)
    {
        engine.set ("macroMode", testCase.macro ? 1.0f : 0.0f);
        engine.set (testCase.macro ? "macroDecayRateSeconds" : "decayRateSeconds", testCase.hold);
        // Only the exact maximum, 15 s normally and 60 s in macro mode, is infinite; just below it
        // the hold is finite.
        EXPECT_EQ (processor.isHoldInfinite(), testCase.infinite) << testCase.hold;
        if (! testCase.infinite)
            EXPECT_EQ (processor.getHoldLengthSamples(), (std::uint64_t) (48000.0f * testCase.hold));
    }
}

TEST_F (LoopSlotTest, FiniteHoldBringsFadingSlotsBelowTheCountBackToPlaying)
{
    engine.set ("looperBufferNumber", 2.0f);
    // The count change is queued and only applied here, before the slots are arranged.
    processor.applyPendingLooperCommands();

    processor.getLooper (0)->setState (Looper::fadingOut);
    processor.getLooper (1)->setState (Looper::playing);
    processor.getLooper (1)->samplesPlayed = 5000;
    processor.getLooper (2)->setState (Looper::fadingOut); // at or above the count: untouched

    // Making the hold finite queues a restart: a slot below the count that was fading out plays
    // again, and the played counts of slots below the count go back to zero.
    engine.set ("decayRateSeconds", 4.0f);
    processor.applyPendingLooperCommands();

    EXPECT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (0)->samplesPlayed, 0u);
    EXPECT_EQ (processor.getLooper (1)->samplesPlayed, 0u);
    EXPECT_EQ (processor.getLooper (2)->getState(), Looper::fadingOut);
}

// The restart a finite hold queues must find the hold already finite when it is applied, which
// before the first preparation is at once.
TEST (HoldTest, AHoldMadeFiniteRestartsTheFadingSlotsWhenTheRestartIsApplied)
{
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    // A new processor starts with the hold at its maximum, which the test above shows is infinite.
    ASSERT_TRUE (processor.isHoldInfinite());
    processor.getLooper (0)->setState (Looper::fadingOut);
    processor.getLooper (0)->samplesPlayed = 700;

    auto* hold = processor.getParameterState().getParameter ("decayRateSeconds");
    // Set through the host-facing parameter, converted to its normalised 0 to 1 range.
    hold->setValueNotifyingHost (hold->convertTo0to1 (4.0f));
    processor.updateHoldTime(); // no listener before preparation: the reaction made by hand

    EXPECT_FALSE (processor.isHoldInfinite());
    EXPECT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (0)->samplesPlayed, 0u);
}

TEST_F (LoopSlotTest, StopLooperFromEveryState)
{
    // Each case is the state before stopping, the state after, and the fade counter and fade
    // length the command leaves.
    struct Case { int from; int to; int fadeCounter; int fadeLength; };
    // Each looper: length 48000, fadeLength 24000, fadeCounter 600, samplesPlayed 12000.
    // Fade seconds 0.5 -> fadeLengthSamples = 24000; quick fade 0.1 s = 4800.
    const Case cases[] = {
        { Looper::idle, Looper::idle, 600, 24000 },
        { Looper::fadingIn, Looper::fadingOut, 2400, 4800 },
        { Looper::playing, Looper::fadingOut, 0, 24000 },
        { Looper::beingReplaced, Looper::fadingOut, 0, 24000 },
        { Looper::fadingOut, Looper::fadingOut, 600, 24000 },
        { Looper::pausing, Looper::fadingOut, 600, 24000 },
        { Looper::paused, Looper::idle, 600, 24000 },
        { Looper::resuming, Looper::fadingOut, 0, 24000 },
        { Looper::resumingWhilePausing, Looper::fadingOut, 0, 24000 },
    };

    for (const auto& testCase : cases)
    {
        auto& looper = *processor.getLooper (1);
        looper.setState (testCase.from);
        looper.length = 48000;
        looper.fadeLength = 24000;
        looper.fadeCounter = 600;
        looper.samplesPlayed = 12000;

        // stopLooper only queues the change; applyPendingLooperCommands carries it out, as the
        // audio thread would.
        processor.stopLooper (&looper);
        EXPECT_EQ (looper.getState(), testCase.from) << "changes wait for the audio thread";
        processor.applyPendingLooperCommands();

        EXPECT_EQ (looper.getState(), testCase.to) << "from " << testCase.from;
        EXPECT_EQ (looper.fadeCounter, testCase.fadeCounter) << "from " << testCase.from;
        EXPECT_EQ (looper.fadeLength, testCase.fadeLength) << "from " << testCase.from;
    }
}

TEST_F (LoopSlotTest, StopLooperCapsTheFadeAtFiveSecondsAndMarksLargeBuffersOversized)
{
    auto& looper = *processor.getLooper (2);
    // A buffer four times the default capacity, which stopping marks as oversized.
    looper.buffer = std::make_unique<juce::AudioBuffer<float>> (2, processor.getDefaultLoopCapacity() * 4);
    looper.setState (Looper::playing);
    looper.length = 48000 * 12;
    // At 100 % the fade would be 576000 samples; it is capped at 5 s, 240000.
    engine.set ("fadeTimeMode", 1.0f); // 100 % of 12 s
    processor.stopLooper (&looper);
    processor.applyPendingLooperCommands();

    EXPECT_EQ (looper.fadeLength, 5 * 48000);
    EXPECT_TRUE (looper.oversized);
}

TEST_F (LoopSlotTest, LoweringTheLooperCountFadesOutTheSlotsAboveIt)
{
    engine.set ("looperBufferNumber", 5.0f);
    // Five slots of 0.1 s each; marking slots 0, 1, 2 and 4 as playing leaves slot 3 as the
    // recording target.
    engine.set ("looperBufferLengthSeconds", 0.1f);
    for (int i : { 0, 1, 2, 4 })
        processor.getLooper (i)->setState (Looper::playing);

    // A recording into slot 3, the only idle slot, still fading in after 24000 samples.
    engine.run (24000, velmarin::test::sineBurst (0, 6000, 220.0, 0.5f));
    ASSERT_EQ (processor.getTargetSlot(), 3);
    ASSERT_EQ (processor.getRecorder()->getState(), Looper::fadingIn);

    // Slot 4 gets distinctive fade values to show that lowering the count leaves a beingReplaced
    // slot's fade as it is while still switching it to fadingOut.
    processor.getLooper (3)->setState (Looper::beingReplaced);
    processor.getLooper (4)->setState (Looper::beingReplaced);
    processor.getLooper (4)->fadeLength = 777;
    processor.getLooper (4)->fadeCounter = 100;
    const auto recorderPlayed = processor.getRecorder()->samplesPlayed;
    const auto recorderFade = processor.getRecorder()->fadeLength;

    // Lowering the count to 2 fades out slots 2 to 4 and the recorder, while slots 0 and 1 keep
    // playing.
    engine.set ("looperBufferNumber", 2.0f);
    processor.applyPendingLooperCommands();

    EXPECT_EQ (processor.getLooper (0)->getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (1)->getState(), Looper::playing);
    EXPECT_EQ (processor.getLooper (2)->getState(), Looper::fadingOut);
    // A playing slot starts a fresh fade at 0, with the length fadeLengthSamples gives for its own
    // loop length.
    EXPECT_EQ (processor.getLooper (2)->fadeCounter, 0);
    EXPECT_EQ (processor.getLooper (2)->fadeLength, processor.fadeLengthSamples (processor.getLooper (2)->length));
    EXPECT_EQ (processor.getLooper (3)->getState(), Looper::fadingOut);
    EXPECT_EQ (processor.getLooper (4)->getState(), Looper::fadingOut);
    EXPECT_EQ (processor.getLooper (4)->fadeLength, 777);
    EXPECT_EQ (processor.getLooper (4)->fadeCounter, 100);
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::fadingOut);
    // The fading-in recorder switches to the 4800-sample quick fade, its counter scaled by
    // samplesPlayed over the old fade length.
    EXPECT_EQ (processor.getRecorder()->fadeLength, 4800);
    EXPECT_EQ (processor.getRecorder()->fadeCounter, (int) ((float) recorderPlayed * 4800.0f / (float) recorderFade));
}

TEST_F (LoopSlotTest, GridColumnsComeFromAPoolOfEleven)
{
    // Taking eleven columns empties the pool and yields each of 0 to 10 once.
    std::set<int> taken;
    for (int i = 0; i < 11; ++i)
        taken.insert (processor.takeGridColumn());
    EXPECT_EQ (taken, (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));

    EXPECT_EQ (processor.takeGridColumn(), 0) << "an empty pool gives column 0";
    // Releasing -1 is ignored, and releasing 4 twice returns it to the pool once.
    processor.releaseGridColumn (-1);
    processor.releaseGridColumn (4);
    processor.releaseGridColumn (4);
    EXPECT_EQ (processor.takeGridColumn(), 4);
    EXPECT_EQ (processor.takeGridColumn(), 0) << "4 was released once only";

    auto& looper = *processor.getLooper (0);
    looper.gridColumn = 7;
    // Resetting a slot gives its column back and marks the slot as having none with -1.
    processor.resetLooper (looper);
    EXPECT_EQ (looper.gridColumn, -1);
    EXPECT_EQ (processor.takeGridColumn(), 7);
}

TEST_F (LoopSlotTest, ResetLooperReturnsToTheFreeSize)
{
    // The free size of 2 s is 96000 samples; reset gives the slot that length and puts windowEnd
    // and previousEnd on its last sample, 95999.
    engine.set ("looperBufferLengthSeconds", 2.0f);
    auto& looper = *processor.getLooper (1);
    looper.setState (Looper::fadingOut);
    looper.position = 1234.5;
    looper.samplesPlayed = 99;
    looper.inCrossfade = true;

    processor.resetLooper (looper);

    EXPECT_EQ (looper.getState(), Looper::idle);
    EXPECT_EQ (looper.position, 0.0);
    EXPECT_EQ (looper.samplesPlayed, 0u);
    EXPECT_FALSE (looper.inCrossfade);
    EXPECT_EQ (looper.length, 96000);
    EXPECT_EQ (looper.windowEnd, 95999);
    EXPECT_EQ (looper.previousEnd, 95999);
}

TEST_F (LoopSlotTest, ShrinkCompletionInstallsOnlyIntoAnIdleSlot)
{
    auto& looper = *processor.getLooper (1);
    // Three times the default capacity and flagged oversized, so the slot is due a smaller
    // replacement.
    auto* original = new juce::AudioBuffer<float> (2, processor.getDefaultLoopCapacity() * 3);
    looper.buffer.reset (original);
    looper.oversized = true;

    looper.setState (Looper::playing); // started playing again before the completion arrived
    // A slot that is not idle when the shrunk buffer arrives keeps its large buffer and the
    // oversized flag.
    processor.adoptShrunkBuffer (&looper, new juce::AudioBuffer<float> (2, processor.getDefaultLoopCapacity()));
    EXPECT_EQ (looper.buffer.get(), original);
    EXPECT_TRUE (looper.oversized);

    // Offered to the recorder, a 10-sample buffer is not installed, and the recorder's capacity
    // stays at the default.
    processor.adoptShrunkBuffer (processor.getRecorder(), new juce::AudioBuffer<float> (2, 10));
    EXPECT_EQ (processor.getRecorder()->getCapacity(), processor.getDefaultLoopCapacity());

    looper.setState (Looper::idle);
    // Once idle, the slot takes the default-capacity buffer and is no longer oversized.
    processor.adoptShrunkBuffer (&looper, new juce::AudioBuffer<float> (2, processor.getDefaultLoopCapacity()));
    EXPECT_EQ (looper.getCapacity(), processor.getDefaultLoopCapacity());
    EXPECT_FALSE (looper.oversized);
}

// A completion asked for before a preparation changed the channel count is refused: installed,
// it would leave loops without their other channels.
TEST_F (LoopSlotTest, CompletionsRefuseABufferOfAnotherChannelCount)
{
    auto* recorderBuffer = processor.getRecorder()->buffer.get();
    // The engine prepared two channels, so a one-channel buffer is refused for the recorder and
    // for a slot alike.
    processor.adoptRecorderBuffer (new juce::AudioBuffer<float> (1, processor.getDefaultLoopCapacity() * 2));
    EXPECT_EQ (processor.getRecorder()->buffer.get(), recorderBuffer);

    auto& looper = *processor.getLooper (3);
    auto* slotBuffer = looper.buffer.get();
    looper.oversized = true;
    processor.adoptShrunkBuffer (&looper, new juce::AudioBuffer<float> (1, processor.getDefaultLoopCapacity()));
    EXPECT_EQ (looper.buffer.get(), slotBuffer);
    EXPECT_TRUE (looper.oversized);

    // A two-channel buffer of double capacity is accepted.
    processor.adoptRecorderBuffer (new juce::AudioBuffer<float> (2, processor.getDefaultLoopCapacity() * 2));
    EXPECT_EQ (processor.getRecorder()->getCapacity(), processor.getDefaultLoopCapacity() * 2) << "the right shape is installed";
}

TEST_F (LoopSlotTest, ResetOfAnOversizedSlotShrinksItOnTheResizingThread)
{
    auto& looper = *processor.getLooper (1);
    // Resetting an oversized slot hands its shrink to the resizing thread, and waitUntilIdle lets
    // the completion land before the checks.
    looper.buffer = std::make_unique<juce::AudioBuffer<float>> (2, processor.getDefaultLoopCapacity() * 3);
    looper.oversized = true;
    looper.setState (Looper::fadingOut);

    processor.resetLooper (looper);
    processor.getResizingThread()->waitUntilIdle();

    EXPECT_EQ (looper.getCapacity(), processor.getDefaultLoopCapacity());
    EXPECT_FALSE (looper.oversized);
}
} // namespace
