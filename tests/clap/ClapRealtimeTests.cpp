// The CLAP layer around the real processor, called as a host's audio thread
// calls it: what process() allocates or locks on that thread.

#include "ClapHost.h"
#include "ClapProcessorPlugin.h"
#include "tests/support/RealtimeCounters.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using velmarin::host::PluginInstance;

// Factory offering exactly one plugin: create wraps a new ProcessorPlugin around the processor
// from createPluginFilter and hands back only its CLAP handle.
class VelmarinFactory
{
public:
    const clapabi::PluginFactory* get() const { return &factory; }

private:
    static uint32_t CLAPABI_CALL count (const clapabi::PluginFactory*) { return 1; }

    static const clapabi::PluginDescriptor* CLAPABI_CALL describe (const clapabi::PluginFactory*, uint32_t index)
    {
        // Matches count() returning 1: index 0 gives the descriptor and any other index gives
        // nullptr.
        return index == 0 ? &descriptor : nullptr;
    }

    static const clapabi::Plugin* CLAPABI_CALL create (const clapabi::PluginFactory*, const clapabi::Host* host, const char*)
    {
        // The host pointer is dereferenced without a check, so callers must pass a non-null host.
        return (new velmarin::clap::ProcessorPlugin (descriptor, *host, []
        {
            return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
        }))->getClapPlugin();
    }

    // The feature list ends with nullptr, which marks its end.
    static inline const char* const features[] = { "audio-effect", nullptr };
    static inline const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.velmarin", "Velmarin", "",
                                                               "", "", "", "", "", features };
    clapabi::PluginFactory factory { count, describe, create };
};

// Everything a block needs, built before the audio thread runs.
class PreparedBlock
{
public:
    static constexpr uint32_t frames = 256;
    static constexpr size_t maxEvents = 64;
    static constexpr size_t maxOut = 512;

    // Input and output buffers share the same two channel pointers, so the plugin processes in
    // place; the sine has amplitude 0.4, e.g. sample 50 is 0.4·sin(1.5) ≈ 0.399.
    PreparedBlock()
    {
        for (uint32_t i = 0; i < frames; ++i)
            left[i] = right[i] = 0.4f * (float) std::sin (0.03 * (double) i);

        channels[0] = left;
        channels[1] = right;
        audioIn = { channels, nullptr, 2, 0, 0 };
        audioOut = { channels, nullptr, 2, 0, 0 };

        process.steadyTime = -1;
        process.framesCount = frames;
        process.transport = &transport;
        process.audioInputs = &audioIn;
        process.audioOutputs = &audioOut;
        process.audioInputsCount = 1;
        process.audioOutputsCount = 1;
        process.inEvents = &in;
        process.outEvents = &out;

        transport = velmarin::host::makeTransportEvent ({});
    }

    // Replaces all queued events; because the lists and channel pointers point back into this
    // object, a PreparedBlock must stay where it was built and never be copied or moved.
    void setEvents (const std::vector<std::pair<uint32_t, double>>& values)
    {
        eventCount = 0;

        for (const auto& [id, value] : values)
        {
            // ASSERT_LT only leaves this function, so an overlong list stops at maxEvents with the
            // earlier events kept.
            ASSERT_LT (eventCount, maxEvents);

            auto& e = events[eventCount++];
            e = {};
            // Header fields in order are size, time, space, type and flags, so every event lands
            // at frame 10 of the block with no flags.
            e.header = { sizeof (clapabi::ParamValueEvent), 10, clapabi::coreEventSpaceId, clapabi::eventParamValue, 0 };
            e.paramId = id;
            e.noteId = -1;
            // -1 in noteId, port, channel and key leaves the change unbound to any note, so it
            // applies to the whole parameter.
            e.portIndex = e.channel = e.key = -1;
            e.value = value;
        }
    }

    void setPlaying (bool playing)
    {
        // Sets or clears only the playing bit and leaves the other transport flags as they were.
        transport.flags = playing ? (transport.flags | clapabi::transportIsPlaying) : (transport.flags & ~clapabi::transportIsPlaying);
    }

    // Resets the output counter, so outputEvents() reports only the block that follows this call.
    const clapabi::Process& get() { outCount = 0; return process; }
    size_t outputEvents() const { return outCount; }

private:
    static uint32_t CLAPABI_CALL inSize (const clapabi::InputEvents* list)
    {
        return (uint32_t) static_cast<PreparedBlock*> (list->ctx)->eventCount;
    }

    static const clapabi::EventHeader* CLAPABI_CALL inGet (const clapabi::InputEvents* list, uint32_t index)
    {
        auto* self = static_cast<PreparedBlock*> (list->ctx);
        return index < self->eventCount ? &self->events[index].header : nullptr;
    }

