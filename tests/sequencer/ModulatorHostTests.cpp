#include "processor/PellitonV1AudioProcessor.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/ModulatorHost.h"
#include "sequencer/ModuleFactory.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include "tests/sequencer/MessagePump.h"
#include "tests/sequencer/SequencerTestModule.h"
#include "tests/support/LockHeldElsewhere.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
using velmarin::test::LockHeldElsewhere;
using velmarin::test::pumpMessages;

juce::MemoryBlock patternBlock (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<std::uint8_t*> (block.getData())[i] = (std::uint8_t) (seed + 7 * i);
    return block;
}

// JUCE's own comparison passes an empty block's null data to memcmp.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

juce::MemoryBlock pitchShifterBlock (std::array<std::int32_t, 7> offsets)
{
    PitchShifterMidiModule module (nullptr, nullptr);
    module.pitchOffsets = offsets;
    return module.serialiseModuleData();
}

// One call of the snapshot sender.
struct Snapshot
{
    std::int32_t firstType = -1;
    juce::MemoryBlock firstData;
    std::array<std::int32_t, 4> kinds {};
    std::array<juce::MemoryBlock, 4> bytes;
    std::int32_t looperCount = -1;
    int calls = 0;
};

Snapshot snapshotOf (ModulatorHost& host, std::int32_t looperCount)
{
    Snapshot snapshot;
    host.collectModulatorSync (
        [&snapshot] (std::int32_t firstType, const juce::MemoryBlock& firstData, std::int32_t kind1, const juce::MemoryBlock& bytes1,
                     std::int32_t kind2, const juce::MemoryBlock& bytes2, std::int32_t kind3, const juce::MemoryBlock& bytes3,
                     std::int32_t kind4, const juce::MemoryBlock& bytes4, std::int32_t count)
        {
            snapshot.firstType = firstType;
            snapshot.firstData = juce::MemoryBlock (firstData); // JUCE's copy assignment memcpys from null when empty
            snapshot.kinds = { kind1, kind2, kind3, kind4 };
            snapshot.bytes = { bytes1, bytes2, bytes3, bytes4 };
            snapshot.looperCount = count;
            ++snapshot.calls;
        },
        looperCount);
    return snapshot;
}

class ModulatorHostTest : public testing::Test
{
protected:
    MidiModule* first() { return host.manager.slots.empty() ? nullptr : host.manager.slots.front().module.get(); }

    ModulatorProgression progressionOfType (int type)
    {
        auto progression = ModulatorProgression::defaultProgression();
        progression.type = type;
        return progression;
    }

    ModulatorHost host;
};

TEST_F (ModulatorHostTest, RecordsTakeOnlyWellFormedUpdatesOfTheirKindsSize)
{
    const int sizes[] = { 48, 32, 40, 152, 152, 36, 24 };
    for (int kind = 1; kind <= 7; ++kind)
    {
        SCOPED_TRACE (kind);
        const auto size = (size_t) sizes[kind - 1];
        EXPECT_EQ (ModulatorRecord::sizeOfKind (kind), (int) size);
        const auto address = 1 + (kind - 1) % 4;
        auto& record = host.records[(size_t) (address - 1)];
        const auto before = record.activeBytes();
        const auto kindBefore = record.kind;

        for (const auto wrongSize : { size - 1, size + 1, (size_t) 0 })
            host.applyModulatorUpdate (address, 0, kind, {}, patternBlock (wrongSize, kind));
        EXPECT_EQ (record.kind, kindBefore);
        EXPECT_TRUE (sameBytes (record.activeBytes(), before));

        host.applyModulatorUpdate (address, 13, kind, {}, patternBlock (size, kind));
        EXPECT_EQ (record.kind, kind);
        EXPECT_EQ (record.activeBytes(), patternBlock (size, kind));
    }
    EXPECT_EQ (ModulatorRecord::sizeOfKind (0), 0);
    EXPECT_EQ (ModulatorRecord::sizeOfKind (8), 0);

    // Malformed updates: selector, kind or address out of range.
    const auto settled = snapshotOf (host, 3);
    struct Bad { std::int32_t address; std::int32_t selector; std::int32_t kind; size_t size; };
    for (const auto bad : { Bad { 1, 14, 2, 32 }, Bad { 1, -1, 2, 32 }, Bad { 1, 0, 8, 32 }, Bad { 1, 0, 0, 0 },
                            Bad { 1, 0, -1, 32 }, Bad { 5, 0, 2, 32 }, Bad { -1, 0, 2, 32 } })
    {
        host.applyModulatorUpdate (bad.address, bad.selector, bad.kind, {}, patternBlock (bad.size, 99));
        const auto after = snapshotOf (host, 3);
        EXPECT_EQ (after.kinds, settled.kinds) << bad.address << " " << bad.selector << " " << bad.kind;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE (sameBytes (after.bytes[i], settled.bytes[i])) << i;
    }
    EXPECT_TRUE (host.manager.slots.empty());

    // Each kind keeps its own last bytes while the record shows another kind.
    host.applyModulatorUpdate (2, 0, 4, {}, patternBlock (152, 1));
    host.applyModulatorUpdate (2, 0, 6, {}, patternBlock (36, 2));
    EXPECT_EQ (host.records[1].activeBytes(), patternBlock (36, 2));
    EXPECT_EQ (host.records[1].bytesOfKind[3], patternBlock (152, 1));
}

