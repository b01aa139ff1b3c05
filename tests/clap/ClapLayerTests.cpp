// The CLAP layer run in-process on a small processor of the tests' own, driven
// by velmarin-host's CLAP code: parameter mapping, event timing, output events,
// play head, buffer layouts, state checks and the message-loop drivers.

#include "ClapHost.h"
#include "ClapProcessorPlugin.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using velmarin::host::HostFeatures;
using velmarin::host::OutputEvent;
using velmarin::host::ParamChange;
using velmarin::host::PluginInstance;
using velmarin::host::TransportState;

namespace
{
// A stereo-in, stereo-out processor with four parameters that records each processBlock call as a
// Block and then scales the buffer by its gain. Tests read its public fields directly: the
// recorded blocks, the lifecycle counters, the state format and the bytes of the last state load.
class TestProcessor final : public juce::AudioProcessor
{
public:
    // What one processBlock call saw, captured before the gain is applied, so tests can check both
    // what the layer fed in and which parameter values were in force for the block.
    struct Block
    {
        int channels = 0;
        int samples = 0;
        float gain = 0.0f;
        // Zero unless filled: only the first two channels are read, and only when the buffer has
        // at least one sample. This is how tests see what each processor input received, for
        // example a mono host input showing up as 0.2 on both sides.
        float firstSample[2] {};
        // Left empty when getPlayHead returns null or the play head reports no position; the
        // transport test expects it empty for a block run without a transport.
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    };

    // xml writes the four parameter values through JUCE's binary XML wrapper; raw writes the three
    // bytes "RAW", so a test can check that the layer passes a processor's own format through byte
    // for byte.
    enum class StateFormat { xml, raw };

    // reverseOrder registers the same four parameters in the opposite order, so a test can show
    // that parameter ids depend on the string ids and not on their position.
    explicit TestProcessor (StateFormat format = StateFormat::xml, bool reverseOrder = false)
        : AudioProcessor (BusesProperties()
                              .withInput ("Main In", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Main Out", juce::AudioChannelSet::stereo(), true)),
          stateFormat (format)
    {
        // Gain is 0..2 in steps of 0.01 with default 1, Steps is -3..7 with default 2, Toggle
        // defaults to false, and Mode defaults to index 1 ("Beta"). The parameter table test
        // repeats exactly these ranges and defaults.
        auto* g = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f), 1.0f);
        auto* s = new juce::AudioParameterInt (juce::ParameterID { "steps", 1 }, "Steps", -3, 7, 2);
        auto* t = new juce::AudioParameterBool (juce::ParameterID { "toggle", 1 }, "Toggle", false);
        auto* m = new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode", juce::StringArray { "Alpha", "Beta", "Gamma" }, 1);
        // The typed pointers are kept before addParameter passes ownership to the AudioProcessor.
        // They stay usable for as long as the processor exists.
        gain = g;
        steps = s;
        toggle = t;
        mode = m;

        // getParams lists parameters in the order they were added, so with reverseOrder "Mode"
        // comes first; the id test checks this before comparing the ids.
        if (reverseOrder)
        {
            addParameter (m);
            addParameter (t);
            addParameter (s);
            addParameter (g);
        }
        else
        {
            addParameter (g);
            addParameter (s);
            addParameter (t);
            addParameter (m);
        }

        // Reserving room means push_back in processBlock does not reallocate for the first 8192
        // blocks, which is more than any test here renders.
        blocks.reserve (8192);
    }

    const juce::String getName() const override { return "Test"; }
    // Records the rate and largest block that activate passed through, for example 44100 and 333
    // in the lifecycle test.
    void prepareToPlay (double sampleRate, int maximumBlock) override
    {
        ++prepareCalls;
        preparedRate = sampleRate;
        preparedBlock = maximumBlock;
    }
    // Counted so the lifecycle test can see that deactivate reaches the processor.
    void releaseResources() override { ++releaseCalls; }
    // Counted so the lifecycle test can see that the host's reset reaches the processor.
    void reset() override { ++resetCalls; }

    // Records the block, then applies the gain, so the output is input × gain: with left input 0.2
    // and gain 0.5 the output is 0.1.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // exchange(false) consumes the request, so only the first block after a test sets it flips
        // Toggle. The flip is wrapped in a gesture, so the layer has a begin, value and end to
        // send out with that same block.
        if (changeInsideProcess.exchange (false))
        {
            toggle->beginChangeGesture();
            *toggle = ! toggle->get();
            toggle->endChangeGesture();
        }

        // The gain is read once here and once more for applyGain, and both reads give the same
        // value. The layer's parameter events are applied before the block, so this is the value
        // for the whole block.
        Block block;
        block.channels = buffer.getNumChannels();
        block.samples = buffer.getNumSamples();
        block.gain = gain->get();

        // jmin keeps the loop within the two-slot firstSample array whatever channel count the
        // layer passes.
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            block.firstSample[c] = buffer.getNumSamples() > 0 ? buffer.getSample (c, 0) : 0.0f;

        // The layer decides whether a play head exists. A Block whose position has a value shows
        // that the host's transport was turned into a PositionInfo.
        if (auto* head = getPlayHead())
            block.position = head->getPosition();

        // The vector has no lock. Tests read it only after the thread that ran the block has been
        // joined, or on the same thread.
        blocks.push_back (block);
        buffer.applyGain (gain->get());
    }

    using AudioProcessor::processBlock;

    // Read on every call, so a test can change tailSeconds between blocks and expect the layer to
    // report the new tail.
    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Writes the state that saveState returns through the layer; the format depends on
    // stateFormat.
    void getStateInformation (juce::MemoryBlock& dest) override
    {
        if (stateFormat == StateFormat::raw)
        {
            // replaceAll with length 3 stores just the three letters with no terminator; the
            // raw-format test expects exactly {'R','A','W'}.
            dest.replaceAll ("RAW", 3);
            return;
        }

        // The tag "TESTSTATE" is the one the truncated-state test shows the layer accepts, while
        // another tag ("OTHERSTATE") is refused before it ever gets here.
        juce::XmlElement xml ("TESTSTATE");
        xml.setAttribute ("gain", (double) gain->get());
        xml.setAttribute ("steps", steps->get());
        xml.setAttribute ("toggle", toggle->get() ? 1 : 0);
        xml.setAttribute ("mode", mode->getIndex());
        // copyXmlToBinary puts a magic number and a length field in front of the XML text. The
        // truncation cases cut inside and just past that header and corrupt it.
        copyXmlToBinary (xml, dest);
    }

    // stateLoads counts every call, whether or not the bytes parse. Tests use it to prove that
    // refused states never reached the processor.
    void setStateInformation (const void* data, int size) override
    {
        ++stateLoads;
        // The raw bytes are kept so the raw-format test can compare them with what the host sent,
        // including embedded zero and 255 bytes.
        lastStateBytes.replaceAll (data, (size_t) size);

        // getXmlFromBinary gives null for anything that is not the JUCE binary XML format, so raw
        // states leave the parameters untouched. The tag is not checked here. Missing attributes
        // read as 0: a state with only gain=0.1 also sets Steps to 0, Toggle off and Mode to index
        // 0.
        if (auto xml = getXmlFromBinary (data, size))
        {
            *gain = (float) xml->getDoubleAttribute ("gain");
            *steps = xml->getIntAttribute ("steps");
            *toggle = xml->getIntAttribute ("toggle") != 0;
            *mode = xml->getIntAttribute ("mode");
        }
    }

    // Non-owning pointers to the parameters that the processor's parameter list owns. Tests use
    // them to make plug-in-side changes and read values.
    juce::AudioParameterFloat* gain;
    juce::AudioParameterInt* steps;
    juce::AudioParameterBool* toggle;
    juce::AudioParameterChoice* mode;

