/*
 * ThreadSanitizer stress tests that drive the sequencer from several threads at once for one and a
 * half to two seconds each, then check that everything settled. Each test starts a link thread and
 * an audio thread, plus a pitch reader in the second test, which loop until the shared running
 * flag clears. Meanwhile the main thread pumps the message loop so that debounced notices and
 * deletions of replaced modules happen concurrently. Once the flag clears, the workers are joined
 * before a final pump flushes late notices. Round counters then prove every thread did real work,
 * and the saved tree is compared with the live first module.
 */
#include "sequencer/ModulatorHost.h"
#include "tests/support/EngineTestSupport.h"
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/StepSequencerMidiModule.h"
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
    // The manager builds modules through the test factory, so the types 3 and 4 used here are
    // all-progression SequencerTestModules.
    PitchSequencerManager manager (velmarin::test::createSequencerTestModule);
    // The test owns the link lock: both worker threads take it before touching manager.slots, as
    // does this setup.
    juce::CriticalSection linkLock;
    std::atomic<bool> running { true };
    std::atomic<int> linkRounds { 0 };
    std::atomic<int> audioBlocks { 0 };

    {
        const juce::ScopedLock link (linkLock);
        manager.playing = true;
        // Starts with exactly one slot; retyping later replaces its module in place, which the
        // final size check relies on.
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
            // True during the first 100 ms of each 400 ms window measured from the start.
            const auto noticePhase = (juce::Time::getMillisecondCounter() - startTime) % 400 < 100;
            {
                const juce::ScopedLock link (linkLock);
                auto& module = *manager.slots.front().module;
                // In the notice phase round % 7 walks all seven cases, with 6 falling to the tempo
                // default. Outside it, 4 + round % 3 picks only 4, 5 or 6, which change playback
                // syncing, gate and speed, or tempo.
                switch (noticePhase ? round % 7 : 4 + round % 3)
                {
                    case 0:
                    {
                        auto progression = module.getProgression();
                        // round % 23 covers divisions 0..22.
                        progression.division = round % 23;
                        progression.synced = (round / 7) % 2 == 0;
                        progression.seconds = 0.01 + (round % 5) * 0.01;
                        module.setProgression (progression, false);
                        break;
                    }
                    case 1: manager.setQuantizedPitches ({ round % 12, (round * 5) % 12, 30 }); break;
                    case 2:
                    {
                        // The retype runs with the manager's state lock and then its structure
                        // lock held, on top of the link lock. It flips the slot between types 3
                        // and 4, so every notice phase swaps the module the audio thread reads.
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
            // The pause lets the audio thread win the link lock between rounds.
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread audioThread ([&]
    {
        // A low sample rate makes each division fewer samples long, so step boundaries fall inside
        // 64-sample blocks more often.
        manager.context.setSampleRate (2000.0);
        // The sum feeds an expectation, so the pitch reads have an observable use.
        int pitchSum = 0;
        while (running.load())
        {
            {
                const juce::ScopedLock link (linkLock);
                auto& module = *manager.slots.front().module;
                // A try-lock: if another thread holds the module's lock for a notice, this block
                // skips the module instead of waiting.
                const juce::ScopedTryLock moduleLock (module.lock);
                if (moduleLock.isLocked())
                {
                    // Boundaries are the offsets inside the 64-sample block where steps fall. The
                    // loop advances the clock span by span and finally up to 64, so boundaries
                    // {10, 40} give advances of 10, 30 and 24.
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
                // Read on every block, even when the module lock was missed.
                pitchSum += manager.playbackSyncing.load();
            }
            ++audioBlocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        EXPECT_NE (pitchSum, -1);
    });

    // This thread serves as the message thread while the workers run.
    pumpMessages (2000);
    running = false;
    linkThread.join();
    audioThread.join();
    pumpMessages (400); // the last debounced notices

    EXPECT_GT (linkRounds.load(), 50);
    EXPECT_GT (audioBlocks.load(), 50);
    // Retyping replaces modules without adding slots, so one slot and one tree child must remain.
    ASSERT_EQ (manager.slots.size(), 1u);
    ASSERT_EQ (manager.modulesTree.getNumChildren(), 1);

    // Once everything has settled the tree holds the first module's own state.
    const auto data = manager.modulesTree.getChild (0).getProperty ("ModuleData");
    EXPECT_EQ ((int) data[0], manager.slots.front().type);
    EXPECT_EQ (data[1].toString(), manager.slots.front().module->getStateText());
}
// The modulator host under the same three threads plus a fourth asking for pitches and the
// snapshot: the link thread retypes and reloads the first module and sends MIDI, the audio thread
// renders segments under the link lock, the message thread writes the notices. Run under
// ThreadSanitizer.
TEST (SequencerStress, ModulatorHostUpdatesAgainstAudioSegmentsAndPitchReaders)
{
    // Here the test calls applyModulatorUpdate without taking the host's linkLock. The pendingMidi
    // and start/stop calls below are made under that lock.
    ModulatorHost host;
    std::atomic<bool> running { true };
    std::atomic<int> linkRounds { 0 };
    std::atomic<int> audioBlocks { 0 };
    std::atomic<int> readerRounds { 0 };

    // 240 bpm at 4000 Hz makes steps short in samples, so each 64-sample block crosses step
    // boundaries often.
    host.manager.context.setSampleRate (4000.0);
    host.manager.context.setTempo (240.0);
    host.startPlayback();

    // A standalone module with no context or callback, used only to produce data blocks. Its
    // sixteen steps carry pitches -8..7.
    StepSequencerMidiModule source (nullptr, nullptr);
    for (int step = 0; step < 16; ++step)
        source.steps[(size_t) step].pitch = step - 8;
    // The first module is loaded as type 3 before any thread starts.
    host.applyModulatorUpdate (0, 0, 3, ModulatorProgression::defaultProgression(), source.serialiseModuleData());

    std::thread linkThread ([&]
    {
        for (int round = 0; running.load(); ++round)
        {
            auto progression = ModulatorProgression::defaultProgression();
            // Every fifth round is note-triggered; the rest are clocked.
            progression.type = round % 5 == 0 ? progressionNoteTriggered : progressionClocked;
            progression.division = round % 10;
            source.setSequenceLength (1 + round % 16);
            // Type 1 every ninth round and type 3 otherwise, the only first-module types the
            // reader thread accepts.
            const auto type = round % 9 == 0 ? 1 : 3;
            host.applyModulatorUpdate (0, 0, type, progression, source.serialiseModuleData());
            // Updates the other indices 1..4 with kinds 1..7 and all-zero data whose size
            // ModulatorRecord::sizeOfKind gives for that kind.
            host.applyModulatorUpdate (1 + round % 4, round % 14, 1 + round % 7, {},
                                       juce::MemoryBlock ((size_t) ModulatorRecord::sizeOfKind (1 + round % 7), true));
            {
                const juce::ScopedLock sl (host.linkLock);
                // A note-on on channel 1..16 at sample position 0..299, queued under the link
                // lock.
                host.manager.pendingMidi.add (juce::MidiMessage::noteOn (1 + round % 16, 60, (std::uint8_t) 100), round % 300);
                // Rounds 0, 50, 100 … stop and reset; rounds 25, 75 … start again, so playback
                // alternates every 25 rounds.
                if (round % 50 == 0)
                    host.stopAndResetPlayback();
                else if (round % 50 == 25)
                    host.startPlayback();
            }
            ++linkRounds;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread audioThread ([&]
    {
        int pitchSum = 0;
        while (running.load())
        {
            {
                const juce::ScopedLock sl (host.linkLock);
                // The slot list is checked under the lock before its front is used.
                if (! host.manager.slots.empty())
                {
                    auto& module = *host.manager.slots.front().module;
                    const auto boundaries = module.computeStepBoundaries (64);
                    auto start = 0;
                    for (size_t i = 0; i <= boundaries.size(); ++i)
                    {
                        const auto end = i < boundaries.size() ? boundaries[i] : 64;
                        // Each span is rendered as its own segment, and all five lane offsets are
                        // read after it.
                        host.advanceSegment (end - start);
                        for (int lane = 0; lane < 5; ++lane)
                            pitchSum += host.getLooperPitchOffset (lane);
                        start = end;
                    }
                }
            }
            ++audioBlocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        EXPECT_NE (pitchSum, 1 << 30);
    });

    // The reader takes no lock of its own, so pitch offsets and the sync snapshot are read while
    // the other threads change them.
    std::thread readerThread ([&]
    {
        while (running.load())
        {
            int offset = 0;
            for (int lane = 0; lane < 7; ++lane)
                offset += host.getLooperPitchOffset (lane);
            // Seven lanes, each expected within one octave either way, bound the sum by 7 × 12.
            EXPECT_LE (std::abs (offset), 7 * 12);
            // The callback receives five type/data pairs and a trailing int32. Only the first type
            // is checked, against the two types the link thread uses.
            host.collectModulatorSync ([] (std::int32_t firstType, const juce::MemoryBlock&, std::int32_t, const juce::MemoryBlock&,
                                           std::int32_t, const juce::MemoryBlock&, std::int32_t, const juce::MemoryBlock&,
                                           std::int32_t, const juce::MemoryBlock&, std::int32_t) { EXPECT_TRUE (firstType == 1 || firstType == 3); },
                                       5);
            ++readerRounds;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    pumpMessages (2000);
    running = false;
    linkThread.join();
    audioThread.join();
    readerThread.join();
    pumpMessages (400);

    EXPECT_GT (linkRounds.load(), 50);
    EXPECT_GT (audioBlocks.load(), 50);
    EXPECT_GT (readerRounds.load(), 50);
    // Index 0 is the first module, whose tree entry must match it after the last pump.
    ASSERT_EQ (host.manager.slots.size(), 1u);
    const auto data = host.manager.modulesTree.getChild (0).getProperty ("ModuleData");
    EXPECT_EQ ((int) data[0], host.manager.slots.front().type);
    EXPECT_EQ (data[1].toString(), host.manager.slots.front().module->getStateText());
}
// The processor's audio thread renders loops from the chain while the link thread replaces and
// reloads the first module and the message thread changes parameters that read the sequencer's
// pitch: the block holds the link lock whenever the chain is in use. Run under ThreadSanitizer.
TEST (SequencerStress, AudioBlocksAgainstFirstModuleUpdates)
{
    velmarin::test::Engine engine;
    engine.set ("decayRateSeconds", 1.0e9f);
    engine.prepare (48000.0, 256);
    auto& processor = engine.processor;
    auto& host = processor.getModulatorHost();
    // Three loopers play tones at 200, 250 and 300 Hz.
    for (int slot = 0; slot < 3; ++slot)
        velmarin::test::startPlaying (*processor.getLooper (slot), 24000, 480, velmarin::test::tone (200.0 + 50 * slot, 0.2f));

    StepSequencerMidiModule source (nullptr, nullptr);
    // (step × 5) % 25 - 12 spreads the step pitches over -12..12; for example step 3 gives 3 and
    // step 5 gives -12. That range is what the final bound of 12 checks against.
    for (int step = 0; step < 16; ++step)
        source.steps[(size_t) step].pitch = (step * 5) % 25 - 12;
    std::atomic<bool> running { true };
    std::atomic<int> updates { 0 };
    std::atomic<int> blocks { 0 };

    std::thread linkThread ([&]
    {
        for (int round = 0; running.load(); ++round)
        {
            auto progression = ModulatorProgression::defaultProgression();
            // Every fourth round advances per loop cycle and the rest are clocked, with divisions
            // 0..3. Type 1 replaces type 3 every seventh round.
            progression.type = round % 4 == 0 ? progressionPerLoopCycle : progressionClocked;
            progression.division = round % 4;
            host.applyModulatorUpdate (0, 0, round % 7 == 0 ? 1 : 3, progression, source.serialiseModuleData());
            {
                const juce::ScopedLock sl (host.linkLock);
                // Playback starts on multiples of 3 and stops on the remaining multiples of 11, so
                // round 33 starts rather than stops.
                if (round % 3 == 0)
                    host.startPlayback();
                else if (round % 11 == 0)
                    host.stopAndResetPlayback();
            }
            ++updates;
            std::this_thread::sleep_for (std::chrono::microseconds (400));
        }
    });

    std::thread audioThread ([&]
    {
        // A stereo buffer matching the 256-sample block size given to prepare; the MIDI buffer
        // stays empty.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // For 1.5 s the main thread changes parameters and pumps 20 ms of messages each round while
    // both workers run.
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    for (int round = 0; juce::Time::getMillisecondCounter() < end; ++round)
    {
        // semitonePlayback cycles through -6..6.
        engine.set ("semitonePlayback", (float) (round % 13 - 6));
        engine.set ("looperBufferLengthSeconds", 0.5f + 0.1f * (float) (round % 5));
        pumpMessages (20);
    }
    running = false;
    linkThread.join();
    audioThread.join();
    pumpMessages (400);

    EXPECT_GT (updates.load(), 50);
    EXPECT_GT (blocks.load(), 50);
    ASSERT_NE (host.getFirstModule(), nullptr);
    // Five slots are checked, though only three loopers were started.
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_LE (std::abs (host.getLooperPitchOffset (slot)), 12);
}
} // namespace
