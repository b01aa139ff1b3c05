#include "sequencer/PitchSequencerManager.h"
#include "tests/sequencer/SequencerTestModule.h"

#include "tests/sequencer/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using velmarin::test::pumpMessages;
// The three threads of the sequencer at once: the link thread changes the chain and its settings
// under the link lock, the message thread delivers the modules' notices and deletes replaced
// modules, the audio thread reads the first module under the link lock (and its own lock, tried,
// so that it never blocks on a notice being written). Run under ThreadSanitizer.
TEST (SequencerStress, LinkUpdatesAgainstMessageThreadNoticesAndAudioReads)
{
    PitchSequencerManager manager (velmarin::test::createSequencerTestModule);
    juce::CriticalSection linkLock;
    std::atomic<bool> running { true };
    std::atomic<int> linkRounds { 0 };
    std::atomic<int> audioBlocks { 0 };

    {
        const juce::ScopedLock link (linkLock);
        manager.playing = true;
        ASSERT_TRUE (manager.addModule (3));
    }

    // In each 400 ms the link thread first sends notices and retypes the module for 100 ms, then
    // keeps changing settings without notices, so that the debounced notices fire on the message
    // thread while the link thread and the audio thread are busy with the same module.
    const auto startTime = juce::Time::getMillisecondCounter();
    std::thread linkThread ([&]
    {
        for (int round = 0; running.load(); ++round)
        {
            const auto noticePhase = (juce::Time::getMillisecondCounter() - startTime) % 400 < 100;
            {
                const juce::ScopedLock link (linkLock);
                auto& module = *manager.slots.front().module;
                switch (noticePhase ? round % 7 : 4 + round % 3)
                {
                    case 0:
                    {
                        auto progression = module.getProgression();
                        progression.division = round % 23;
                        progression.synced = (round / 7) % 2 == 0;
                        progression.seconds = 0.01 + (round % 5) * 0.01;
                        module.setProgression (progression, false);
                        break;
                    }
                    case 1: manager.setQuantizedPitches ({ round % 12, (round * 5) % 12, 30 }); break;
                    case 2:
                    {
                        const juce::ScopedLock state (manager.stateLock);
                        const juce::ScopedLock structure (manager.structureLock);
                        manager.changeModuleType (manager.slots.front().type == 3 ? 4 : 3, 0, false);
                        break;
                    }
                    case 3: module.setTransposeType (round % 2, false); break;
                    case 4: manager.setPlaybackSyncing (round % 3); break;
                    case 5:
                    {
                        GateSettings gate;
                        gate.generateModeGateLengthType = 1 + round % 5;
                        module.setGateSettings (gate);
                        module.setSequenceSpeed ((float) (round % 10) / 10.0f);
                        if (noticePhase)
                            module.notifyChangeLater ("gate");
                        break;
                    }
                    default: manager.context.setTempo (60.0 + round % 100); break;
                }
            }
            ++linkRounds;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread audioThread ([&]
    {
        manager.context.setSampleRate (2000.0);
        int pitchSum = 0;
        while (running.load())
        {
            {
                const juce::ScopedLock link (linkLock);
                auto& module = *manager.slots.front().module;
                const juce::ScopedTryLock moduleLock (module.lock);
                if (moduleLock.isLocked())
                {
                    const auto boundaries = module.computeStepBoundaries (64);
                    auto start = 0;
                    for (size_t i = 0; i <= boundaries.size(); ++i)
                    {
                        const auto end = i < boundaries.size() ? boundaries[i] : 64;
                        module.advanceClock (end - start, false);
                        start = end;
                    }
                    for (int lane = 0; lane < numLanes; ++lane)
                        pitchSum += module.getOutputPitch (lane);
                }
                pitchSum += manager.playbackSyncing.load();
            }
            ++audioBlocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        EXPECT_NE (pitchSum, -1);
    });

    pumpMessages (2000);
    running = false;
    linkThread.join();
    audioThread.join();
    pumpMessages (400); // the last debounced notices

    EXPECT_GT (linkRounds.load(), 50);
    EXPECT_GT (audioBlocks.load(), 50);
    ASSERT_EQ (manager.slots.size(), 1u);
    ASSERT_EQ (manager.modulesTree.getNumChildren(), 1);

    // Once everything has settled the tree holds the first module's own state.
    const auto data = manager.modulesTree.getChild (0).getProperty ("ModuleData");
    EXPECT_EQ ((int) data[0], manager.slots.front().type);
    EXPECT_EQ (data[1].toString(), manager.slots.front().module->getStateText());
}
} // namespace