    // Fixed at construction; the factory's maker chooses it.
    StateFormat stateFormat;
    // Appended to by every processBlock call; tests clear it before a case when they want
    // blocks[0] to be that case's block.
    std::vector<Block> blocks;
    // Atomic because the test writes it and processBlock reads it, and processBlock may run on
    // another thread.
    std::atomic<bool> changeInsideProcess { false };
    // Zero until a test sets it. The layer turns it into samples: 1.0 at 48000 Hz reports 48000,
    // and infinity reports the largest uint32.
    double tailSeconds = 0.0;
    // Plain counters, read by tests after the call that changes them has returned on the test's
    // thread or after that thread has joined.
    int prepareCalls = 0, releaseCalls = 0, resetCalls = 0, stateLoads = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    // Empty until the first setStateInformation call; then it holds the bytes that call received.
    juce::MemoryBlock lastStateBytes;
};

// A plug-in factory whose one plug-in is the CLAP layer around a TestProcessor.
class TestFactory
{
public:
    using Maker = std::function<std::unique_ptr<TestProcessor>()>;

    // The default maker builds an xml-format processor with parameters in forward order. The
    // constructor makes this object the one that create uses, so only one TestFactory should be
    // alive at a time. The id test builds its two factories in separate scopes for this reason.
    explicit TestFactory (Maker makerToUse = [] { return std::make_unique<TestProcessor>(); })
        : maker (std::move (makerToUse))
    {
        current = this;
    }

    // Clearing current makes create return null once the factory is gone instead of reaching a
    // destroyed object.
    ~TestFactory() { current = nullptr; }

    // The returned table lives inside this object, so the factory must outlive every
    // PluginInstance built from it. In the fixture, instance is declared after factory for this
    // reason.
    const clapabi::PluginFactory* get() const { return &factory; }

    // Counts maker calls. The init-twice test expects 1, showing that a repeated init does not
    // build a second processor.
    int processorsMade = 0;
    // Non-owning. The processor goes to the layer through the maker's unique_ptr, and this pointer
    // follows whichever instance made a processor most recently.
    TestProcessor* lastProcessor = nullptr;

private:
    // The factory offers exactly one plug-in.
    static uint32_t CLAPABI_CALL count (const clapabi::PluginFactory*) { return 1; }

    // Only index 0 exists; any other index gives null.
    static const clapabi::PluginDescriptor* CLAPABI_CALL describe (const clapabi::PluginFactory*, uint32_t index)
    {
        return index == 0 ? &descriptor : nullptr;
    }

    // Returns null when no factory is alive or when the requested id is not "test.layer".
    static const clapabi::Plugin* CLAPABI_CALL create (const clapabi::PluginFactory*, const clapabi::Host* host, const char* id)
    {
        if (current == nullptr || std::strcmp (id, descriptor.id) != 0)
            return nullptr;

        // self is copied into the lambda so the ProcessorPlugin can build the processor later
        // through this factory's maker, updating its counters when it does.
        auto* self = current;
        auto* plugin = new velmarin::clap::ProcessorPlugin (descriptor, *host, [self]
        {
            auto processor = self->maker();
            ++self->processorsMade;
            self->lastProcessor = processor.get();
            return std::unique_ptr<juce::AudioProcessor> (std::move (processor));
        });

        // The factory keeps no pointer to the new ProcessorPlugin; the host reaches it only
        // through the returned CLAP plugin.
        return plugin->getClapPlugin();
    }

    // Set by the constructor and cleared by the destructor; the static callbacks have no other way
    // to reach the factory.
    static inline TestFactory* current = nullptr;
    // A null-terminated feature list, as the descriptor format expects.
    static inline const char* const features[] = { "audio-effect", nullptr };
    // create compares against this id, and every PluginInstance built here asks for it when it
    // passes an empty id.
    static inline const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.layer", "Layer test", "Tests",
                                                               "", "", "", "0.1", "", features };
    // The C-style table of count, describe and create that get() hands to the host.
    clapabi::PluginFactory factory { count, describe, create };
    Maker maker;
};

// Reads the CLAP plugin's pluginData as the ProcessorPlugin, giving tests access to layer
// internals such as the silence reports and the message pump.
velmarin::clap::ProcessorPlugin& layerOf (const PluginInstance& instance)
{
    return *static_cast<velmarin::clap::ProcessorPlugin*> (instance.getPlugin()->pluginData);
}

// Linear search by display name. On a miss it records a non-fatal failure and returns invalidId,
// so the test goes on and later calls see an unknown id.
uint32_t idOf (const PluginInstance& instance, const std::string& name)
{
    for (const auto& param : instance.getParams())
        if (param.name == name)
            return param.id;

    ADD_FAILURE() << "no parameter named " << name;
    return clapabi::invalidId;
}

// Each test gets a fresh factory and a created instance from SetUp. TearDown then checks that the
// test host saw no call on the wrong thread.
class LayerTest : public ::testing::Test
{
protected:
    void SetUp() override { create(); }

    // Tests may call this again with other features: the new instance is built first, then
    // assigned, which destroys the old one. A fatal ASSERT here only leaves this helper, not the
    // calling test.
    void create (HostFeatures features = {})
    {
        instance = std::make_unique<PluginInstance> (factory.get(), features);
        std::string error;
        ASSERT_TRUE (instance->create ({}, error)) << error;
        ASSERT_NE (factory.lastProcessor, nullptr);
    }

    // The processor of the most recently created instance, through the factory's pointer.
    TestProcessor& processor() { return *factory.lastProcessor; }

    // Activates at 48000 Hz with a smallest block of 1 and a largest of maxFrames, then starts
    // processing on the calling thread.
    void startAudio (uint32_t maxFrames = 256)
    {
        ASSERT_TRUE (instance->activate (48000.0, 1, maxFrames));
        ASSERT_TRUE (instance->startProcessing());
    }

    // One block of constant input (left, right); returns the output.
    std::vector<std::vector<float>> runBlock (uint32_t frames, const std::vector<ParamChange>& changes = {},
                                              const TransportState* transport = nullptr, int32_t* status = nullptr)
    {
        // Constant inputs, 0.2 left and 0.6 right, so output samples show the gain directly. The
        // outputs start at -9, so a sample the layer never wrote stands out.
        std::vector<std::vector<float>> in { std::vector<float> (frames, 0.2f), std::vector<float> (frames, 0.6f) };
        std::vector<std::vector<float>> out (2, std::vector<float> (frames, -9.0f));
        const float* inPointers[] = { in[0].data(), in[1].data() };
        float* outPointers[] = { out[0].data(), out[1].data() };
        // process takes input and output pointers with their channel counts, the frame count, an
        // optional transport and the host's parameter changes, and returns the CLAP process
        // status.
        const auto result = instance->process (inPointers, 2, outPointers, 2, frames, transport, changes);

        if (status != nullptr)
            *status = result;

        return out;
    }

    // What runOnAudioThread counted over its blocks.
    struct AudioRun
    {
        int errors = 0;   // blocks refused with an error
        int silent = 0;   // blocks output as digital silence
    };

    // Blocks on a thread of their own, as a host's audio thread runs them; the main thread
    // serves nothing meanwhile.
    AudioRun runOnAudioThread (int blocks)
    {
        AudioRun run;
        // The thread is joined at once, so the main thread stays blocked and serves none of the
        // layer's requests until the test pumps it.
        std::thread audio ([&]
        {
            // startProcessing fails on an inactive plug-in. The blocks still run so the refusal
            // can be counted, and stopProcessing is called only if processing started.
            const bool processing = instance->startProcessing();

            for (int i = 0; i < blocks; ++i)
            {
                int32_t status = -1;
                const auto out = runBlock (64, {}, nullptr, &status);
                // Counts blocks whose status was processError, that is, refused blocks.
                run.errors += status == clapabi::processError ? 1 : 0;
                // A block counts as silent only if every sample of both channels is exactly 0.
                // With non-zero inputs and a -9 fill, that means the layer wrote silence instead
                // of rendering.
                run.silent += std::all_of (out.begin(), out.end(), [] (const auto& channel)
                                           { return std::all_of (channel.begin(), channel.end(), [] (float x) { return x == 0.0f; }); }) ? 1 : 0;
            }

            if (processing)
                instance->stopProcessing();
        });
        // Joined before returning, so the captured run and fixture members are never used after
        // this call.
        audio.join();
        return run;
    }