TEST_F (ModulatorHostTest, SnapshotCarriesTheFirstModuleAndTheFourRecords)
{
    const auto empty = snapshotOf (host, 5);
    EXPECT_EQ (empty.calls, 1);
    EXPECT_EQ (empty.firstType, 0);
    EXPECT_EQ (empty.firstData.getSize(), 0u);
    EXPECT_EQ (empty.kinds, (std::array<std::int32_t, 4> {}));
    for (const auto& bytes : empty.bytes)
        EXPECT_EQ (bytes.getSize(), 0u);
    EXPECT_EQ (empty.looperCount, 5);

    host.applyModulatorUpdate (2, 0, 4, {}, patternBlock (152, 3));
    host.applyModulatorUpdate (4, 7, 7, {}, patternBlock (24, 4));
    host.applyModulatorUpdate (2, 0, 4, {}, patternBlock (151, 5)); // refused
    const auto shifter = pitchShifterBlock ({ 1, 2, 3, 4, 5, 6, 7 });
    host.applyModulatorUpdate (0, 0, 1, progressionOfType (0), shifter);

    const auto full = snapshotOf (host, 2);
    EXPECT_EQ (full.firstType, 1);
    EXPECT_EQ (full.firstData, shifter);
    EXPECT_EQ (full.kinds, (std::array<std::int32_t, 4> { 0, 4, 0, 7 }));
    EXPECT_EQ (full.bytes[1], patternBlock (152, 3));
    EXPECT_EQ (full.bytes[3], patternBlock (24, 4));
    EXPECT_EQ (full.bytes[0].getSize(), 0u);
    EXPECT_EQ (full.looperCount, 2);

    host.collectModulatorSync (nullptr, 1); // no sender: nothing to call
}

TEST_F (ModulatorHostTest, FirstModuleUpdatesCreateRetypeAndLoadTheFirstModule)
{
    // Types outside 1..13 do nothing, also on an empty chain.
    for (const auto type : { 0, 14, -2 })
        host.applyModulatorUpdate (0, 0, type, {}, {});
    EXPECT_TRUE (host.manager.slots.empty());

    StepSequencerMidiModule source (nullptr, nullptr);
    source.steps[0].pitch = 5;
    source.setSequenceLength (3);
    auto noteTriggered = progressionOfType (progressionNoteTriggered);
    noteTriggered.laneChannels[2] = 9;
    host.applyModulatorUpdate (0, 0, 3, noteTriggered, source.serialiseModuleData());

    auto* sequencer = dynamic_cast<StepSequencerMidiModule*> (first());
    ASSERT_NE (sequencer, nullptr);
    EXPECT_EQ (sequencer->getSequencerMode(), GENERATE);
    EXPECT_EQ (sequencer->getSequenceLength(), 3);
    EXPECT_EQ (sequencer->getLaneValue (0), 5.0);
    EXPECT_EQ (sequencer->getProgression(), noteTriggered);

    // The notice follows 250 ms later and stores the new state text in the tree.
    pumpMessages (400);
    const auto data = host.manager.modulesTree.getChild (0).getProperty ("ModuleData");
    EXPECT_EQ (data[1].toString(), sequencer->getStateText());
    EXPECT_TRUE (data[1].toString().contains (source.serialiseModuleData().toBase64Encoding()));

    // The same type: no retype, the block and the progression apply; an unsupported progression is not taken.
    source.setSequenceLength (5);
    host.applyModulatorUpdate (0, 0, 3, progressionOfType (progressionStatic), source.serialiseModuleData());
    EXPECT_EQ (first(), sequencer);
    EXPECT_EQ (sequencer->getSequenceLength(), 5);
    EXPECT_EQ (sequencer->getProgression(), noteTriggered);

    // Type 1 on a one-module chain retypes it.
    host.applyModulatorUpdate (0, 0, 1, progressionOfType (progressionStatic), pitchShifterBlock ({ 4, 0, 0, 0, 0, 0, 0 }));
    auto* shifter = dynamic_cast<PitchShifterMidiModule*> (first());
    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (host.manager.slots.front().type, 1);
    EXPECT_EQ (shifter->getLaneValue (0), 4.0);

    // In a longer chain a type allowed only alone leaves the first module as it is.
    host.applyModulatorUpdate (0, 0, 3, progressionOfType (progressionClocked), source.serialiseModuleData());
    {
        const juce::ScopedLock sl (host.linkLock);
        ASSERT_TRUE (host.manager.addModule (3));
    }
    auto* kept = first();
    host.applyModulatorUpdate (0, 0, 2, progressionOfType (progressionNoteTriggered), {});
    EXPECT_EQ (first(), kept);
    EXPECT_EQ (host.manager.slots.front().type, 3);
    pumpMessages (300);
}

