#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"
#include "tests/support/StepSequencerTestData.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>

using velmarin::test::Engine;

// Whole renders of rich scenes compared bit for bit with a reference recorded from the engine
// before its block-wise rewrite: the loop engine's speed-ups must not change a single sample.
// The reference holds one hash per second of output per scene, so a failure says where the
// renders part. Setting VELMARIN_WRITE_RENDER_REFERENCE to a file name writes a new reference
// there instead of comparing (only for a deliberate change of the engine's sound).
namespace
{
constexpr double rate = 48000.0;
constexpr int secondsPerScene = 9;

// 64-bit FNV-1a over the bit patterns of the samples.
struct Hash
{
    void add (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i)
        {
            state ^= (bits >> (8 * i)) & 0xffu;
            state *= 0x100000001b3ull;
        }
    }
    std::uint64_t state = 0xcbf29ce484222325ull;
};

// A deterministic input: bursts of two tones with a little noise every `period` seconds.
float burstInput (int channel, long long i, double period, double burstLength)
{
    const auto periodSamples = (long long) (period * rate);
    const auto inBurst = i % periodSamples;
    if ((double) inBurst >= burstLength * rate)
        return 0.0f;

    const auto burst = i / periodSamples;
    const auto frequency = 180.0 + 70.0 * (double) (burst % 5) + (channel == 1 ? 3.0 : 0.0);
    const auto t = (double) inBurst / rate;
    auto noise = (std::uint32_t) (i * 2654435761u + (std::uint32_t) channel * 40503u);
    noise ^= noise >> 13;
    return 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * t)
         + 0.15f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * 2.01 * t)
         + 0.02f * ((float) (noise & 0xffff) / 65535.0f - 0.5f);
}

// Block sizes of a host that varies them: the largest exceeds the prepared size once.
int blockSizeAt (long long block)
{
    static constexpr int sizes[] = { 512, 512, 64, 1, 333, 512, 100, 7, 256, 512, 480, 2 };
    if (block == 40)
        return 1024;
    return sizes[block % (long long) std::size (sizes)];
}

struct Scene
{
    std::function<void (Engine&)> setUp;
    // Called before each block with the time of its first sample, in samples.
    std::function<void (Engine&, long long)> beforeBlock;
    std::function<float (int, long long)> input;
    int inputs = 2, outputs = 2;
};

struct Render
{
    std::vector<std::uint64_t> secondHashes;
    std::set<int> statesSeen;
    float wetPeak = 0.0f;
};

Scene sceneWithLayout (int inputs, int outputs)
{
    Scene scene;
    scene.inputs = inputs;
    scene.outputs = outputs;
    return scene;
}

// A scene's starting settings, parameter by parameter.
void setAll (Engine& engine, std::initializer_list<std::pair<const char*, float>> settings)
{
    for (const auto& [id, value] : settings)
        engine.set (id, value);
}

// Every looper record gets the same pitch glide, so that pitch changes glide over 50 ms.
void glideEveryLooper (PellitonV1AudioProcessor& processor, int steps)
{
    for (int i = 0; i < 5; ++i)
        processor.getLooper (i)->ratioSmoother.reset (steps);
    processor.getRecorder()->ratioSmoother.reset (steps);
}

void applyStepSequencer (PellitonV1AudioProcessor& processor, int progressionType)
{
    auto progression = ModulatorProgression::defaultProgression();
    progression.type = progressionType;
    progression.division = 3;
    auto& host = processor.getModulatorHost();
    host.applyModulatorUpdate (0, 0, 3, progression, velmarin::test::staggeredStepSequencerData());
    host.startPlayback();
}

// Five loops put straight into the slots, of different lengths and starting points.
void placeFiveLoops (PellitonV1AudioProcessor& processor)
{
    for (int slot = 0; slot < 5; ++slot)
    {
        auto& looper = *processor.getLooper (slot);
        const auto length = 20000 + 7919 * slot;
        velmarin::test::startPlaying (looper, length, 480, [slot] (int channel, int i) {
            return 0.3f * (float) std::sin ((double) i * (0.011 + 0.004 * slot) + channel)
                 + 0.05f * (float) std::sin ((double) i * 0.23);
        });
        looper.position = (double) ((slot * 5003) % (length - 1000));
    }
}