    // What the plug-in logs once the main thread has served what the audio thread asked for
    // (the request is in before runOnAudioThread returns, so a few turns serve it).
    std::vector<velmarin::host::LogEntry> logAfterServingTheMainThread()
    {
        std::vector<velmarin::host::LogEntry> log;

        // Stops at the first non-empty log, after at most five turns. A test that expects no
        // report still gets an empty log after the fifth turn.
        for (int turn = 0; log.empty() && turn < 5; ++turn)
        {
            instance->pumpMainThread (0);
            log = instance->takeLog();
        }

        return log;
    }

    // Runs after every fixture test. A test that replaced the instance is checked on its last one.
    void TearDown() override
    {
        if (instance != nullptr)
        {
            // The test host counts every call it receives on a thread that CLAP does not allow for
            // that call.
            EXPECT_EQ (instance->getThreadViolations(), 0u);
        }
    }

    // Declared before instance, so members are destroyed in reverse and the instance goes first,
    // while the factory it was made from still exists.
    TestFactory factory;
    std::unique_ptr<PluginInstance> instance;
};

//==============================================================================
TEST_F (LayerTest, InitTwiceKeepsTheOneProcessor)
{
    // A repeated init must succeed without building a second processor or another set of
    // parameters.
    EXPECT_TRUE (instance->getPlugin()->init (instance->getPlugin()));
    EXPECT_EQ (factory.processorsMade, 1);
    EXPECT_EQ (instance->getParams().size(), 4u);
}

// Checks what the host sees of each parameter: plain ranges rather than 0..1, defaults, and the
// kind flags taken from the JUCE parameter type.
TEST_F (LayerTest, ParamsCarryPlainRangesDefaultsAndKindFlags)
{
    struct Expected
    {
        const char* name;
        double min, max, def;
        uint32_t kindFlags;
    };

    // Listed in the forward registration order that getParams follows. Only Steps, Toggle and Mode
    // are stepped, and only Toggle and Mode are enums; every parameter also carries the
    // automatable flag.
    const Expected table[] = {
        { "Gain", 0.0, 2.0, 1.0, 0 },
        { "Steps", -3.0, 7.0, 2.0, clapabi::paramIsStepped },
        { "Toggle", 0.0, 1.0, 0.0, clapabi::paramIsStepped | clapabi::paramIsEnum },
        { "Mode", 0.0, 2.0, 1.0, clapabi::paramIsStepped | clapabi::paramIsEnum },
    };

    const auto params = instance->getParams();
    ASSERT_EQ (params.size(), std::size (table));

    for (size_t i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (table[i].name);
        EXPECT_EQ (params[i].name, table[i].name);
        EXPECT_DOUBLE_EQ (params[i].minValue, table[i].min);
        EXPECT_DOUBLE_EQ (params[i].maxValue, table[i].max);
        // NEAR, because defaults pass through float before they become doubles.
        EXPECT_NEAR (params[i].defaultValue, table[i].def, 1e-6);
        EXPECT_EQ (params[i].flags, clapabi::paramIsAutomatable | table[i].kindFlags);
        // value_or(-99) makes a missing value fail the comparison instead of passing silently.
        EXPECT_NEAR (instance->getParamValue (params[i].id).value_or (-99.0), table[i].def, 1e-6);
    }
}

// The ids must be the same for both registration orders, non-invalid, and all different from each
// other.
TEST (LayerParamIds, FollowTheStringIdsWhateverTheOrder)
{
    std::map<std::string, uint32_t> forward, reversed;

    {
        // Each factory lives in its own scope, so the first is destroyed before the second becomes
        // the one create uses.
        TestFactory factory;
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error));

        for (const auto& p : instance.getParams())
            forward[p.name] = p.id;
    }

    {
        TestFactory factory ([] { return std::make_unique<TestProcessor> (TestProcessor::StateFormat::xml, true); });
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error));
        // Confirms that the reversed processor really registered Mode first before the ids are
        // compared.
        EXPECT_EQ (instance.getParams().front().name, "Mode");

        for (const auto& p : instance.getParams())
            reversed[p.name] = p.id;
    }

    // Compares name-to-id maps, so the result does not depend on the order of getParams.
    EXPECT_EQ (forward, reversed);

    // A set smaller than the map would mean two parameters share an id.
    std::set<uint32_t> distinct;

    for (const auto& [name, id] : forward)
    {
        EXPECT_NE (id, clapabi::invalidId);
        distinct.insert (id);
    }

    EXPECT_EQ (distinct.size(), forward.size());
}

// Text is parsed by each parameter's own rules. Nonsense gives no value rather than some default.
TEST_F (LayerTest, TextConversionsUseTheParametersAndRejectNonsense)
{
    struct Case
    {
        const char* param;
        const char* text;
        std::optional<double> expected;
    };

    // Choice names match without regard to case, and a choice also takes its index as text, with
    // "3" past the last index refused. A float out of range is clamped ("7" gives 2.0), and Steps
    // rounds to the nearest whole number: 1.7 gives 2, -1.6 gives -2, and 6.2 gives 6.
    const Case cases[] = {
        { "Mode", "Gamma", 2.0 },
        { "Mode", "beta", 1.0 },
        { "Mode", "0", 0.0 },
        { "Mode", "3", std::nullopt },
        { "Mode", "Delta", std::nullopt },
        { "Toggle", "On", 1.0 },
        { "Toggle", "off", 0.0 },
        { "Toggle", "maybe", std::nullopt },
        { "Gain", "0.5", 0.5 },
        { "Gain", " 1.25 ", 1.25 },
        { "Gain", "7", 2.0 },          // the parameter keeps it within its range
        { "Gain", "loud", std::nullopt },
        { "Gain", "", std::nullopt },
        { "Steps", "-2", -2.0 },
        { "Steps", "1.7", 2.0 },       // whole-number parameters round, as their values do
        { "Steps", "-1.6", -2.0 },
        { "Steps", "6.2", 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.param) + " <- \"" + c.text + "\"");
        const auto value = instance->textToValue (idOf (*instance, c.param), c.text);
        // ASSERT rather than EXPECT, so the values below are dereferenced only when both exist.
        ASSERT_EQ (value.has_value(), c.expected.has_value());

        if (value)
        {
            EXPECT_NEAR (*value, *c.expected, 1e-6);
        }
    }

    // valueToText formats by the same rules: 2.0 is "Gamma", 1.0 is "On", and 1.7 on Steps rounds
    // to "2". An unknown id such as 12345 gives no text.
    EXPECT_EQ (instance->valueToText (idOf (*instance, "Mode"), 2.0), "Gamma");
    EXPECT_EQ (instance->valueToText (idOf (*instance, "Toggle"), 1.0), "On");
    EXPECT_EQ (instance->valueToText (idOf (*instance, "Steps"), 1.7), "2");
    EXPECT_FALSE (instance->valueToText (12345, 0.0).has_value());
}

// Sample-accurate changes are not split: the last value of a block applies from its first frame.
TEST_F (LayerTest, ParamEventsTakeEffectForTheWholeBlockTheyArriveIn)
{
    startAudio();
    const auto gainId = idOf (*instance, "Gain");

    struct Case
    {
        std::vector<ParamChange> changes;
        float expectedGain;
    };

    // The cases run in order on one instance. The NaN and unknown-id cases expect 2.0 only because
    // the clamp case before them left the gain at 2.0, so reordering them changes their
    // expectations.
    const Case cases[] = {
        { { { 200, gainId, 0.5 } }, 0.5f },
        { { { 10, gainId, 0.3 }, { 200, gainId, 1.5 } }, 1.5f },     // the latest one wins
        { { { 0, gainId, 5.0 } }, 2.0f },                             // clamped to the range
        { { { 0, gainId, std::nan ("") } }, 2.0f },                   // ignored
        { { { 0, 987654u, 0.1 } }, 2.0f },                            // unknown id: ignored
    };

    for (const auto& c : cases)
    {
        // Cleared so blocks[0] is the block of this case alone.
        processor().blocks.clear();
        const auto out = runBlock (256, c.changes);

        ASSERT_EQ (processor().blocks.size(), 1u);
        EXPECT_FLOAT_EQ (processor().blocks[0].gain, c.expectedGain);
        // out[0][0] is 0.2 × gain; in the first case 0.2 × 0.5 = 0.1, although the event came at
        // frame 200.
        EXPECT_FLOAT_EQ (out[0][0], 0.2f * c.expectedGain);     // from the block's first frame
        EXPECT_FLOAT_EQ (out[1][255], 0.6f * c.expectedGain);
        EXPECT_NEAR (instance->getParamValue (gainId).value_or (-1.0), c.expectedGain, 1e-6);
    }

    // Values the host set must not be reported back as if the plug-in had changed them.
    EXPECT_TRUE (instance->takeOutputEvents().empty()) << "host changes must not come back as plug-in changes";
}