TEST_F (ModulatorHostTest, TakePendingMidiHandsOverDueEventsInOrder)
{
    auto& pending = host.manager.pendingMidi;
    ASSERT_TRUE (pending.add (juce::MidiMessage::noteOn (1, 60, (std::uint8_t) 100), 100.0));
    ASSERT_TRUE (pending.add (juce::MidiMessage::noteOn (1, 61, (std::uint8_t) 100), 0.0));
    ASSERT_TRUE (pending.add (juce::MidiMessage::noteOn (1, 62, (std::uint8_t) 100), 600.0));
    ASSERT_TRUE (pending.add (juce::MidiMessage::noteOn (1, 63, (std::uint8_t) 100), 0.0)); // after the other 0
    EXPECT_FALSE (pending.add (juce::MidiMessage::noteOn (1, 64, (std::uint8_t) 100), -1.0));
    EXPECT_FALSE (pending.add (juce::MidiMessage::noteOn (1, 64, (std::uint8_t) 100), std::nan ("")));
    EXPECT_FALSE (pending.add (juce::MidiMessage::createSysExMessage ("abcd", 4), 0.0));

    std::vector<std::pair<int, int>> taken;
    for (const auto metadata : host.takePendingMidi (512))
        taken.emplace_back (metadata.samplePosition, metadata.getMessage().getNoteNumber());
    EXPECT_EQ (taken, (std::vector<std::pair<int, int>> { { 0, 61 }, { 0, 63 }, { 100, 60 } }));
    ASSERT_EQ (pending.size(), 1);
    EXPECT_DOUBLE_EQ (pending.dueTimeAt (0), 88.0);

    // A zero-length take hands over nothing and keeps the times; a fractional time truncates.
    EXPECT_EQ (host.takePendingMidi (0).getNumEvents(), 0);
    EXPECT_DOUBLE_EQ (pending.dueTimeAt (0), 88.0);
    const auto& rest = host.takePendingMidi (89);
    ASSERT_EQ (rest.getNumEvents(), 1);
    EXPECT_EQ (rest.getFirstEventTime(), 88);

    // A full queue refuses more.
    for (int i = 0; i < PendingMidiQueue::capacity; ++i)
        ASSERT_TRUE (pending.add (juce::MidiMessage::noteOn (1, 60, (std::uint8_t) 1), (double) i));
    EXPECT_FALSE (pending.add (juce::MidiMessage::noteOn (1, 60, (std::uint8_t) 1), 0.0));
    EXPECT_EQ (host.takePendingMidi (1 << 20).getNumEvents(), PendingMidiQueue::capacity);
}

