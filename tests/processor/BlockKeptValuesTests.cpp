#include <gtest/gtest.h>

#include "processor/InputLevelMeter.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "tests/support/Eventually.h"
#include "tests/support/SteadyLoopTestSupport.h"

#include <array>
#include <cmath>
#include <functional>
#include <vector>

// What the audio block keeps from one block to the next instead of working it out again (each
// looper's pitch from the sequencer, the quantization, the threshold as a gain, the input level's
// running sum, the loopers' display) must follow every change of what it came from.
namespace
{
using velmarin::test::Engine;

juce::MemoryBlock pitchShifterData (std::array<int, numLanes> pitches)
{
    PitchShifterMidiModule source (nullptr, nullptr);
    for (size_t lane = 0; lane < pitches.size(); ++lane)
        source.pitchOffsets[lane] = pitches[lane];
    return source.serialiseModuleData();
}

ModulatorProgression staticProgression()
{
    auto progression = ModulatorProgression::defaultProgression();
    progression.type = progressionStatic;
    return progression;
}

juce::Array<int> scaleOf (std::initializer_list<int> pitches)
{
    return juce::Array<int> (pitches);
}

// The rule: the lane value through quantiseToScaleNote twice (the module's output pitch, then the
// host's), with offset root + 12 x (octave + 2), less 12 more below octave 0, and clamped to an octave.
int expectedOffset (double laneValue, int root, int octave, const std::vector<int>& scale)
{
    const auto offset = root + 12 * (octave + 2) - (octave < 0 ? 12 : 0);
    const auto nearest = [&] (double x) {
        const auto octaves = std::floor (x / 12.0);
        const auto folded = x - 12.0 * octaves;
        auto best = 0;
        auto bestDistance = 1.0e6;
        for (const auto entry : scale)
            if (std::abs (folded - entry) < bestDistance)
            {
                best = entry;
                bestDistance = std::abs (folded - entry);
            }
        return best + 12 * (int) octaves;
    };
    return juce::jlimit (-12, 12, nearest (nearest (laneValue + offset) + offset));
}
} // namespace

TEST (KeptPitchOffsetTest, FollowsTheLaneValueTheScaleTheRootAndTheOctave)
{
    ModulatorHost host;
    host.applyModulatorUpdate (0, 0, 1, staticProgression(), pitchShifterData ({ 5, -3, 0, 0, 0, 0, 0 }));
    auto& context = host.manager.context;

    std::vector<int> chromatic;
    for (int pitch = 0; pitch < 12; ++pitch)
        chromatic.push_back (pitch);

    struct Case
    {
        const char* change;
        std::function<void()> apply;
        int laneValue;
        int root, octave;
        std::vector<int> scale;
    };
    const Case cases[] = {
        { "as the chain starts", [] {}, 5, 0, -1, chromatic },
        { "another scale of as many entries",
          [&] { context.QuantizedPitches = scaleOf ({ 0, 0, 0, 0, 4, 4, 4, 4, 7, 7, 7, 7 }); }, 5, 0, -1, { 0, 0, 0, 0, 4, 4, 4, 4, 7, 7, 7, 7 } },
        { "an entry of the scale changed in place",
          [&] { for (int i = 4; i < 8; ++i) context.QuantizedPitches.set (i, 5); }, 5, 0, -1, { 0, 0, 0, 0, 5, 5, 5, 5, 7, 7, 7, 7 } },
        { "the root", [&] { context.QuantizedPitches = scaleOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }); context.RootNote = 2; }, 5, 2, -1, chromatic },
        { "the octave up", [&] { context.RootNote = 0; context.Octave = 0; }, 5, 0, 0, chromatic },
        { "the octave down", [&] { context.Octave = -2; }, 5, 0, -2, chromatic },
        { "the lane's value",
          [&] { context.Octave = -1; host.applyFirstModuleUpdate (1, staticProgression(), pitchShifterData ({ 3, -3, 0, 0, 0, 0, 0 })); }, 3, 0, -1, chromatic },
        { "a scale of more entries than are kept",
          [&] { context.QuantizedPitches = scaleOf ({ 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4 }); }, 3, 0, -1, { 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4 } },
        { "an entry of that scale changed in place",
          [&] { for (int i = 6; i < 13; ++i) context.QuantizedPitches.set (i, 2); }, 3, 0, -1, { 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2 } },
    };

    for (const auto& testCase : cases)
    {
        {
            // Other threads change the context under the link lock, as the link's callbacks do.
            const juce::ScopedLock linkScope (host.linkLock);
            testCase.apply();
        }

        const auto expected = expectedOffset (testCase.laneValue, testCase.root, testCase.octave, testCase.scale);
        // Asked twice: once to work it out, once from what was kept.
        EXPECT_EQ (host.getLooperPitchOffset (0), expected) << testCase.change;
        EXPECT_EQ (host.getLooperPitchOffset (0), expected) << testCase.change << ", asked again";
        EXPECT_EQ (host.getLooperPitchOffset (1), expectedOffset (-3, testCase.root, testCase.octave, testCase.scale)) << testCase.change;
    }
}

namespace
{
class KeptBlockValuesTest : public velmarin::test::SteadyLoopTest
{
protected:
    PellitonV1AudioProcessor& processor() { return engine.processor; }
};
} // namespace