// Made while inactive on the test's thread. 0.25 normalised on Gain's 0..2 range is a plain 0.5,
// which the host sees as a plain value.
TEST_F (LayerTest, ChangesMadeInsideThePluginReachTheHostWithGestures)
{
    const auto gainId = idOf (*instance, "Gain");

    processor().gain->beginChangeGesture();
    processor().gain->setValueNotifyingHost (0.25f);   // plain 0.5
    processor().gain->endChangeGesture();

    // Without audio running, the layer has to ask the host for a flush to deliver its events.
    EXPECT_GT (instance->getFlushRequests(), 0u) << "inactive: the host has to be asked for a flush";

    // A few main-thread turns let the requested flush run and drain the queue.
    for (int i = 0; i < 5; ++i)
        instance->pumpMainThread (10);

    const auto events = instance->takeOutputEvents();
    // Exactly begin, value, end, in that order; no extra value events.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].type, clapabi::eventParamGestureBegin);
    EXPECT_EQ (events[1].type, clapabi::eventParamValue);
    EXPECT_NEAR (events[1].value, 0.5, 1e-6);
    EXPECT_EQ (events[2].type, clapabi::eventParamGestureEnd);

    for (const auto& e : events)
        EXPECT_EQ (e.paramId, gainId);

    // A plug-in-side change must also mark the state dirty so the host knows to save.
    EXPECT_GT (instance->getMarkDirtyCount(), 0u);
}

// While processing, a change from another thread waits for the next block rather than asking for a
// flush.
TEST_F (LayerTest, ChangesFromOtherThreadsLeaveWithTheNextBlock)
{
    startAudio();
    const auto flushesBefore = instance->getFlushRequests();

    // A separate thread stands in for an editor or other non-audio thread.
    std::thread editor ([this]
    {
        processor().steps->beginChangeGesture();
        *processor().steps = 6;
        processor().steps->endChangeGesture();
    });
    editor.join();

    EXPECT_EQ (instance->getFlushRequests(), flushesBefore) << "while processing, the next block carries the events";

    runBlock (64);
    const auto events = instance->takeOutputEvents();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].type, clapabi::eventParamGestureBegin);
    EXPECT_EQ (events[1].type, clapabi::eventParamValue);
    // Plain 6, not the normalised value.
    EXPECT_DOUBLE_EQ (events[1].value, 6.0);
    EXPECT_EQ (events[2].type, clapabi::eventParamGestureEnd);
}

// A change made inside processBlock leaves in the output events of the block that made it.
TEST_F (LayerTest, ChangesMadeWhileRenderingLeaveWithTheSameBlock)
{
    startAudio();
    processor().changeInsideProcess = true;
    runBlock (64);

    const auto events = instance->takeOutputEvents();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[1].paramId, idOf (*instance, "Toggle"));
    // Toggle starts false, so the flip reports 1.0.
    EXPECT_DOUBLE_EQ (events[1].value, 1.0);
}

// Records the threads a parameter's listeners are called on.
class ListenerProbe final : private juce::AudioProcessorParameter::Listener
{
public:
    // Adds itself as a listener for its own lifetime; it must be destroyed before the parameter,
    // which holds in these tests because the fixture's instance outlives every local probe.
    explicit ListenerProbe (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ListenerProbe() override { parameter.removeListener (this); }

    struct Call
    {
        std::thread::id thread;
        float value;
    };

    // Swaps the recorded calls out under the lock, so each call is returned once.
    std::vector<Call> takeCalls()
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        return std::exchange (calls, {});
    }

private:
    // Locks because listeners may be called from the audio thread, the main thread or the test
    // thread.
    void parameterValueChanged (int, float value) override
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        calls.push_back ({ std::this_thread::get_id(), value });
    }

    // Gestures are not recorded; these tests look only at value calls.
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::mutex callsLock;
    std::vector<Call> calls;
};

// Host values change the parameter on the audio thread, where the block uses them;
// its listeners (a processor's parameterChanged) hear of them on the main thread.
TEST_F (LayerTest, HostValuesReachTheListenersOnTheMainThread)
{
    // Listens to Gain before any block runs, so every listener call from here on is recorded.
    ListenerProbe probe (*processor().gain);
    const auto gainId = idOf (*instance, "Gain");
    // Activated on the test's thread, with processing started on the audio thread below.
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));

    std::thread audio ([&]
    {
        // A failed ASSERT here only leaves the lambda; the join below still runs.
        ASSERT_TRUE (instance->startProcessing());
        runBlock (64, { { 0, gainId, 0.5 } });
        // Active, so the flush runs on the audio thread and its 0.25 is in force for the second
        // block.
        ASSERT_TRUE (instance->flushParams ({ { 0, gainId, 0.25 } }));   // active: flushed on the audio thread too
        runBlock (64);
        instance->stopProcessing();
    });
    audio.join();

    ASSERT_EQ (processor().blocks.size(), 2u);
    EXPECT_FLOAT_EQ (processor().blocks[0].gain, 0.5f) << "the block holding the event renders with it";
    EXPECT_FLOAT_EQ (processor().blocks[1].gain, 0.25f);
    // The audio thread changed the value but called no listener; it asked the host for a
    // main-thread callback instead.
    EXPECT_TRUE (probe.takeCalls().empty()) << "no listener runs on the audio thread";
    EXPECT_GT (instance->getCallbackRequests(), 0u);

    // One turn delivers the pending change: a single call carrying the latest value, 0.25, not one
    // call per value.
    instance->pumpMainThread (0);
    const auto calls = probe.takeCalls();
    ASSERT_EQ (calls.size(), 1u) << "one call with the latest value";
    EXPECT_EQ (calls[0].thread, std::this_thread::get_id());
    // Listeners get the normalised value: 0.25 on the 0..2 range is 0.125.
    EXPECT_FLOAT_EQ (calls[0].value, processor().gain->convertTo0to1 (0.25f));
    EXPECT_TRUE (instance->takeOutputEvents().empty()) << "host values do not come back as plug-in changes";

    // Inactive, params.flush runs on the main thread, and the listeners at once.
    instance->deactivate();
    // Inactive, the flush runs on the main thread, so the listener hears 1.5 (normalised 0.75)
    // before flushParams returns.
    ASSERT_TRUE (instance->flushParams ({ { 0, gainId, 1.5 } }));
    const auto inactiveCalls = probe.takeCalls();
    ASSERT_EQ (inactiveCalls.size(), 1u);
    EXPECT_FLOAT_EQ (inactiveCalls[0].value, processor().gain->convertTo0to1 (1.5f));
}

// A pending listener call is delivered before saveState returns and before deactivate finishes, so
// the processor never saves or stops on a stale value.
TEST_F (LayerTest, ListenersCatchUpBeforeTheStateIsSavedOrTheProcessorStops)
{
    ListenerProbe probe (*processor().gain);
    const auto gainId = idOf (*instance, "Gain");
    startAudio();

    runBlock (64, { { 0, gainId, 0.5 } });
    // The block changed Gain on the audio thread; no listener has run yet.
    ASSERT_TRUE (probe.takeCalls().empty());
    ASSERT_TRUE (instance->saveState().has_value());
    EXPECT_EQ (probe.takeCalls().size(), 1u) << "saving the state";

    runBlock (64, { { 0, gainId, 0.75 } });
    instance->stopProcessing();
    instance->deactivate();
    // The 0.75 change from the last block reaches the listener during deactivate, with no pump in
    // between.
    EXPECT_EQ (probe.takeCalls().size(), 1u) << "deactivating";
}

