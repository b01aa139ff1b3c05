#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <set>

using velmarin::test::Engine;
using velmarin::test::peak;
using velmarin::test::rms;
using velmarin::test::sineBurst;
using velmarin::test::startPlaying;
using velmarin::test::tone;

namespace
{
class PlaybackTest : public testing::Test
{
protected:
    PlaybackTest()
    {
        engine.hearLoopsOnly();
        engine.set ("fadeTimeSeconds", 0.05f);
    }

    // Records a 0.2 s loop of a 300 Hz tone (plus the 480-sample crossfade). Returns the output
    // from the start of the block in which the recording begins to fade in, where its first
    // pass starts, `samples` long.
    std::vector<float> recordToneAndPlay (long long samples)
    {
        engine.set ("looperBufferLengthSeconds", 0.2f);
        engine.prepare();

        // Longer than the recording, so the whole loop holds the tone after the pre-roll.
        const auto input = sineBurst (10240, 24000, 300.0, 0.5f);
        for (int block = 0; block < 200; ++block)
        {
            auto output = engine.run (512, input)[0];
            if (processor.getRecorder()->getState() == Looper::fadingIn)
            {
                auto rest = engine.run (samples - 512, input)[0];
                output.insert (output.end(), rest.begin(), rest.end());
                return output;
            }
        }

        ADD_FAILURE() << "no recording";
        return {};
    }

    // One forward pass of that loop with no jitter: positions 0 to length - crossfade.
    static constexpr size_t pass = 9600 + 1;
    static constexpr size_t crossfade = 480;