// The audio block compares the sequencer's scale once per segment and reads the quantization by its
// label only when the choice moves: the next block after either change plays the new pitch.
TEST_F (KeptBlockValuesTest, ALoopersSequencedPitchFollowsTheQuantizationAndTheScaleFromTheNextBlock)
{
    velmarin::test::playLongSteadyTone (slot());
    host().applyModulatorUpdate (0, 0, 1, staticProgression(), pitchShifterData ({ 5, 0, 0, 0, 0, 0, 0 }));

    struct Step
    {
        const char* change;
        std::function<void()> apply;
        int semitones;
    };
    const Step steps[] = {
        { "no quantization", [] {}, 5 },
        { "octaves", [&] { engine.set ("quantization", 1.0f); }, 0 },
        { "octaves and fifths", [&] { engine.set ("quantization", 2.0f); }, 7 },
        { "none again", [&] { engine.set ("quantization", 0.0f); }, 5 },
        { "a scale without 5",
          [&] {
              const juce::ScopedLock linkScope (host().linkLock);
              host().manager.context.QuantizedPitches = scaleOf ({ 0, 0, 0, 0, 4, 4, 4, 4, 7, 7, 7, 7 });
          },
          4 },
    };

    for (const auto& step : steps)
    {
        step.apply();
        engine.run (64);
        EXPECT_EQ (slot().ratioSmoother.getTargetValue(), processor().ratioForSemitones (step.semitones)) << step.change;
    }
}

TEST (KeptThresholdTest, ANewThresholdDecidesTheVeryNextBlock)
{
    Engine engine;
    engine.set ("thresholdVolumeDb", -10.0f);
    engine.prepare();

    // A tone whose level (its RMS, 0.1 / sqrt 2, about -23 dB) lies between the two thresholds.
    const auto tone = [] (int, long long i) { return 0.1f * (float) std::sin ((double) i * 0.05); };
    engine.run (512 * 8, tone);
    EXPECT_FALSE (engine.processor.isRecording()) << "below -10 dB";
    // (no recording starts while a buffer the preparation asked for is on its way)
    ASSERT_TRUE (velmarin::test::eventually ([&] { return ! engine.processor.getResizingThread()->isPending(); }));

    engine.set ("thresholdVolumeDb", -30.0f);
    engine.run (512, tone);
    EXPECT_TRUE (engine.processor.isRecording()) << "above -30 dB";
}

// Each channel's sum of squares runs along with the history; whatever the block sizes, the level is
// the RMS of the last 20 ms as summed afresh, and digital silence after a loud stretch reads 0.
TEST (KeptInputLevelTest, MatchesAFreshRmsOfTheHistoryForAnyBlockSizes)
{
    constexpr int length = 960;
    juce::AudioBuffer<float> history (2, length);
    history.clear();
    InputLevelMeter meter;
    meter.invalidate();

    std::vector<std::vector<float>> heard (2);
    juce::Random random (11);
    // (the audio block grows the history to a larger block before it measures one)
    const int sizes[] = { 64, 1, 333, 960, 7, 512, 959, 100, 64, 2, 640 };
    juce::AudioBuffer<float> block (2, length);

    for (int round = 0; round < 40; ++round)
    {
        const auto n = sizes[round % (int) std::size (sizes)];
        // Loud, quiet and silent stretches, so that sums fall by many orders of magnitude.
        const auto amplitude = round % 9 < 3 ? 0.9f : round % 9 < 6 ? 1.0e-4f : 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < n; ++i)
            {
                const auto sample = amplitude * (random.nextFloat() * 2.0f - 1.0f) * (channel == 0 ? 1.0f : 0.5f);
                block.setSample (channel, i, sample);
                heard[(size_t) channel].push_back (sample);
            }

        const auto level = meter.push (history, block, n);

        double largest = 0.0;
        for (const auto& channel : heard)
        {
            double sum = 0.0;
            for (auto i = channel.size() - (size_t) juce::jmin ((size_t) length, channel.size()); i < channel.size(); ++i)
                sum += (double) channel[i] * (double) channel[i];
            largest = juce::jmax (largest, std::sqrt (sum / length));
        }

        if (largest == 0.0)
            EXPECT_EQ (level, 0.0f) << "round " << round;
        else
            EXPECT_NEAR (level, largest, largest * 1.0e-6) << "round " << round;
    }
}

// The editor repaints every 83 ms; the block publishes each looper's display after every block of
// 256 samples or more, and after small blocks before 256 samples have gone unpublished.
TEST_F (KeptBlockValuesTest, TheLoopersDisplayIsNeverMoreThan255SamplesBehind)
{
    velmarin::test::playLongSteadyTone (slot());
    const int sizes[] = { 1, 64, 100, 255, 256, 17, 300, 64, 64, 64, 64, 511 };
    for (int round = 0; round < 30; ++round)
    {
        const auto n = sizes[round % (int) std::size (sizes)];
        engine.blockSize = n;
        engine.run (n);

        const auto played = slot().samplesPlayed;
        const auto shown = slot().display.samplesPlayed.load();
        ASSERT_LE (shown, played) << "round " << round;
        EXPECT_LE (played - shown, 255u) << "round " << round << ", a block of " << n;
        if (n >= 256)
            EXPECT_EQ (shown, played) << "round " << round << ", a block of " << n;
    }
}