// The hold of a looper moves its tail between finite and infinite: the host is
// told from the audio thread (the test host notes any other thread as a violation).
TEST_F (LayerTest, TheHostHearsOfEveryTailChangeOnce)
{
    // The tail is checked after each block, on the audio thread.
    startAudio();

    runBlock (64);
    // The host assumes no tail at the start, so a zero tail is not reported.
    EXPECT_EQ (instance->getTailChanges(), 0u) << "no tail yet, as the host assumes";

    // 1.0 s at 48000 Hz is 48000 samples. The second block with the same tail reports no second
    // change.
    processor().tailSeconds = 1.0;
    runBlock (64);
    runBlock (64);
    EXPECT_EQ (instance->getTailChanges(), 1u);
    EXPECT_EQ (instance->getTail(), 48000u);

    // An infinite tail is reported as the largest uint32, the ABI's value for infinity.
    processor().tailSeconds = std::numeric_limits<double>::infinity();
    runBlock (64);
    EXPECT_EQ (instance->getTailChanges(), 2u);
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());

    // Every change is told, whether or not the host has looked since the last one.
    processor().tailSeconds = 2.0;
    runBlock (64);
    processor().tailSeconds = std::numeric_limits<double>::infinity();
    runBlock (64);
    EXPECT_EQ (instance->getTailChanges(), 4u);
}

// 6001 values plus a final one inside a single gesture; the queue may drop values but must keep
// the one begin, the one end, and the last value.
TEST_F (LayerTest, AnOverflowingQueueStillEndsOnTheLatestValueAndClosesTheGesture)
{
    auto& gain = *processor().gain;
    gain.beginChangeGesture();

    // i runs from 0 to 6000 inclusive, giving normalised values that cycle 0.00, 0.01, … 0.99.
    for (int i = 0; i <= 6000; ++i)
        gain.setValueNotifyingHost ((float) (i % 100) / 100.0f);

    gain.setValueNotifyingHost (0.75f);
    gain.endChangeGesture();

    // An empty flush while inactive just drains what the plug-in queued.
    ASSERT_TRUE (instance->flushParams ({}));
    const auto events = instance->takeOutputEvents();
    ASSERT_GT (events.size(), 2u);

    int begins = 0, ends = 0;
    double lastValue = -1.0;

    for (const auto& e : events)
    {
        // The bool comparisons add as 0 or 1.
        begins += e.type == clapabi::eventParamGestureBegin;
        ends += e.type == clapabi::eventParamGestureEnd;

        if (e.type == clapabi::eventParamValue)
            lastValue = e.value;
    }

    EXPECT_EQ (begins, 1);
    EXPECT_EQ (ends, 1);
    EXPECT_EQ (events.front().type, clapabi::eventParamGestureBegin);
    EXPECT_EQ (events.back().type, clapabi::eventParamGestureEnd);
    // The final 0.75 normalised is a plain 1.5 on Gain's 0..2 range.
    EXPECT_NEAR (lastValue, 1.5, 1e-6);
}

// The host's transport becomes the processor's play head, block by block.
TEST_F (LayerTest, TransportBecomesThePlayHead)
{
    startAudio();

    // Fields are set one by one; anything not set keeps TransportState's own default.
    TransportState transport;
    transport.playing = true;
    transport.tempo = 97.0;
    transport.beats = 8.5;
    transport.seconds = 5.25;
    transport.barStartBeats = 6.0;
    transport.barNumber = 2;
    transport.timeSigNumerator = 3;
    transport.timeSigDenominator = 4;

    runBlock (64, {}, &transport);
    transport.playing = false;
    runBlock (64, {}, &transport);
    runBlock (64, {}, nullptr);

    const auto& blocks = processor().blocks;
    ASSERT_EQ (blocks.size(), 3u);

    ASSERT_TRUE (blocks[0].position.hasValue());
    const auto& playing = *blocks[0].position;
    EXPECT_TRUE (playing.getIsPlaying());
    EXPECT_DOUBLE_EQ (*playing.getBpm(), 97.0);
    EXPECT_NEAR (*playing.getPpqPosition(), 8.5, 1e-9);
    EXPECT_NEAR (*playing.getTimeInSeconds(), 5.25, 1e-9);
    // Derived from seconds and the active rate: 5.25 s × 48000 Hz = 252000 samples.
    EXPECT_EQ (*playing.getTimeInSamples(), 252000);
    EXPECT_NEAR (*playing.getPpqPositionOfLastBarStart(), 6.0, 1e-9);
    EXPECT_EQ (*playing.getBarCount(), 2);
    EXPECT_EQ (playing.getTimeSignature()->numerator, 3);
    EXPECT_EQ (playing.getTimeSignature()->denominator, 4);

    ASSERT_TRUE (blocks[1].position.hasValue());
    EXPECT_FALSE (blocks[1].position->getIsPlaying());

    // A null transport gives the processor no position at all.
    EXPECT_FALSE (blocks[2].position.hasValue()) << "a free-running host gives no position";
}

// Whatever the host's channel counts or in-place use, the processor always gets its stereo layout.
TEST_F (LayerTest, HostBuffersMapOntoTheProcessorsStereoLayout)
{
    startAudio();

    struct Case
    {
        uint32_t inChannels, outChannels;
        bool inPlace;
        float expectedLeft, expectedRight;   // output; the processor's gain is 1
        float seenLeft, seenRight;           // what the processor was given
    };

    // With one input, both processor inputs see 0.2. With one output, expectedRight is never
    // checked. With no inputs, the processor sees zeros and the output is zero.
    const Case cases[] = {
        { 2, 2, false, 0.2f, 0.6f, 0.2f, 0.6f },
        { 2, 2, true, 0.2f, 0.6f, 0.2f, 0.6f },
        { 1, 1, false, 0.2f, 0.0f, 0.2f, 0.2f },   // mono feeds both inputs; the output sums back
        { 1, 1, true, 0.2f, 0.0f, 0.2f, 0.2f },
        { 1, 2, false, 0.2f, 0.2f, 0.2f, 0.2f },
        { 0, 2, false, 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.inChannels) + " in, " + std::to_string (c.outChannels) + " out"
                      + (c.inPlace ? ", in place" : ""));

        const uint32_t frames = 100;
        std::vector<std::vector<float>> in { std::vector<float> (frames, 0.2f), std::vector<float> (frames, 0.6f) };
        std::vector<std::vector<float>> out (2, std::vector<float> (frames, -9.0f));
        const float* inPointers[] = { in[0].data(), in[1].data() };
        // In place, the output pointers are the input buffers themselves, so the layer must read
        // the input before it writes the output.
        float* outPointers[] = { c.inPlace ? in[0].data() : out[0].data(), c.inPlace ? in[1].data() : out[1].data() };

        processor().blocks.clear();
        // inPointers always has two entries; the channel counts tell the layer how many of them to
        // use.
        ASSERT_EQ (instance->process (inPointers, c.inChannels, outPointers, c.outChannels, frames, nullptr, {}),
                   clapabi::processContinue);

        ASSERT_EQ (processor().blocks.size(), 1u);
        // The processor gets two channels and every frame in all six cases.
        EXPECT_EQ (processor().blocks[0].channels, 2);
        EXPECT_EQ (processor().blocks[0].samples, (int) frames);
        EXPECT_FLOAT_EQ (processor().blocks[0].firstSample[0], c.seenLeft);
        EXPECT_FLOAT_EQ (processor().blocks[0].firstSample[1], c.seenRight);

        // The last frame is checked, so a partly written buffer would show the -9 fill.
        EXPECT_FLOAT_EQ (outPointers[0][frames - 1], c.expectedLeft);

        if (c.outChannels == 2)
        {
            EXPECT_FLOAT_EQ (outPointers[1][frames - 1], c.expectedRight);
        }
    }
}

// A block of zero frames never calls processBlock, but its parameter events still take effect.
TEST_F (LayerTest, ZeroFrameBlocksLeaveTheProcessorAloneButApplyTheirEvents)
{
    startAudio();
    const auto gainId = idOf (*instance, "Gain");

    int32_t status = -1;
    runBlock (0, { { 0, gainId, 0.4 } }, nullptr, &status);
    EXPECT_EQ (status, clapabi::processContinue);

    // Null buffers are accepted when there are no frames and no channels.
    EXPECT_EQ (instance->process (nullptr, 0, nullptr, 0, 0, nullptr, {}), clapabi::processContinue);
    EXPECT_TRUE (processor().blocks.empty());
    EXPECT_NEAR (instance->getParamValue (gainId).value_or (-1.0), 0.4, 1e-6);

    const auto out = runBlock (32);
    // The 0.4 set by the empty block is in force for the next real block: 0.2 × 0.4 = 0.08.
    EXPECT_FLOAT_EQ (out[0][31], 0.2f * 0.4f);
}