// Recorded loops in every slot, under jitter, random skip, pitch changes, direction changes,
// finite holds and a transport that pauses and resumes them.
Scene recordingScene (int inputs, int outputs)
{
    auto scene = sceneWithLayout (inputs, outputs);
    scene.setUp = [] (Engine& engine) {
        setAll (engine, { { "thresholdVolumeDb", -40.0f }, { "looperBufferLengthSeconds", 0.3f }, { "looperBufferNumber", 5.0f },
                          { "slopCoefficient", 40.0f }, { "randomSkipPercentage", 30.0f }, { "fadeTimeSeconds", 0.1f },
                          { "crossfadeWindow", 0.02f }, { "decayRateSeconds", 1.5f },
                          { "transportControl", 1.0f } }); // "Pause"
        engine.prepare (rate, 512);
        glideEveryLooper (engine.processor, 2400);
    };
    scene.beforeBlock = [] (Engine& engine, long long t) {
        const auto second = (double) t / rate;
        engine.set ("semitonePlayback", second < 1.3 ? 0.0f : second < 2.6 ? 7.0f : second < 4.0 ? -5.0f : 12.0f);
        engine.set ("reversePlayback", (second > 2.0 && second < 3.1) || second > 7.4 ? 1.0f : 0.0f);
        engine.set ("fadeTimeMode", second > 6.0 ? 1.0f : 0.0f);
        // Stops that pause the loops; one resumes during the pause fade, one after it.
        engine.playHead.playing = ! ((second > 4.5 && second < 4.55) || (second > 5.5 && second < 6.2));
    };
    scene.input = [] (int channel, long long i) { return burstInput (channel, i, 0.45, 0.2); };
    return scene;
}

// Macro-looper mode: random windows wandering through the loops, both ways round.
Scene macroScene()
{
    Scene scene;
    scene.setUp = [] (Engine& engine) {
        engine.set ("macroMode", 1.0f);
        engine.set ("recordingEnabled", 0.0f);
        engine.set ("looperBufferNumber", 5.0f);
        engine.set ("slopCoefficient", 70.0f);
        engine.set ("randomSkipPercentage", 20.0f);
        engine.prepare (rate, 512);
        glideEveryLooper (engine.processor, 4800);
        placeFiveLoops (engine.processor);
    };
    scene.beforeBlock = [] (Engine& engine, long long t) {
        const auto second = (double) t / rate;
        engine.set ("reversePlayback", ((int) (second * 1.7)) % 2 == 1 ? 1.0f : 0.0f);
        engine.set ("semitonePlayback", second < 3.0 ? -7.0f : 4.0f);
        engine.set ("highpassFrequency", second < 4.0 ? 50.0f : 900.0f);
        engine.set ("lowpassFrequency", second < 5.0 ? 15000.0f : 2500.0f);
    };
    scene.input = [] (int channel, long long i) { return burstInput (channel, i, 1.0, 0.01) * 0.01f; };
    return scene;
}

// The step sequencer moving every looper's pitch: clocked (the block splits at its steps), then
// advancing each slot's lane at its loop's wraps.
Scene sequencerScene()
{
    Scene scene;
    scene.setUp = [] (Engine& engine) {
        engine.set ("recordingEnabled", 0.0f);
        engine.set ("looperBufferNumber", 5.0f);
        engine.set ("slopCoefficient", 25.0f);
        engine.set ("randomSkipPercentage", 10.0f);
        engine.set ("quantization", 2.0f); // octaves and fifths
        engine.prepare (rate, 512);
        glideEveryLooper (engine.processor, 1200);
        placeFiveLoops (engine.processor);
        applyStepSequencer (engine.processor, progressionClocked);
    };
    scene.beforeBlock = [] (Engine& engine, long long t) {
        if (t <= (long long) (4.5 * rate) && t + 1024 > (long long) (4.5 * rate))
            applyStepSequencer (engine.processor, progressionPerLoopCycle);
        engine.set ("reversePlayback", t > (long long) (6.0 * rate) ? 1.0f : 0.0f);
        engine.set ("wetVolumePercent", t > (long long) (2.0 * rate) ? 80.0f : 50.0f);
        engine.set ("dryVolumePercent", t > (long long) (3.0 * rate) ? 20.0f : 50.0f);
    };
    scene.input = [] (int channel, long long i) { return burstInput (channel, i, 0.7, 0.3); };
    return scene;
}

// Direction changes every few blocks at pitches that hold still between changes (steps that
// round, and steps that do not), over recordings, fades, finite holds, skips and jitter: each
// change's second pass must sound exactly as a full second pass always did.
Scene directionScene (int inputs, int outputs)
{
    auto scene = sceneWithLayout (inputs, outputs);
    scene.setUp = [] (Engine& engine) {
        setAll (engine, { { "thresholdVolumeDb", -40.0f }, { "looperBufferLengthSeconds", 0.25f }, { "looperBufferNumber", 5.0f },
                          { "fadeTimeSeconds", 0.08f }, { "decayRateSeconds", 1.2f }, { "randomSkipPercentage", 15.0f } });
        engine.prepare (rate, 512);
        placeFiveLoops (engine.processor);
    };
    scene.beforeBlock = [] (Engine& engine, long long t) {
        const auto second = (double) t / rate;
        engine.set ("reversePlayback", (t / 1500) % 2 == 1 ? 1.0f : 0.0f);
        engine.set ("semitonePlayback", second < 3.0 ? 7.0f : second < 6.0 ? 0.0f : -5.0f);
        engine.set ("slopCoefficient", second < 4.5 ? 0.0f : 35.0f);
    };
    scene.input = [] (int channel, long long i) { return burstInput (channel, i, 0.8, 0.15); };
    return scene;
}

