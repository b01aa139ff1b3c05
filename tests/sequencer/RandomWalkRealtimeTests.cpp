#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ModulatorHost.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

#include "tests/sequencer/MessagePump.h"
#include "tests/support/RealtimeCounters.h"

#include <gtest/gtest.h>

namespace
{
// The settings of each random-walk type, chosen so that every audio-thread path runs: the Turing
// machine morphs all its stages at every pass, the Brownian walkers reflect and home.
juce::MemoryBlock busySettings (int type)
{
    switch (type)
    {
        case 4:
        {
            TuringMachineMidiModule module (nullptr, nullptr);
            module.setSequenceLength (4);
            module.numberOfChanges = 16;
            module.stages[1].locked = true;
            return module.serialiseModuleData();
        }
        case 5:
        {
            RandomizerMidiModule module (nullptr, nullptr);
            module.setProbability (3, 0.25);
            return module.serialiseModuleData();
        }
        case 6: return SquaresMidiModule (nullptr, nullptr).serialiseModuleData();
        default:
        {
            BrownianMidiModule module (nullptr, nullptr);
            module.boundMode = BrownianMidiModule::reflect;
            module.stepUp = 5;
            module.rangeTop = 3;
            module.rangeBottom = -2;
            return module.serialiseModuleData();
        }
    }
}

// What the audio block does with the first module, segment by segment: find the step boundaries,
// advance the clock (which moves the lanes, morphs, draws, walks) and read every looper's pitch.
// None of it may allocate or wait for a lock.
TEST (RandomWalkRealtime, AudioThreadPathsNeitherAllocateNorLock)
{
    for (const auto type : { 4, 5, 6, 7 })
    {
        SCOPED_TRACE (type);
        ModulatorHost host;
        host.manager.context.setSampleRate (48000.0);
        host.manager.context.setTempo (120.0);
        auto progression = ModulatorProgression::defaultProgression();
        progression.division = 0; // 1/64 bar: 1500 samples, several steps per block
        host.applyModulatorUpdate (0, 0, type, progression, busySettings (type));
        host.setLargestBlockSize (4096);
        host.startPlayback();
        auto* module = host.getFirstModule();
        ASSERT_NE (module, nullptr);

        const juce::ScopedLock sl (host.linkLock);
        host.advanceSegment (1); // first use of this thread's generator
        auto lowest = 12;
        auto highest = -12;

        velmarin::test::startCounting();
        for (int block = 0; block < 200; ++block)
        {
            const auto& boundaries = module->computeStepBoundaries (4096);
            auto start = 0;
            for (size_t i = 0; i <= boundaries.size(); ++i)
            {
                const auto end = i < boundaries.size() ? boundaries[i] : 4096;
                host.advanceSegment (end - start);
                // As the audio block asks, holding linkLock.
                host.refreshPitchScaleLocked();
                for (int lane = 0; lane < 7; ++lane)
                {
                    const auto pitch = host.getLooperPitchOffsetInScaleLocked (lane);
                    lowest = juce::jmin (lowest, pitch);
                    highest = juce::jmax (highest, pitch);
                }
                start = end;
            }
        }
        const auto counts = velmarin::test::stopCounting();

        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.deallocations, 0);
        EXPECT_EQ (counts.locks, 0);
        EXPECT_GT (module->stepCount, 500);
        EXPECT_LT (lowest, highest) << "the pitches moved";
    }
    velmarin::test::pumpMessages (300);
}
} // namespace