// A block larger than the promised maximum is rendered as several processBlock calls, none longer
// than 256. Pieces of 256, 256, 256 and 232 would pass.
TEST_F (LayerTest, BlocksLongerThanPromisedAreRenderedInPieces)
{
    startAudio (256);
    const auto out = runBlock (1000);

    int total = 0;

    for (const auto& block : processor().blocks)
    {
        EXPECT_LE (block.samples, 256);
        total += block.samples;
    }

    EXPECT_EQ (total, 1000);

    // With gain 1 every output frame is 0.2, so the pieces were put back together with no gap and
    // no overlap.
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_FLOAT_EQ (out[0][i], 0.2f) << "frame " << i;
}

TEST_F (LayerTest, LifecycleReachesTheProcessor)
{
    // Before activate, process is refused with an error.
    EXPECT_EQ (instance->process (nullptr, 0, nullptr, 0, 16, nullptr, {}), clapabi::processError) << "not active yet";

    ASSERT_TRUE (instance->activate (44100.0, 1, 333));
    EXPECT_EQ (processor().prepareCalls, 1);
    EXPECT_DOUBLE_EQ (processor().preparedRate, 44100.0);
    EXPECT_EQ (processor().preparedBlock, 333);
    // A second activate while active is refused.
    EXPECT_FALSE (instance->activate (44100.0, 1, 333)) << "already active";

    instance->reset();
    EXPECT_EQ (processor().resetCalls, 1);

    instance->deactivate();
    EXPECT_EQ (processor().releaseCalls, 1);

    // After deactivate, a rate of 0 or a largest block of 0 is refused. A valid activate then
    // prepares the processor again, so the count reaches 2.
    EXPECT_FALSE (instance->activate (0.0, 1, 64));
    EXPECT_FALSE (instance->activate (48000.0, 1, 0));
    EXPECT_TRUE (instance->activate (48000.0, 1, 64));
    EXPECT_EQ (processor().prepareCalls, 2);
}

// "clap.render": nothing needs real time, and the host's mode, declared before activate or while
// active, is the processor's non-real-time flag; a mode the ABI does not know changes nothing.
TEST_F (LayerTest, TheRenderModeBecomesTheProcessorsNonRealtimeFlag)
{
    // Reaches the render extension through the plug-in's getExtension.
    const auto* plugin = instance->getPlugin();
    const auto* render = static_cast<const clapabi::PluginRender*> (plugin->getExtension (plugin, clapabi::extRender));
    ASSERT_NE (render, nullptr);
    EXPECT_FALSE (render->hasHardRealtimeRequirement (plugin));
    EXPECT_FALSE (processor().isNonRealtime());

    // Set before activate; offline makes the processor non-real-time at once.
    EXPECT_TRUE (render->set (plugin, clapabi::renderOffline));
    EXPECT_TRUE (processor().isNonRealtime());

    startAudio();
    EXPECT_TRUE (render->set (plugin, clapabi::renderRealtime));
    EXPECT_FALSE (processor().isNonRealtime());
    // The test host's setRenderMode(true) goes through the same extension and reports success.
    EXPECT_EQ (instance->setRenderMode (true), std::optional<bool> (true));
    EXPECT_TRUE (processor().isNonRealtime());

    // Modes the ABI does not define are refused and leave the flag as setRenderMode(true) left it.
    for (const auto mode : { 2, -1, 1000 })
    {
        EXPECT_FALSE (render->set (plugin, mode)) << mode;
        EXPECT_TRUE (processor().isNonRealtime()) << mode;
    }
}

TEST_F (LayerTest, TailAndLatencyComeFromTheProcessor)
{
    processor().tailSeconds = 2.0;
    // Before activate there is no sample rate, so the tail in samples is 0.
    EXPECT_EQ (instance->getTail(), 0u) << "unprepared";

    ASSERT_TRUE (instance->activate (48000.0, 1, 64));
    // 2.0 s × 48000 Hz = 96000 samples.
    EXPECT_EQ (instance->getTail(), 96000u);

    processor().tailSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());

    // 1e6 s × 48000 Hz = 4.8e10 samples, more than a uint32 holds, so it is reported as infinite.
    processor().tailSeconds = 1.0e6;   // beyond what the ABI counts as finite
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());

    // TestProcessor never sets a latency, so the layer reports 0.
    EXPECT_EQ (instance->getLatency(), 0u);
}

TEST_F (LayerTest, StateSurvivesPartialStreamsIntoAnotherInstance)
{
    // Flushed while inactive, so the values are set at once on this thread.
    ASSERT_TRUE (instance->flushParams ({ { 0, idOf (*instance, "Gain"), 0.37 },
                                          { 0, idOf (*instance, "Steps"), -1.0 },
                                          { 0, idOf (*instance, "Mode"), 2.0 } }));
    const auto whole = instance->saveState();
    // Saving with the argument 3 must give the same bytes as a whole save.
    const auto chunked = instance->saveState (3);
    ASSERT_TRUE (whole && chunked);
    EXPECT_EQ (*whole, *chunked);

    auto* first = factory.lastProcessor;
    // A second instance from the same factory; lastProcessor now points at its processor, while
    // first keeps the old one.
    PluginInstance second (factory.get());
    std::string error;
    ASSERT_TRUE (second.create ({}, error));
    ASSERT_NE (factory.lastProcessor, first);

    // Loaded with the argument 5. The processor's setStateInformation is called once, whatever the
    // piece size.
    ASSERT_TRUE (second.loadState (*whole, 5));
    EXPECT_EQ (factory.lastProcessor->stateLoads, 1);

    for (const auto& param : instance->getParams())
        EXPECT_NEAR (second.getParamValue (param.id).value_or (-99.0), instance->getParamValue (param.id).value_or (99.0), 1e-6)
            << param.name;

    // After a load, the host is asked to rescan parameter values.
    EXPECT_NE (second.getRescanFlags() & clapabi::paramRescanValues, 0u);
    // Values changed by a load are not sent as plug-in parameter events.
    EXPECT_TRUE (second.takeOutputEvents().empty());
}

TEST_F (LayerTest, TruncatedOrForeignStatesAreRefusedBeforeTheProcessorSeesThem)
{
    // Gives the good state a gain that differs from both the default and the foreign state's 0.1.
    ASSERT_TRUE (instance->flushParams ({ { 0, idOf (*instance, "Gain"), 1.7 } }));
    const auto good = *instance->saveState();
    const auto before = good;

    // Builds a JUCE binary XML state with the given tag and only a gain of 0.1.
    const auto withTag = [&] (const char* tag)
    {
        juce::MemoryBlock block;
        juce::XmlElement xml (tag);
        xml.setAttribute ("gain", 0.1);
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return std::vector<uint8_t> (bytes, bytes + block.getSize());
    };

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
    };

    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });

    // Keeps 4 bytes (the magic alone), 8 (magic and length field), 9 (one byte of text), half, and
    // all but one.
    for (size_t keep : { size_t (4), size_t (8), size_t (9), good.size() / 2, good.size() - 1 })
        cases.push_back ({ "truncated", std::vector<uint8_t> (good.begin(), good.begin() + (std::ptrdiff_t) keep) });

    auto badMagic = good;
    // Inverting the first byte breaks the magic number.
    badMagic[0] ^= 0xff;
    cases.push_back ({ "wrong magic", badMagic });

    auto longer = good;
    // Raises the length field so it claims more text than the state holds.
    longer[4] = (uint8_t) (longer[4] + 7);
    cases.push_back ({ "length field past the data", longer });

    cases.push_back ({ "another plug-in's XML", withTag ("OTHERSTATE") });
    cases.push_back ({ "random bytes", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case is refused without reaching the processor, and the state saved afterwards is
        // still the good one.
        EXPECT_FALSE (instance->loadState (c.data));
        EXPECT_EQ (processor().stateLoads, 0);
        EXPECT_EQ (*instance->saveState(), before);
    }

    // The processor's own tag passes, and its gain of 0.1 takes effect.
    EXPECT_TRUE (instance->loadState (withTag ("TESTSTATE")));
    EXPECT_EQ (processor().stateLoads, 1);
    EXPECT_NEAR (instance->getParamValue (idOf (*instance, "Gain")).value_or (-1.0), 0.1, 1e-6);
}