    Engine engine;
    PellitonV1AudioProcessor& processor = engine.processor;
};

TEST_F (PlaybackTest, WithoutRandomSkipEveryPassPlays)
{
    engine.set ("randomSkipPercentage", 0.0f);
    const auto output = recordToneAndPlay ((long long) pass * 8);

    for (size_t k = 0; k < 8; ++k)
        EXPECT_GT (rms (output, k * pass + 2500, k * pass + 9000), 0.2f) << "pass " << k;
}

// With every pass skipped after the first, only the first pass and, at the start of the second,
// the crossfade tail of the first (an unskipped neighbour) are heard.
TEST_F (PlaybackTest, SkippedPassesAreSilentButAnUnskippedNeighboursTailIsKept)
{
    engine.set ("randomSkipPercentage", 100.0f);
    const auto output = recordToneAndPlay ((long long) pass * 8);

    EXPECT_GT (rms (output, 2500, 9000), 0.2f) << "the first pass plays";
    EXPECT_GT (rms (output, pass, pass + crossfade / 2), 0.1f) << "its tail crosses into the second";
    EXPECT_LT (peak (output, pass + crossfade + 2000, output.size()), 1.0e-3f) << "skipped passes are silent";
}

// Loop content no recording wrote (fresh memory may hold anything, NaN included) is never read:
// the interpolation past the last recorded sample turns to the loop's start.
TEST_F (PlaybackTest, SamplesBeyondTheRecordingAreNeverRead)
{
    engine.set ("looperBufferLengthSeconds", 0.2f);
    engine.prepare();
    for (int i = 0; i < 6; ++i)
    {
        auto& looper = i < 5 ? *processor.getLooper (i) : *processor.getRecorder();
        for (int channel = 0; channel < looper.buffer->getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (looper.buffer->getWritePointer (channel), std::numeric_limits<float>::quiet_NaN(),
                                               looper.getCapacity());
    }

    const auto output = engine.run (48000 * 3, sineBurst (10240, 24000, 300.0, 0.5f));

    for (const auto& channel : output)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_TRUE (std::isfinite (channel[i])) << i;
    EXPECT_GT (rms (output[0], 48000 * 2, 48000 * 3), 0.2f) << "the loop plays on";
}

//==============================================================================
// Slot 0 plays a one-second loop with a 480-sample crossfade; nothing records.
class JitterTest : public PlaybackTest
{
protected:
    void SetUp() override
    {
        engine.set ("recordingEnabled", 0.0f);
        engine.prepare();
    }

    void startLoop (bool macro, bool reverse, float jitter)
    {
        engine.set ("macroMode", macro ? 1.0f : 0.0f);
        engine.set ("reversePlayback", reverse ? 1.0f : 0.0f);
        engine.set ("slopCoefficient", jitter);
        engine.run (512); // the block reads macro mode and commits the direction
        startPlaying (slot(), length, xf, tone (300.0, 0.5f));
        if (reverse)
            slot().position = length - xf;
    }

    struct Window { int start, end; };

    // The window each block ends in, over `blocks` blocks, with the output checked as it goes.
    std::vector<Window> windowsOver (int blocks)
    {
        std::vector<Window> windows;
        for (int block = 0; block < blocks; ++block)
        {
            const auto output = engine.run (512);
            for (const auto& channel : output)
                for (auto sample : channel)
                    EXPECT_TRUE (std::isfinite (sample));
            windows.push_back ({ slot().windowStart, slot().windowEnd });
            EXPECT_EQ (slot().getState(), Looper::playing);
        }
        return windows;
    }

    Looper& slot() { return *processor.getLooper (0); }

    static constexpr int length = 48000;
    static constexpr int xf = 480;
    static constexpr int w = length - 2 * xf; // the room a window has
};

TEST_F (JitterTest, WithoutJitterEveryPassRunsOverTheWholeLoop)
{
    startLoop (false, false, 0.0f);
    for (const auto& window : windowsOver (400))
    {
        EXPECT_EQ (window.start, 0);
        EXPECT_EQ (window.end, length);
    }
}

// Outside macro mode jitter shortens each pass at random by less than jitter x the room.
TEST_F (JitterTest, PlainJitterShortensPassesFromTheEnd)
{
    startLoop (false, false, 50.0f);
    const auto shortest = length - (int) ((float) w * 0.5f) + 1;

    std::set<int> ends;
    for (const auto& window : windowsOver (600))
    {
        EXPECT_EQ (window.start, 0);
        EXPECT_GE (window.end, shortest);
        EXPECT_LE (window.end, length);
        ends.insert (window.end);
    }
    EXPECT_GE (ends.size(), 4u) << "each pass draws its own length";
}

// In macro mode a window of about (1 - jitter) of the room wanders through the loop, in either
// direction, and never becomes shorter than its two crossfades.
TEST_F (JitterTest, MacroJitterMovesAWindowThroughTheLoop)
{
    struct Case { bool reverse; float jitter; };
    for (const auto& testCase : { Case { false, 60.0f }, Case { false, 90.0f }, Case { true, 60.0f }, Case { true, 90.0f } })
    {
        SCOPED_TRACE (testing::Message() << (testCase.reverse ? "reverse" : "forward") << ", jitter " << testCase.jitter);
        startLoop (true, testCase.reverse, testCase.jitter);

        std::set<int> starts;
        for (const auto& window : windowsOver (2500))
        {
            ASSERT_GE (window.start, 0);
            ASSERT_LE (window.end, length);
            ASSERT_GE (window.end - window.start, 2 * xf) << "window " << window.start << " to " << window.end;
            starts.insert (window.start);
        }
        EXPECT_GE (starts.size(), 10u) << "the window wanders";
    }
}

//==============================================================================
// A resume while the loops are still fading into the pause crossfades the fading stream out
// and the resumed one in, across one block.
TEST_F (PlaybackTest, ResumingDuringThePauseFadeCrossfadesTheTwoStreams)
{
    engine.set ("recordingEnabled", 0.0f);
    engine.set ("fadeTimeSeconds", 0.5f);
    engine.prepare();
    auto& slot = *processor.getLooper (0);
    startPlaying (slot, 48000, 480, tone (300.0, 0.5f));

    const auto before = engine.run (512 * 8)[0];
    processor.uiFlags.pauseRequested = 1;
    const auto pausing = engine.run (512 * 2)[0];
    ASSERT_EQ (slot.getState(), Looper::pausing);
    const auto saved = slot.savedPosition;
    EXPECT_DOUBLE_EQ (saved, 512.0 * 8) << "paused where it stood";

    processor.uiFlags.resumeRequested = 1;
    const auto resumed = engine.run (512)[0];
    EXPECT_EQ (slot.getState(), Looper::playing);
    EXPECT_DOUBLE_EQ (slot.position, saved + 512.0) << "the resumed stream starts at the saved position";
    const auto after = engine.run (512 * 4)[0];

    std::vector<float> joined (before.end() - 512, before.end());
    for (const auto* part : { &pausing, &resumed, &after })
        joined.insert (joined.end(), part->begin(), part->end());

    // A 300 Hz tone at 0.5 moves by at most 0.02 per sample; the pause fade had reached 96 %,
    // and dropping either stream at the block's edge would jump by up to 0.5.
    float largestStep = 0.0f;
    for (size_t i = 1; i < joined.size(); ++i)
        largestStep = juce::jmax (largestStep, std::abs (joined[i] - joined[i - 1]));
    EXPECT_LT (largestStep, 0.06f);
    EXPECT_GT (rms (resumed, 0, resumed.size()), 0.1f);
    EXPECT_GT (rms (after, 0, after.size()), 0.3f) << "back at full level";
}
} // namespace
