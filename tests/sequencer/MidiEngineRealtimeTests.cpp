// The engines allocate and free nothing once their module is built (ADDING's branch spawning
// aside, which builds a clone by design).
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "tests/sequencer/FreeClockTestSupport.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/support/RealtimeCounters.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace velmarin::test;

constexpr int blockSize = 512;
constexpr int numBlocks = 40;

// Blocks of incoming notes, built and given room before anything is counted.
std::vector<juce::MidiBuffer> makeInputs()
{
    std::vector<juce::MidiBuffer> inputs;
    for (int block = 0; block < numBlocks; ++block)
    {
        auto midi = midiBufferOf ({ noteOn (10, 1, 60 + block % 5, 90), aftertouch (100, 1, 60 + block % 5, 20), controller (200, 1, 7, 3),
                                    noteOff (400, 1, 60 + block % 5) });
        // A long system message: copied by the engines without allocating.
        const juce::uint8 sysex[] = { 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xF7 };
        midi.addEvent (sysex, (int) sizeof (sysex), 300);
        midi.ensureSize (8192);
        inputs.push_back (std::move (midi));
    }
    return inputs;
}

RealtimeCounts runBlocks (MidiModule& module)
{
    // One block first, so that every lazily made thing exists.
    auto warmUp = makeInputs();
    module.processBlock (warmUp[0], blockSize, 0, 0, false);

    auto inputs = makeInputs();
    startCounting();
    for (int block = 0; block < numBlocks; ++block)
        module.processBlock (inputs[(size_t) block], blockSize, (std::int64_t) (block + 1) * blockSize, 0, block == numBlocks - 1);
    return stopCounting();
}

class MidiEngineRealtimeTest : public testing::Test
{
protected:
    MidiEngineRealtimeTest()
    {
        context.outputChannelRef = &outputChannel;
        context.setSampleRate (4000.0); // steps of 100 samples at 0.025 s
    }

    template <typename Module>
    void makeClocked (Module& module)
    {
        velmarin::test::runOnFreeClock (module, progressionClocked, 0.025);
    }

    std::atomic<float> outputChannel { 1.0f };
    SequencerContext context;
};

TEST_F (MidiEngineRealtimeTest, GenerateAndModifyAllocateNothing)
{
    for (const auto mode : { GENERATE, MODIFY })
    {
        StepSequencerMidiModule module { &context, nullptr };
        module.setSequencerMode (mode, true);
        makeClocked (module);
        GateSettings gate;
        gate.generateModeGateLengthRelativeLength = 0.5;
        module.setGateSettings (gate);

        const auto counts = runBlocks (module);
        EXPECT_EQ (counts.allocations, 0) << mode;
        EXPECT_EQ (counts.deallocations, 0) << mode;
    }
}

TEST_F (MidiEngineRealtimeTest, TheNoteModulesAllocateNothing)
{
    ProbabilityMidiModule probability { &context, nullptr };
    makeClocked (probability);
    probability.setParameter (1, 0.5f, false);
    ChordMidiModule chord { &context, nullptr };
    ChannelsMidiModule channels { &context, nullptr };
    channels.loadModuleData (channels.serialiseModuleData()); // keeps round robin on output 1

    for (MidiModule* module : std::initializer_list<MidiModule*> { &probability, &chord, &channels })
    {
        const auto counts = runBlocks (*module);
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.deallocations, 0);
    }
}
} // namespace