TEST (LayerState, ProcessorsWithTheirOwnFormatGetTheBytesAsGiven)
{
    TestFactory factory ([] { return std::make_unique<TestProcessor> (TestProcessor::StateFormat::raw); });
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error));

    EXPECT_EQ (instance.saveState(), (std::vector<uint8_t> { 'R', 'A', 'W' }));

    const std::vector<uint8_t> bytes { 'x', 0, 'y', 255 };
    // Loaded with the argument 1. The processor gets exactly these bytes, including the zero and
    // the 255.
    ASSERT_TRUE (instance.loadState (bytes, 1));
    const auto& seen = factory.lastProcessor->lastStateBytes;
    EXPECT_EQ (std::vector<uint8_t> ((const uint8_t*) seen.getData(), (const uint8_t*) seen.getData() + seen.getSize()), bytes);
}

TEST (LayerState, BrokenStreamsFailCleanly)
{
    TestFactory factory;
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error));

    const auto* state = static_cast<const clapabi::PluginState*> (instance.getPlugin()->getExtension (instance.getPlugin(), clapabi::extState));
    ASSERT_NE (state, nullptr);

    // A write returning -1 is an error. A write returning 0 makes no progress, so a save that kept
    // retrying would never end; both saves must report failure.
    const clapabi::OStream failingWrite { nullptr, [] (const clapabi::OStream*, const void*, uint64_t) -> int64_t { return -1; } };
    const clapabi::OStream stuckWrite { nullptr, [] (const clapabi::OStream*, const void*, uint64_t) -> int64_t { return 0; } };
    // A read returning -1 fails the load before the processor sees anything.
    const clapabi::IStream failingRead { nullptr, [] (const clapabi::IStream*, void*, uint64_t) -> int64_t { return -1; } };

    EXPECT_FALSE (state->save (instance.getPlugin(), &failingWrite));
    EXPECT_FALSE (state->save (instance.getPlugin(), &stuckWrite));
    EXPECT_FALSE (state->load (instance.getPlugin(), &failingRead));
    EXPECT_EQ (factory.lastProcessor->stateLoads, 0);
}

//==============================================================================
// A block the processor did not render is counted on the audio thread and told to the host
// from the main thread: one line when such blocks begin, none for the blocks that follow.
TEST_F (LayerTest, SilencedBlocksAreToldOncePerOccurrenceFromTheMainThread)
{
    using velmarin::clap::SilenceCause;

    // Each cause of silence and words its report must contain.
    struct Case
    {
        const char* name;
        SilenceCause cause;
        const char* words;
    };

    const Case cases[] = {
        { "suspended", SilenceCause::processorSuspended, "the processor was suspended" },
        { "callback lock held", SilenceCause::callbackLockBusy, "the processor's callback lock was held elsewhere" },
    };

    // Activated on the test's thread; each runOnAudioThread call starts and stops processing on
    // its own thread.
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    // A reference into the layer's counters, valid while this instance lives.
    const auto& reports = layerOf (*instance).getSilenceReports();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Suspends the processor, or holds its callback lock on the test's thread while the audio
        // thread runs, which is a different thread.
        const auto silence = [&] (bool on)
        {
            if (c.cause == SilenceCause::processorSuspended)
                processor().suspendProcessing (on);
            else if (on)
                processor().getCallbackLock().enter();   // held by this thread while the audio thread runs
            else
                processor().getCallbackLock().exit();
        };

        // Clears earlier log entries so only this case's reports are counted.
        instance->takeLog();
        // Two normal blocks first, so the silent blocks that follow begin a new occurrence.
        EXPECT_EQ (runOnAudioThread (2).silent, 0);

        silence (true);
        EXPECT_EQ (runOnAudioThread (3).silent, 3);
        EXPECT_TRUE (instance->takeLog().empty()) << "the audio thread writes nothing";

        // One warning for three silent blocks, sent from the main thread once it is served.
        auto log = logAfterServingTheMainThread();
        ASSERT_EQ (log.size(), 1u);
        EXPECT_EQ (log[0].severity, clapabi::logWarning);
        EXPECT_FALSE (log[0].onAudioThread);
        EXPECT_NE (log[0].message.find (c.words), std::string::npos) << log[0].message;
        EXPECT_NE (log[0].message.find ("occurrence 1;"), std::string::npos) << log[0].message;
        EXPECT_NE (log[0].message.find ("3 such blocks"), std::string::npos) << log[0].message;

        // Two more silent blocks belong to the same occurrence and add no report.
        EXPECT_EQ (runOnAudioThread (2).silent, 2);
        EXPECT_TRUE (logAfterServingTheMainThread().empty()) << "the same occurrence goes on";

        // One rendered block ends the occurrence; the next silent block begins occurrence 2.
        silence (false);
        EXPECT_EQ (runOnAudioThread (1).silent, 0);
        silence (true);
        EXPECT_EQ (runOnAudioThread (1).silent, 1);
        silence (false);

        log = logAfterServingTheMainThread();
        ASSERT_EQ (log.size(), 1u);
        EXPECT_NE (log[0].message.find ("occurrence 2;"), std::string::npos) << log[0].message;
        // The block count adds up across occurrences: 3 + 2 + 1 = 6. Counts are kept per cause, so
        // the second case starts again from zero.
        EXPECT_NE (log[0].message.find ("6 such blocks"), std::string::npos) << log[0].message;
        EXPECT_EQ (reports.getOccurrences (c.cause), 2u);
        EXPECT_EQ (reports.getSilentBlocks (c.cause), 6u);
    }
}

// process() while inactive is the host's mistake: refused, left unwritten, and told once per
// occurrence when the host can hear it; counted either way.
TEST_F (LayerTest, ProcessWhileInactiveIsToldAsTheHostsMistakeOncePerOccurrence)
{
    using velmarin::clap::SilenceCause;

    // The refusal is counted either way; only a host with clap.log hears of it.
    for (const bool hostLogs : { true, false })
    {
        SCOPED_TRACE (hostLogs ? "a host with clap.log" : "a host without clap.log");
        HostFeatures features;
        features.log = hostLogs;
        // A fresh instance for each pass, so the counts start at zero.
        create (features);
        const auto& reports = layerOf (*instance).getSilenceReports();

        // The instance was never activated, so startProcessing fails and both blocks are refused.
        const auto refused = runOnAudioThread (2);
        EXPECT_EQ (refused.errors, 2);
        // Refused blocks leave the host's buffers at -9 instead of writing silence.
        EXPECT_EQ (refused.silent, 0) << "the host's buffers are not written";
        EXPECT_TRUE (instance->takeLog().empty()) << "the audio thread writes nothing";

        auto log = logAfterServingTheMainThread();

        if (hostLogs)
        {
            ASSERT_EQ (log.size(), 1u);
            EXPECT_EQ (log[0].severity, clapabi::logHostMisbehaving);
            EXPECT_NE (log[0].message.find ("not activated"), std::string::npos) << log[0].message;
            EXPECT_NE (log[0].message.find ("occurrence 1;"), std::string::npos) << log[0].message;
        }

        // Later turns bring no second report for the same occurrence.
        EXPECT_TRUE (logAfterServingTheMainThread().empty());

        // One accepted block ends the first occurrence. After deactivate, one more refused block
        // begins occurrence 2, making 2 + 1 = 3 blocks.
        ASSERT_TRUE (instance->activate (48000.0, 1, 256));
        EXPECT_EQ (runOnAudioThread (1).errors, 0);
        instance->deactivate();
        EXPECT_EQ (runOnAudioThread (1).errors, 1);

        log = logAfterServingTheMainThread();
        EXPECT_EQ (log.size(), hostLogs ? 1u : 0u);

        if (hostLogs && ! log.empty())
            EXPECT_NE (log[0].message.find ("occurrence 2; 3 such blocks"), std::string::npos) << log[0].message;

        EXPECT_EQ (reports.getOccurrences (SilenceCause::processWhileInactive), 2u);
        EXPECT_EQ (reports.getSilentBlocks (SilenceCause::processWhileInactive), 3u);
    }
}