TEST_F (ModulatorHostTest, LooperPitchOffsetsAreQuantisedAndClamped)
{
    for (const auto lane : { -1, 0, 6, 7 })
        EXPECT_EQ (host.getLooperPitchOffset (lane), 0) << "empty chain, lane " << lane;

    host.applyModulatorUpdate (0, 0, 1, progressionOfType (0), pitchShifterBlock ({ 20, -15, 5, 12, -12, 13, -7 }));
    const int expected[] = { 12, -12, 5, 12, -12, 12, -7 };
    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (host.getLooperPitchOffset (lane), expected[lane]) << lane;
    EXPECT_EQ (host.getLooperPitchOffset (7), 0);
    EXPECT_EQ (host.getLooperPitchOffset (-1), 0);

    // With the pitch list C, E, G: 5 moves to 4 (E), -7 to -8 (E an octave down).
    {
        const juce::ScopedLock sl (host.linkLock);
        host.manager.setQuantizedPitches ({ 0, 4, 7 });
    }
    EXPECT_EQ (host.getLooperPitchOffset (2), 4);
    EXPECT_EQ (host.getLooperPitchOffset (6), -8);
}

TEST_F (ModulatorHostTest, PlaybackStartsStopsAndResetsTheChain)
{
    host.startPlayback();
    EXPECT_TRUE (host.manager.playing);

    // A module made after the start runs at once.
    StepSequencerMidiModule source (nullptr, nullptr);
    source.startOffsets = { 1, 1, 1, 1, 1, 1, 1 };
    host.applyModulatorUpdate (0, 0, 3, progressionOfType (progressionNoteTriggered), source.serialiseModuleData());
    auto* sequencer = dynamic_cast<StepSequencerMidiModule*> (first());
    ASSERT_NE (sequencer, nullptr);
    EXPECT_EQ (sequencer->getRunState(), 0);

    // Note-triggered: the first note-on only starts the sequence, note-offs and velocity 0 do nothing.
    auto& pending = host.manager.pendingMidi;
    pending.add (juce::MidiMessage::noteOn (1, 60, (std::uint8_t) 100), 10.0);
    pending.add (juce::MidiMessage::noteOff (1, 60), 20.0);
    pending.add (juce::MidiMessage::noteOn (1, 62, (std::uint8_t) 0), 30.0);
    pending.add (juce::MidiMessage::noteOn (1, 64, (std::uint8_t) 90), 40.0);
    pending.add (juce::MidiMessage::noteOn (1, 65, (std::uint8_t) 90), 700.0);
    host.advanceSegment (512);
    EXPECT_EQ (sequencer->positions[0], 2); // from its start 1, one step on
    EXPECT_EQ (pending.size(), 1);

    host.stopPlayback();
    EXPECT_FALSE (host.manager.playing);
    EXPECT_EQ (sequencer->getRunState(), 2);

    host.startPlayback();
    host.stopAndResetPlayback();
    EXPECT_EQ (sequencer->getRunState(), 3);
    EXPECT_EQ (pending.size(), 0);
    EXPECT_EQ (sequencer->positions[0], 1);
    EXPECT_TRUE (sequencer->firstTriggerPending);
    host.advanceSegment (1024);
    EXPECT_EQ (sequencer->positions[0], 1);
}