    static bool CLAPABI_CALL outPush (const clapabi::OutputEvents* list, const clapabi::EventHeader*)
    {
        auto* self = static_cast<PreparedBlock*> (list->ctx);
        // Events pushed by the plugin are counted but not stored; once maxOut is reached the push
        // returns false, and otherwise the pre-increment makes the result true.
        return self->outCount < maxOut && ++self->outCount > 0;
    }

    float left[frames] {}, right[frames] {};
    float* channels[2] {};
    clapabi::AudioBuffer audioIn {}, audioOut {};
    clapabi::TransportEvent transport {};
    clapabi::ParamValueEvent events[maxEvents] {};
    size_t eventCount = 0;
    size_t outCount = 0;
    clapabi::InputEvents in { this, inSize, inGet };
    clapabi::OutputEvents out { this, outPush };
    clapabi::Process process {};
};

// Counting covers only the process call, so building the block and adding up the totals are not
// measured; the result is the sum over all blocks.
velmarin::test::RealtimeCounts countedProcess (const clapabi::Plugin* plugin, PreparedBlock& block, int blocks = 1)
{
    velmarin::test::RealtimeCounts total;

    for (int i = 0; i < blocks; ++i)
    {
        const auto& process = block.get();
        velmarin::test::startCounting();
        plugin->process (plugin, &process);
        total += velmarin::test::stopCounting();
    }

    return total;
}

class ClapRealtime : public ::testing::Test
{
protected:
    // The plugin is activated at 48 kHz for blocks of 1 to 256 frames, and started, before any
    // counted block.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (instance.create ({}, error)) << error;
        ASSERT_TRUE (instance.activate (48000.0, 1, PreparedBlock::frames));
        ASSERT_TRUE (instance.startProcessing());
        plugin = instance.getPlugin();

        // The counts from these four blocks are thrown away, so work done only on the first blocks
        // does not fail the tests.
        countedProcess (plugin, block, 4);   // settle whatever the first blocks set up
    }

    // Linear search by display name; an unknown name records a test failure and returns 0.
    uint32_t id (const char* name) const
    {
        for (const auto& p : instance.getParams())
            if (p.name == name)
                return p.id;

        ADD_FAILURE() << name;
        return 0;
    }

    // Declaration order matters: the factory must exist before instance is built from
    // factory.get().
    VelmarinFactory factory;
    PluginInstance instance { factory.get() };
    const clapabi::Plugin* plugin = nullptr;
    PreparedBlock block;
};

TEST_F (ClapRealtime, BlocksWithTransportAndPluginSideChangesNeitherAllocateNorLock)
{
    // Two hundred steady blocks with no events must show zero allocations, deallocations and locks
    // added together.
    EXPECT_EQ (countedProcess (plugin, block, 200).total(), 0);

    block.setPlaying (false);
    const auto stopped = countedProcess (plugin, block, 20);
    block.setPlaying (true);
    const auto restarted = countedProcess (plugin, block, 20);
    EXPECT_EQ (stopped.allocations + restarted.allocations, 0);
    EXPECT_EQ (stopped.deallocations + restarted.deallocations, 0);
    EXPECT_EQ (stopped.locks + restarted.locks, 0);

    // An editor-side change queued from another thread leaves with the next block.
    std::thread editor ([this]
    {
        // The editor thread reaches the JUCE processor through pluginData, the ProcessorPlugin
        // behind the CLAP handle.
        auto& processor = *static_cast<velmarin::clap::ProcessorPlugin*> (plugin->pluginData)->getProcessor();
        auto* wet = processor.getParameters()[2];
        wet->beginChangeGesture();
        wet->setValueNotifyingHost (0.8f);
        wet->endChangeGesture();
    });
    editor.join();

    const auto emitted = countedProcess (plugin, block);
    EXPECT_EQ (emitted.allocations, 0);
    EXPECT_EQ (emitted.deallocations, 0);
    EXPECT_EQ (emitted.locks, 0);
    // The one gesture made on the editor thread must leave in this single block as exactly three
    // output events.
    EXPECT_EQ (block.outputEvents(), 3u);
}

