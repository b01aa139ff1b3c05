#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <limits>

using velmarin::test::Engine;

namespace
{
struct UnsafeSampleCase
{
    const char* name;
    float value;
    bool finite; // a finite sample is a real (if absurd) signal: it counts as loud
    int inputs, outputs;
    bool recordingOn;
};

std::ostream& operator<< (std::ostream& stream, const UnsafeSampleCase& c)
{
    return stream << c.name << " " << c.inputs << " in " << c.outputs << " out, recording " << (c.recordingOn ? "on" : "off");
}

bool allFinite (const std::vector<std::vector<float>>& output)
{
    for (const auto& channel : output)
        for (auto sample : channel)
            if (! std::isfinite (sample))
                return false;
    return true;
}

class UnsafeInputSample : public testing::TestWithParam<UnsafeSampleCase>
{
};

// One unsafe sample in the last input channel, with the dry and the wet signal both heard. Then,
// with recording on and no re-preparation, a clean burst must still become a loop that plays.
TEST_P (UnsafeInputSample, LeavesTheOutputFiniteAndLaterLoopsRecordAndPlay)
{
    const auto& c = GetParam();
    Engine engine (c.inputs, c.outputs);
    engine.set ("looperBufferLengthSeconds", 0.3f);
    engine.set ("fadeTimeSeconds", 0.05f);
    engine.set ("recordingEnabled", c.recordingOn ? 1.0f : 0.0f);
    engine.prepare();
    auto& processor = engine.processor;
    engine.run (24000);

    const auto unsafeAt = engine.elapsed + 700;
    const auto lastInput = c.inputs - 1;
    const auto output = engine.run (512 * 2, [&] (int channel, long long i) {
        return i == unsafeAt && channel == lastInput ? c.value : 0.0f;
    });
    ASSERT_TRUE (allFinite (output));
    const auto levelAfter = processor.getInputLevel();
    EXPECT_TRUE (std::isfinite (levelAfter));
    if (! c.finite)
    {
        // Silence: no level, no recording.
        EXPECT_EQ (levelAfter, 0.0f);
        EXPECT_FALSE (processor.isRecording());
    }
    else
    {
        EXPECT_GT (levelAfter, 1.0f);
        EXPECT_EQ (processor.isRecording(), c.recordingOn);
    }

    ASSERT_TRUE (allFinite (engine.run (48000)));
    for (int i = 0; i < 5; ++i)
        processor.getLooper (i)->promoted.store (false);

    engine.set ("recordingEnabled", 1.0f);
    const auto burst = velmarin::test::sineBurst (engine.elapsed, 14400, 220.0, 0.5f);
    ASSERT_TRUE (allFinite (engine.run (48000, burst)));

    int promotedSlot = -1;
    for (int i = 0; i < 5; ++i)
        if (processor.getLooper (i)->promoted.load())
            promotedSlot = i;
    ASSERT_GE (promotedSlot, 0) << "the burst became a loop";
    EXPECT_EQ (processor.getLooper (promotedSlot)->getState(), Looper::playing);

    const auto later = engine.run (48000);
    ASSERT_TRUE (allFinite (later));
    for (const auto& channel : later)
        EXPECT_GT (velmarin::test::rms (channel, 0, channel.size()), 0.02f) << "the loop is heard in every output";
}

std::vector<UnsafeSampleCase> unsafeSampleCases()
{
    const struct
    {
        const char* name;
        float value;
        bool finite;
    } values[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false },
        { "+inf", std::numeric_limits<float>::infinity(), false },
        { "-inf", -std::numeric_limits<float>::infinity(), false },
        { "largest finite", std::numeric_limits<float>::max(), true },
    };
    const std::pair<int, int> layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 2 } };

    std::vector<UnsafeSampleCase> cases;
    for (const auto& value : values)
        for (const auto& [inputs, outputs] : layouts)
            for (auto recordingOn : { false, true })
                cases.push_back ({ value.name, value.value, value.finite, inputs, outputs, recordingOn });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, UnsafeInputSample, testing::ValuesIn (unsafeSampleCases()));

// A NaN that reaches the wet signal from a loop's content rather than from the input: the
// filters and the limiter take it for that block only, and play on once it has gone.
TEST (WetSignalNaN, LeavesNoFilterOrLimiterStateNonFiniteOnceTheLoopHasGone)
{
    Engine engine;
    engine.set ("recordingEnabled", 0.0f);
    engine.prepare();
    auto& processor = engine.processor;
    auto& looper = *processor.getLooper (0);
    velmarin::test::startPlaying (looper, 48000, 480, velmarin::test::tone (200.0, 0.3f));
    looper.buffer->setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    looper.buffer->setSample (1, 1000, std::numeric_limits<float>::infinity());

    engine.run (2048);
    looper.setState (Looper::idle);
    engine.run (512); // the block the states were found non-finite in

    // A clean loop in another slot plays through the same filters and limiter.
    velmarin::test::startPlaying (*processor.getLooper (1), 48000, 480, velmarin::test::tone (200.0, 0.3f));
    const auto output = engine.run (4800);
    ASSERT_TRUE (allFinite (output));
    for (const auto& channel : output)
        EXPECT_GT (velmarin::test::rms (channel, 2400, channel.size()), 0.05f);
}
} // namespace