TEST_F (ModulatorHostTest, ClockedSegmentsMoveTheLanesOnlyWhileRunning)
{
    host.manager.context.setSampleRate (48000.0);
    host.manager.context.setTempo (120.0);
    StepSequencerMidiModule source (nullptr, nullptr);
    source.steps[1].pitch = 3;
    host.applyModulatorUpdate (0, 0, 3, progressionOfType (progressionClocked), source.serialiseModuleData());

    host.advanceSegment (30000);
    EXPECT_EQ (host.getLooperPitchOffset (0), 0); // idle

    host.startPlayback();
    host.advanceSegment (23999);
    EXPECT_EQ (host.getLooperPitchOffset (0), 0);
    host.advanceSegment (1);
    EXPECT_EQ (host.getLooperPitchOffset (0), 3);

    // A segment that finds the module's lock taken (a notice being written) is added to the next.
    auto* module = first();
    std::thread holder ([module]
    {
        const juce::ScopedLock sl (module->lock);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    host.advanceSegment (20000);
    holder.join();
    EXPECT_EQ (host.getLooperPitchOffset (0), 3);
    host.advanceSegment (4000);
    EXPECT_EQ (host.getLooperPitchOffset (0), 0); // step 2 reached after 48000 samples in all
    EXPECT_DOUBLE_EQ (module->clockPosition, 48000.0);
    pumpMessages (300);
}

TEST_F (ModulatorHostTest, LoopWrapsThatFindTheModuleBusyAreKeptUntilItIsFree)
{
    host.applyModulatorUpdate (0, 0, 3, progressionOfType (progressionPerLoopCycle), {});
    auto* sequencer = dynamic_cast<StepSequencerMidiModule*> (first());
    ASSERT_NE (sequencer, nullptr);
    host.startPlayback();
    const juce::ScopedLock link (host.linkLock);

    {
        LockHeldElsewhere busy (sequencer->lock);
        for (const auto lane : { 0, 0, 2, 0 })
            host.advanceLaneAtLoopWrap (lane);
        EXPECT_FALSE (host.applyPendingPlayback()) << "still busy";
        busy.release();
        EXPECT_EQ (sequencer->positions, (LanePositions {})) << "nothing moved while the module was busy";
    }
    EXPECT_TRUE (host.applyPendingPlayback());
    EXPECT_EQ (sequencer->positions, (LanePositions { 3, 0, 1, 0, 0, 0, 0 }));

    // With the module free, a wrap moves its lane at once, after any kept before it.
    {
        LockHeldElsewhere busy (sequencer->lock);
        host.advanceLaneAtLoopWrap (1);
    }
    host.advanceLaneAtLoopWrap (1);
    EXPECT_EQ (sequencer->positions, (LanePositions { 3, 2, 1, 0, 0, 0, 0 }));

    // A stop with reset puts the lanes at their start, and what was kept before it goes too.
    {
        LockHeldElsewhere busy (sequencer->lock);
        host.advanceLaneAtLoopWrap (4);
    }
    host.stopAndResetPlayback();
    host.advanceLaneAtLoopWrap (5); // stopped: wraps move nothing
    EXPECT_TRUE (host.applyPendingPlayback());
    EXPECT_EQ (sequencer->positions, (LanePositions {}));

    // So does an update that makes another first module: the kept wrap belongs to no lane of it.
    host.startPlayback();
    {
        LockHeldElsewhere busy (sequencer->lock);
        host.advanceLaneAtLoopWrap (0);
    }
    host.applyModulatorUpdate (0, 0, 4, progressionOfType (progressionPerLoopCycle), {});
    auto* turing = dynamic_cast<TuringMachineMidiModule*> (first());
    ASSERT_NE (turing, nullptr);
    EXPECT_TRUE (host.applyPendingPlayback());
    EXPECT_EQ (turing->positions, (LanePositions {}));
    pumpMessages (300);
}

// The update's data is read before the link lock is taken, which the audio block waits for: under
// the lock the module gets no more bytes than the largest module block (838 bytes) and one more,
// however large the block that came.
TEST (ModulatorHostUpdate, UnderTheLinkLockAModuleGetsOnlyTheBytesItCanRead)
{
    std::vector<size_t> sizesLoaded;
    const auto recordingCreator = [&sizesLoaded] (int, SequencerContext* context, MidiModule::ChangeCallback onChange)
    {
        struct RecordingModule : velmarin::test::SequencerTestModule
        {
            RecordingModule (SequencerContext* c, ChangeCallback callback, std::vector<size_t>& loaded)
                : SequencerTestModule (c, std::move (callback)), sizes (loaded) {}
            void loadModuleData (juce::MemoryBlock data) override
            {
                sizes.push_back (data.getSize());
                SequencerTestModule::loadModuleData (std::move (data));
            }
            std::vector<size_t>& sizes;
        };
        return std::unique_ptr<MidiModule> (std::make_unique<RecordingModule> (context, std::move (onChange), sizesLoaded));
    };

    ModulatorHost host (recordingCreator);
    const auto huge = patternBlock ((size_t) 16 << 20, 5);
    host.applyModulatorUpdate (0, 0, 3, ModulatorProgression::defaultProgression(), huge);
    ASSERT_EQ (sizesLoaded.size(), 1u);
    EXPECT_EQ (sizesLoaded[0], (size_t) RhythmMidiModule::dataSize + 1);

    const auto small = patternBlock (32, 9);
    host.applyModulatorUpdate (0, 0, 3, ModulatorProgression::defaultProgression(), small);
    ASSERT_EQ (sizesLoaded.size(), 2u);
    EXPECT_EQ (sizesLoaded[1], (size_t) 32);
    pumpMessages (300);
}

// Whatever its size, a block loads into the first module exactly as the whole block loads into a
// module of the same type.
TEST (ModulatorHostUpdate, BlocksOfAnySizeLoadAsTheWholeBlockWould)
{
    const size_t sizes[] = { 0, 1, 5, 8, 12, 24, 25, 28, 32, 68, 88, 168, 264, 352, 448, 664, 791, 792, 800, 837, 838, 839, 840, 4096, 1 << 20 };
    for (int type = 1; type <= 13; ++type)
    {
        for (const auto size : sizes)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << ", " << size << " bytes");
            ModulatorHost host;
            host.applyModulatorUpdate (0, 0, type, ModulatorProgression::defaultProgression(), {});
            auto* first = host.getFirstModule();
            ASSERT_NE (first, nullptr);
            // A twin with the same settings (some types start from random ones).
            SequencerContext context;
            auto whole = createBuiltInModule (type, &context, nullptr);
            whole->loadModuleData (first->serialiseModuleData());
            ASSERT_TRUE (sameBytes (first->serialiseModuleData(), whole->serialiseModuleData()));

            const auto block = patternBlock (size, type);
            host.applyModulatorUpdate (0, 0, type, ModulatorProgression::defaultProgression(), block);
            whole->loadModuleData (block);
            EXPECT_TRUE (sameBytes (first->serialiseModuleData(), whole->serialiseModuleData()));
        }
    }
    pumpMessages (300);
}