// Each refused activate says why, at once; one the host should not have made says so too.
TEST_F (LayerTest, EveryRefusedActivateTellsTheHostWhy)
{
    // A refused activate and the words of its reason.
    struct Case
    {
        double sampleRate;
        uint32_t maxFrames;
        const char* words;
    };

    // 3000000000 fits in a uint32 and is still refused as too large. NaN is written as "nan" in
    // the message.
    const Case cases[] = {
        { 0.0, 64, "the sample rate 0 Hz is not usable" },
        { -44100.0, 64, "the sample rate -44100 Hz is not usable" },
        { std::numeric_limits<double>::quiet_NaN(), 64, "the sample rate nan Hz is not usable" },
        { 48000.0, 0, "the largest block of 0 frames is not usable" },
        { 48000.0, 3000000000u, "the largest block of 3000000000 frames is not usable" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.words);
        // Each refusal is logged at once, on the calling thread, as an error.
        EXPECT_FALSE (instance->activate (c.sampleRate, 1, c.maxFrames));
        const auto log = instance->takeLog();
        ASSERT_EQ (log.size(), 1u);
        EXPECT_EQ (log[0].severity, clapabi::logError);
        EXPECT_NE (log[0].message.find (std::string ("activate refused: ") + c.words), std::string::npos) << log[0].message;
    }

    // A valid activate succeeds and logs nothing.
    ASSERT_TRUE (instance->activate (48000.0, 1, 64));
    EXPECT_TRUE (instance->takeLog().empty()) << "an activate that succeeds says nothing";

    // Our host never activates twice; the plug-in still answers one that does.
    EXPECT_FALSE (instance->getPlugin()->activate (instance->getPlugin(), 48000.0, 1, 64));
    const auto log = instance->takeLog();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_NE (log[0].message.find ("activate refused: the plug-in is already active"), std::string::npos) << log[0].message;
    EXPECT_EQ (log[0].severity, clapabi::logHostMisbehaving) << "the host's mistake, not ours";
    // The refusal must not say that audio stops, since the plug-in is still active.
    EXPECT_EQ (log[0].message.find ("no audio"), std::string::npos) << "the active plug-in keeps its audio: " << log[0].message;
}

//==============================================================================
struct PumpCase
{
    const char* name;
    bool fdSupport;
    bool timerSupport;
    velmarin::clap::HostMessagePump::Mode expectedMode;
};

class LayerMessagePump : public ::testing::TestWithParam<PumpCase> {};

// A message posted from another thread must run on the thread that pumps the host's main thread,
// whichever mode the pump uses.
TEST_P (LayerMessagePump, RunsJuceMessagesOnTheHostsMainThread)
{
    const auto& c = GetParam();
    TestFactory factory;
    HostFeatures features;
    features.fdSupport = c.fdSupport;
    features.timerSupport = c.timerSupport;

    PluginInstance instance (factory.get(), features);
    std::string error;
    ASSERT_TRUE (instance.create ({}, error));
    EXPECT_EQ (layerOf (instance).getMessagePump().getMode(), c.expectedMode);

    std::atomic<bool> ran { false };
    std::atomic<bool> onMessageThread { false };
    const auto mainThread = std::this_thread::get_id();

    // callAsync queues the message from a separate thread; only pumping the host's main thread can
    // run it.
    std::thread poster ([&]
    {
        juce::MessageManager::callAsync ([&]
        {
            onMessageThread = std::this_thread::get_id() == mainThread;
            ran = true;
        });
    });
    poster.join();

    // Pumps for up to five seconds, stopping as soon as the message has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    while (! ran && std::chrono::steady_clock::now() < deadline)
        instance.pumpMainThread (20);

    EXPECT_TRUE (ran);
    EXPECT_TRUE (onMessageThread);

    // Each mode must have used its own kind of host callback at least once.
    switch (c.expectedMode)
    {
        case velmarin::clap::HostMessagePump::Mode::fileDescriptors: EXPECT_GT (instance.getFdCallbacks(), 0u); break;
        case velmarin::clap::HostMessagePump::Mode::timer:           EXPECT_GT (instance.getTimerCallbacks(), 0u); break;
        case velmarin::clap::HostMessagePump::Mode::callbacks:       EXPECT_GT (instance.getMainThreadCallbacks(), 0u); break;
        // Any other mode is a failure.
        default: ADD_FAILURE(); break;
    }

    // After destroy, the host holds no descriptor and no timer from the plug-in.
    instance.destroy();
    EXPECT_EQ (instance.getFdCount(), 0u) << "destroy unregisters every descriptor";
    EXPECT_EQ (instance.getTimerCount(), 0u) << "destroy unregisters its timer";
    EXPECT_EQ (instance.getThreadViolations(), 0u);
}

// Descriptors JUCE opens later (the X11 connection of an editor) reach the
// host too, whichever thread opens them.
TEST (LayerMessagePumpFds, FollowsDescriptorsJuceAddsAndRemovesLater)
{
    TestFactory factory;
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error));
    // JUCE has at least one descriptor of its own registered by the time create returns.
    const auto initialFds = instance.getFdCount();
    ASSERT_GT (initialFds, 0u);

    // The registration is made once on the main thread and once on another thread. In both cases
    // the host learns of the new descriptor only once the main thread is pumped.
    for (const bool fromOtherThread : { false, true })
    {
        SCOPED_TRACE (fromOtherThread ? "registered from another thread" : "registered on the main thread");

        int pipeFds[2];
        // Only the read end is registered; writing to the other end makes it readable.
        ASSERT_EQ (::pipe (pipeFds), 0);
        std::atomic<int> calls { 0 };
        std::atomic<bool> onMainThread { true };
        const auto mainThread = std::this_thread::get_id();

        const auto registerIt = [&]
        {
            juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [&] (int fd)
            {
                char byte;
                // Reading the byte clears readiness; otherwise the descriptor stays readable and
                // the callback fires again, making calls larger than 1.
                [[maybe_unused]] auto n = ::read (fd, &byte, 1);
                onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
                ++calls;
            });
        };

        if (fromOtherThread)
            std::thread (registerIt).join();
        else
            registerIt();

        // Pumps until the host's descriptor count changes, for up to ten turns.
        for (int i = 0; i < 10 && instance.getFdCount() == initialFds; ++i)
            instance.pumpMainThread (10);

        EXPECT_EQ (instance.getFdCount(), initialFds + 1);

        const char byte = 1;
        // One byte must give exactly one callback, on the main thread.
        ASSERT_EQ (::write (pipeFds[1], &byte, 1), 1);

        for (int i = 0; i < 50 && calls == 0; ++i)
            instance.pumpMainThread (10);

        EXPECT_EQ (calls, 1);
        EXPECT_TRUE (onMainThread);

        // Unregistered on the main thread, so the host's count drops straight back without
        // pumping.
        juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
        EXPECT_EQ (instance.getFdCount(), initialFds);
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
    }

    EXPECT_EQ (instance.getThreadViolations(), 0u);
}

// Each case's name becomes its test name, such as
// HostKinds/LayerMessagePump.RunsJuceMessagesOnTheHostsMainThread/TimerOnly.
INSTANTIATE_TEST_SUITE_P (HostKinds, LayerMessagePump,
                          ::testing::Values (PumpCase { "FdAndTimer", true, true, velmarin::clap::HostMessagePump::Mode::fileDescriptors },
                                             PumpCase { "FdOnly", true, false, velmarin::clap::HostMessagePump::Mode::fileDescriptors },
                                             PumpCase { "TimerOnly", false, true, velmarin::clap::HostMessagePump::Mode::timer },
                                             PumpCase { "Neither", false, false, velmarin::clap::HostMessagePump::Mode::callbacks }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