Render render (const Scene& scene)
{
    Engine engine (scene.inputs, scene.outputs);
    engine.processor.setRandomSeed (20);
    scene.setUp (engine);

    Render result;
    Hash hash;
    juce::AudioBuffer<float> buffer (juce::jmax (scene.inputs, scene.outputs), 1024);
    juce::MidiBuffer midi;
    const auto total = (long long) (secondsPerScene * rate);
    const auto secondLength = (long long) rate;

    long long block = 0;
    for (long long t = 0; t < total; ++block)
    {
        const auto n = (int) juce::jmin ((long long) blockSizeAt (block), total - t);
        scene.beforeBlock (engine, t);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int channel = 0; channel < scene.inputs; ++channel)
            for (int i = 0; i < n; ++i)
                buffer.setSample (channel, i, scene.input (channel, t + i));

        engine.processor.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            for (int channel = 0; channel < scene.outputs; ++channel)
                hash.add (buffer.getSample (channel, i));
            if ((t + i + 1) % secondLength == 0)
            {
                result.secondHashes.push_back (hash.state);
                hash = {};
            }
        }

        const auto& wet = engine.processor.getWetBuffer();
        for (int channel = 0; channel < wet.getNumChannels(); ++channel)
            result.wetPeak = juce::jmax (result.wetPeak, wet.getMagnitude (channel, 0, n));
        for (int slot = 0; slot < 5; ++slot)
            result.statesSeen.insert (engine.processor.getLooper (slot)->getState());
        result.statesSeen.insert (engine.processor.getRecorder()->getState());
        t += n;
    }

    return result;
}

const std::map<juce::String, Scene>& scenes()
{
    static const std::map<juce::String, Scene> all {
        { "recordings", recordingScene (2, 2) },
        { "monoToStereo", recordingScene (1, 2) },
        { "macro", macroScene() },
        { "sequencer", sequencerScene() },
        { "directions", directionScene (2, 2) },
        { "directionsMonoToStereo", directionScene (1, 2) },
        { "directionsMono", directionScene (1, 1) },
    };
    return all;
}

juce::File referenceFile()
{
    return juce::File (VELMARIN_TEST_DATA_DIR).getChildFile ("render-reference.txt");
}

// Lines "scene second hash" in hexadecimal.
std::map<juce::String, std::vector<std::uint64_t>> readReference()
{
    std::map<juce::String, std::vector<std::uint64_t>> reference;
    juce::StringArray lines;
    lines.addLines (referenceFile().loadFileAsString());
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() == 3 && ! line.startsWith ("#"))
            reference[fields[0]].push_back ((std::uint64_t) fields[2].getHexValue64());
    }
    return reference;
}

TEST (RenderReferenceTest, ScenesExerciseTheStatesTheyAreMeantTo)
{
    const auto recordings = render (scenes().at ("recordings"));
    for (auto state : { Looper::idle, Looper::fadingIn, Looper::playing, Looper::beingReplaced, Looper::fadingOut,
                        Looper::pausing, Looper::paused })
        EXPECT_TRUE (recordings.statesSeen.count (state) > 0) << "state " << state << " never seen";
    EXPECT_GT (recordings.wetPeak, 0.05f);

    for (const auto* name : { "macro", "sequencer", "monoToStereo", "directions", "directionsMonoToStereo", "directionsMono" })
        EXPECT_GT (render (scenes().at (name)).wetPeak, 0.05f) << name;
}

TEST (RenderReferenceTest, EveryScenesOutputMatchesTheReferenceBitForBit)
{
    if (const auto* path = std::getenv ("VELMARIN_WRITE_RENDER_REFERENCE"))
    {
        juce::String text ("# scene second hash: FNV-1a over the output samples' bits, one line per second\n");
        for (const auto& [name, scene] : scenes())
        {
            const auto result = render (scene);
            for (size_t second = 0; second < result.secondHashes.size(); ++second)
                text << name << " " << (int) second << " " << juce::String::toHexString ((juce::int64) result.secondHashes[second]) << "\n";
        }
        ASSERT_TRUE (juce::File (path).replaceWithText (text));
        GTEST_SKIP() << "reference written to " << path;
    }

    const auto reference = readReference();
    ASSERT_EQ (reference.size(), scenes().size()) << "reference file missing or incomplete: " << referenceFile().getFullPathName();

    for (const auto& [name, scene] : scenes())
    {
        const auto result = render (scene);
        const auto& expected = reference.at (name);
        ASSERT_EQ (result.secondHashes.size(), expected.size()) << name;
        for (size_t second = 0; second < expected.size(); ++second)
            EXPECT_EQ (result.secondHashes[second], expected[second]) << name << " differs in second " << second;
    }
}
} // namespace