// Host automation sets the parameters on this thread; their listeners, which
// take JUCE's locks, run later on the main thread.
TEST_F (ClapRealtime, AutomationOfEveryParameterNeitherAllocatesNorLocks)
{
    for (const auto& param : instance.getParams())
    {
        SCOPED_TRACE (param.name);
        // Sends the extreme that differs from the default: a 0..1 range with default 1 gets 0, and
        // with default 0.5 it gets 1.
        const auto other = param.defaultValue == param.maxValue ? param.minValue : param.maxValue;

        block.setEvents ({ { param.id, other } });
        const auto changed = countedProcess (plugin, block);
        // Moving the parameter back covers the reverse change, and the later setEvents({}) keeps
        // the next parameter's blocks free of stale events.
        block.setEvents ({ { param.id, param.defaultValue } });
        const auto back = countedProcess (plugin, block);
        block.setEvents ({});

        EXPECT_EQ (changed.allocations + back.allocations, 0);
        EXPECT_EQ (changed.deallocations + back.deallocations, 0);
        EXPECT_EQ (changed.locks + back.locks, 0);
    }
}

// Every parameter moving in every block, as when a host plays back automation of
// all of them, with the main thread passing the changes on between the blocks.
TEST_F (ClapRealtime, FullyAutomatedBlocksNeitherAllocateNorLock)
{
    const auto params = instance.getParams();
    // All 26 parameters must be present, or the counts below would cover fewer of them.
    ASSERT_EQ (params.size(), 26u);

    velmarin::test::RealtimeCounts total;

    for (int round = 0; round < 24; ++round)
    {
        // A different point of each range every block, stepped ones on whole numbers.
        const auto position = (double) ((round * 7) % 11) / 10.0;
        // Round 0 gives position 0, round 1 gives 7/11's remainder 7 → 0.7, round 2 gives 14 % 11
        // = 3 → 0.3, so positions cover 0 to 1.0 in a scattered order.
        std::vector<std::pair<uint32_t, double>> values;

        for (const auto& param : params)
        {
            auto value = param.minValue + position * (param.maxValue - param.minValue);

            // Stepped values are rounded to whole numbers: range 0..3 at 0.7 gives 2.1, which
            // becomes 2.
            if ((param.flags & clapabi::paramIsStepped) != 0)
                value = std::round (value);

            values.push_back ({ param.id, value });
        }

        block.setEvents (values);
        total += countedProcess (plugin, block);
        // Each round is one block with events and one without, and then the main thread is pumped
        // between rounds.
        block.setEvents ({});
        total += countedProcess (plugin, block);
        instance.pumpMainThread (0);
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.deallocations, 0);
    EXPECT_EQ (total.locks, 0);

    // The values arrived: each parameter holds the last point it was sent.
    const auto lastPosition = (double) ((23 * 7) % 11) / 10.0;

    for (const auto& param : params)
    {
        SCOPED_TRACE (param.name);
        // Round 23 gives 161 % 11 = 7, so position 0.7: a stepped 0..10 range must end at 7.
        auto expected = param.minValue + lastPosition * (param.maxValue - param.minValue);

        if ((param.flags & clapabi::paramIsStepped) != 0)
            expected = std::round (expected);

        // A missing value becomes -1e9 and fails; the allowed error is 1% of the parameter's
        // range.
        EXPECT_NEAR (instance.getParamValue (param.id).value_or (-1.0e9), expected, 0.01 * (param.maxValue - param.minValue));
    }
}

// Blocks the processor cannot render are only counted here; the main thread tells the host.
TEST_F (ClapRealtime, SilencedBlocksAreCountedWithoutAllocatingOrLocking)
{
    using velmarin::clap::SilenceCause;
    const auto& layer = *static_cast<velmarin::clap::ProcessorPlugin*> (plugin->pluginData);

    // While suspended, each of the three blocks must be recorded under processorSuspended.
    layer.getProcessor()->suspendProcessing (true);
    const auto suspended = countedProcess (plugin, block, 3);
    layer.getProcessor()->suspendProcessing (false);

    instance.stopProcessing();
    instance.deactivate();
    // process is called again after deactivate on purpose, so these three blocks count as
    // processWhileInactive.
    const auto inactive = countedProcess (plugin, block, 3);

    // Both sets of counts are checked the same way: no allocations, deallocations or locks.
    for (const auto& counts : { suspended, inactive })
    {
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.deallocations, 0);
        EXPECT_EQ (counts.locks, 0);
    }

    EXPECT_EQ (layer.getSilenceReports().getSilentBlocks (SilenceCause::processorSuspended), 3u);
    EXPECT_EQ (layer.getSilenceReports().getSilentBlocks (SilenceCause::processWhileInactive), 3u);

    instance.pumpMainThread (0);
    const auto log = instance.takeLog();
    // Three silent blocks per cause must give only one log line per cause once the main thread has
    // run.
    EXPECT_EQ (log.size(), 2u) << "one line for each occurrence";
}

} // namespace
