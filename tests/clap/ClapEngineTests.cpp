// End to end through the built Velmarin.clap: what a host hears. These need the
// loop engine behind processBlock.

#include "ClapTestSupport.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmarin;

namespace
{
// Every time passed to the helpers below, in seconds, turns into a frame index at this rate. For
// example, 0.3 s is frame 14400.
constexpr double sampleRate = 48000.0;

// Used for every render in these tests. It uses EXPECT rather than ASSERT, so a failed render or a
// thread violation is recorded, but the caller still gets the result to check. The
// thread-violation count is taken from the instance after the render.
host::RenderResult renderWith (host::PluginInstance& instance, const host::AudioData& input, host::RenderSettings settings)
{
    auto result = host::render (instance, input, settings);
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (instance.getThreadViolations(), 0u);
    return result;
}

//==============================================================================
class BurstLoops : public ::testing::TestWithParam<double> {};

// One 20 ms burst at 0.3 s in 8 s of input, run once for each loop size. Every repeat heard
// afterwards must be one loop period after the one before it.
TEST_P (BurstLoops, ComeBackAtTheLoopPeriod)
{
    const auto loopSeconds = GetParam();
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);

    const double burstAt = 0.3, burstLength = 0.02;
    const auto input = test::burstInput (sampleRate, 8.0, burstAt, burstLength);

    host::RenderSettings settings;
    settings.blockSize = 64;
    // The third value is -1.0 here. ParamEvents passes the change's time in seconds in that place.
    settings.params.push_back ({ test::paramIdByName (*instance, "Looper size"), loopSeconds, -1.0 });
    const auto result = renderWith (*instance, input, settings);

    // After the dry burst the input is silent: everything heard is the loop.
    const auto onsets = test::onsetTimes (result.output.channels[0], sampleRate, burstAt + burstLength + 0.05, 0.02f, 0.1);
    // At least three onsets give at least two gaps to measure.
    ASSERT_GE (onsets.size(), 3u) << "the burst should come back again and again";

    // A tolerance of 0.002 s is 96 frames at 48 kHz.
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR (onsets[i] - onsets[i - 1], loopSeconds, 0.002) << "between repeats " << i - 1 << " and " << i;

    // For a 1.5 s loop, the first onset after the burst must fall within 3.1 s of it.
    EXPECT_LT (onsets.front() - burstAt, 2.0 * loopSeconds + 0.1)
        << "heard no later than the second pass of the loop";
}

// Each loop size in seconds becomes its own test.
INSTANTIATE_TEST_SUITE_P (LoopSizes, BurstLoops, ::testing::Values (1.5, 1.0, 0.6));

//==============================================================================
// The render lets the main thread pass each block's changes on to the listeners
// before the block, so a change is heard from its block, and every time alike.
TEST (ParamEvents, ChangeTheOutputFromTheBlockTheyArriveIn)
{
    // A quiet tone below the threshold: no loops, only the dry path.
    auto input = host::AudioData::silence (sampleRate, 2, static_cast<size_t> (sampleRate));

    // One second of a 440 Hz sine at amplitude 0.01, identical on both channels.
    for (size_t i = 0; i < input.getNumFrames(); ++i)
        input.channels[0][i] = input.channels[1][i] = 0.01f * static_cast<float> (std::sin (6.283185307179586 * 440.0 * (double) i / sampleRate));

    constexpr uint32_t blockSize = 256;
    constexpr size_t eventBlock = 50;
    // (50 * 256 + 100) / 48000 = 0.26875 s. That is frame 12900, which is 100 frames into block
    // 50, so the event lands inside that block and not on its edge.
    const double eventTime = ((double) (eventBlock * blockSize) + 100.0) / sampleRate;

    // One instance renders without the change and two render with it. The pair with the change
    // shows that the timing of a change is the same on every run.
    auto reference = test::makeVelmarin();
    auto changed = test::makeVelmarin();
    auto changedAgain = test::makeVelmarin();
    ASSERT_TRUE (reference && changed && changedAgain);

    host::RenderSettings settings;
    settings.blockSize = blockSize;
    // Rendered before the parameter change is added to settings, so this is the unchanged
    // reference.
    const auto plain = renderWith (*reference, input, settings);

    settings.params.push_back ({ test::paramIdByName (*changed, "Dry volume"), 100.0, eventTime });
    const auto withEvent = renderWith (*changed, input, settings);
    EXPECT_EQ (renderWith (*changedAgain, input, settings).output.channels, withEvent.output.channels);

    const auto& a = plain.output.channels[0];
    const auto& b = withEvent.output.channels[0];
    ASSERT_EQ (a.size(), b.size());

    // If no sample differs, this stays at the buffer size and the second check below fails.
    size_t firstDifference = a.size();

    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i] != b[i])
        {
            firstDifference = i;
            break;
        }
    }

    // Together with the next check, the first differing frame must lie in 12800 ... 13055, which
    // is block 50.
    EXPECT_GE (firstDifference, eventBlock * blockSize) << "nothing changes before the block holding the event";
    EXPECT_LT (firstDifference, (eventBlock + 1) * blockSize) << "the block holding the event already sounds different";
}