// Each step that begins within a block is a boundary of its own, also when a large block holds
// more steps than the module's initial room, and also for a first module made after the size is known.
TEST_F (ModulatorHostTest, StepBoundariesHaveRoomForEverySampleOfTheLargestBlock)
{
    host.manager.context.setSampleRate (48000.0);
    auto progression = progressionOfType (progressionClocked);
    progression.synced = false;
    progression.seconds = 100.0 / 48000.0; // a step every 100 samples

    host.setLargestBlockSize (4096);
    StepSequencerMidiModule source (nullptr, nullptr);
    host.applyModulatorUpdate (0, 0, 3, progression, source.serialiseModuleData());
    host.startPlayback();

    const auto& boundaries = first()->computeStepBoundaries (4096);
    ASSERT_EQ (boundaries.size(), 41u);
    for (size_t i = 0; i < boundaries.size(); ++i)
        EXPECT_EQ (boundaries[i], (int) (100 * i));
}

TEST (ProcessorModulatorHost, TheProcessorOwnsTheHostWithItsChainAndEmptyRecords)
{
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    auto& host = processor.getModulatorHost();
    EXPECT_EQ (&processor.getSequencerManager(), &host.manager);
    for (const auto& record : host.records)
        EXPECT_EQ (record.kind, 0);
    EXPECT_TRUE (host.slidePending.load());
    EXPECT_EQ (host.peerSlideTime.load(), 0.0);
}
// The sequencer's steps come from the context's tempo and rate: both follow the processor's from
// its first preparation, also when the host stays at the processor's initial 120 bpm.
TEST (ProcessorModulatorHost, TheSequencerContextFollowsPreparationAndHostTempo)
{
    velmarin::test::Engine engine;
    auto& context = engine.processor.getModulatorHost().manager.context;

    engine.prepare (44100.0, 256);
    EXPECT_EQ (context.sampleRate.load(), 44100.0);
    EXPECT_EQ (context.bpm.load(), 120.0);

    engine.run (512);
    EXPECT_EQ (context.bpm.load(), 120.0);

    engine.playHead.tempo = 93.5;
    engine.run (256);
    EXPECT_EQ (context.bpm.load(), 93.5);

    engine.playHead.tempo = 0.0; // a stopped host's undefined tempo keeps the last good one
    engine.run (256);
    EXPECT_EQ (context.bpm.load(), 93.5);

    engine.prepare (96000.0, 256);
    EXPECT_EQ (context.sampleRate.load(), 96000.0);
    EXPECT_EQ (context.bpm.load(), 93.5);

    // A synced quarter (division 9) at 93.5 bpm and 96 kHz.
    StepSequencerMidiModule probe (&context, nullptr);
    EXPECT_DOUBLE_EQ (probe.getStepLengthSamples(), 60.0 / 93.5 * 96000.0);
}
} // namespace