//==============================================================================
struct TransportCase
{
    // Also names each instantiated test, through the lambda below.
    const char* label;
    // The value given to "Transport syncing".
    double transportControl;
    // Whether the span after the stop must be silent.
    bool silentWhileStopped;
    bool loopsAfterRestart;
};

class TransportStop : public ::testing::TestWithParam<TransportCase> {};

TEST_P (TransportStop, FollowsTheTransportSetting)
{
    const auto& c = GetParam();
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);

    const auto input = test::burstInput (sampleRate, 11.0, 0.3);

    host::RenderSettings settings;
    settings.blockSize = 128;
    settings.playSpans = { { 0.0, 4.0 }, { 6.5, 100.0 } };
    settings.params.push_back ({ test::paramIdByName (*instance, "Looper size"), 1.0, -1.0 });
    settings.params.push_back ({ test::paramIdByName (*instance, "Transport syncing"), c.transportControl, -1.0 });
    const auto result = renderWith (*instance, input, settings);
    const auto& out = result.output.channels[0];

    // The window starts after the burst at 0.3 s and within the first play span, where the 1 s
    // loop has had time to come round.
    EXPECT_GT (test::peakBetween (out, sampleRate, 2.5, 4.0), 0.05f) << "loops play while the transport runs";

    // Stopped at 4.0 s; a pause or stop fades out over 0.5 s.
    const auto stopped = test::peakBetween (out, sampleRate, 4.6, 6.5);

    // The window from 4.6 s leaves 0.1 s after the 0.5 s fade-out has ended.
    if (c.silentWhileStopped)
    {
        EXPECT_LT (stopped, 1.0e-4f);
    }
    else
    {
        EXPECT_GT (stopped, 0.05f);
    }

    // Starts 0.5 s after the restart at 6.5 s.
    const auto restarted = test::peakBetween (out, sampleRate, 7.0, 11.0);

    if (c.loopsAfterRestart)
    {
        EXPECT_GT (restarted, 0.05f);
    }
    else
    {
        EXPECT_LT (restarted, 1.0e-4f);
    }
}

// Three settings: 1.0 must silence the loops while stopped and keep them afterwards, 0.0 must keep
// them sounding throughout, and 3.0 must silence them and not bring them back.
INSTANTIATE_TEST_SUITE_P (Settings, TransportStop,
                          ::testing::Values (TransportCase { "Pause", 1.0, true, true },
                                             TransportCase { "NoTransportControl", 0.0, false, true },
                                             TransportCase { "Stop", 3.0, true, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.label); });

//==============================================================================
TEST (StateRenders, AStateMovedToAnotherInstanceRendersIdentically)
{
    auto first = test::makeVelmarin();
    auto second = test::makeVelmarin();
    auto untouched = test::makeVelmarin();
    ASSERT_TRUE (first && second && untouched);

    // Five parameters are moved away from their defaults, so the saved state carries values that
    // change the sound.
    ASSERT_TRUE (first->flushParams ({
        { 0, test::paramIdByName (*first, "Looper size"), 0.8 },
        { 0, test::paramIdByName (*first, "Wet volume"), 90.0 },
        { 0, test::paramIdByName (*first, "Dry volume"), 30.0 },
        { 0, test::paramIdByName (*first, "Pitch"), 12.0 },
        { 0, test::paramIdByName (*first, "Low-pass freq"), 4000.0 },
    }));

    const auto state = first->saveState();
    ASSERT_TRUE (state.has_value());
    ASSERT_TRUE (second->loadState (*state));
    EXPECT_EQ (second->saveState(), state) << "the same parameters and the same instance id";

    const auto input = test::burstInput (sampleRate, 5.0, 0.25);
    host::RenderSettings settings;
    settings.blockSize = 256;

    // All three instances start fresh and get the same input and block size. Any difference can
    // therefore only come from the loaded state.
    const auto a = renderWith (*first, input, settings);
    const auto b = renderWith (*second, input, settings);
    const auto c = renderWith (*untouched, input, settings);

    EXPECT_EQ (a.output.channels, b.output.channels);
    EXPECT_NE (a.output.channels, c.output.channels) << "the state has to matter for this check to mean anything";
}

} // namespace
