// The modules' MIDI engine, driven through a step sequencer (the engine's first concrete user).
#include "sequencer/StepSequencerMidiModule.h"
#include "tests/sequencer/MidiEventTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
using namespace velmarin::test;

constexpr int blockSize = 512;

class MidiEngineTest : public testing::Test
{
protected:
    MidiEngineTest()
    {
        context.outputChannelRef = &outputChannel;
        context.Octave = 3;            // lane value 0 plays note 60
        context.setSampleRate (1000.0); // a step of s seconds lasts 1000 s samples
        module.steps[0].pitch = 0;
        module.steps[1].pitch = 2;
        module.setSequenceLength (2);
    }

    void makeClocked (double stepSeconds)
    {
        auto progression = module.getProgression();
        progression.type = progressionClocked;
        progression.synced = false;
        progression.seconds = stepSeconds;
        module.setProgression (progression, true);
    }

    void setGate (int type, double relative = 1.0, double seconds = 1.0)
    {
        GateSettings gate;
        gate.generateModeGateLengthType = type;
        gate.generateModeGateLengthRelativeLength = relative;
        gate.generateModeGateLengthSecondsLength = seconds;
        module.setGateSettings (gate);
    }

    // Runs whole blocks from the timeline's start and returns each block's result.
    std::vector<std::vector<MidiEvent>> runBlocks (std::vector<juce::MidiBuffer> inputs)
    {
        std::vector<std::vector<MidiEvent>> results;
        for (size_t block = 0; block < inputs.size(); ++block)
        {
            module.processBlock (inputs[block], blockSize, (std::int64_t) block * blockSize, 0, false);
            results.push_back (sorted (eventsOf (inputs[block])));
        }
        return results;
    }

    std::atomic<float> outputChannel { 1.0f };
    SequencerContext context;
    StepSequencerMidiModule module { &context, nullptr };
};

struct GateTimingCase
{
    const char* name;
    int gateType;
    double relative;
    double seconds;
    std::vector<std::vector<MidiEvent>> blocks;
};

TEST_F (MidiEngineTest, ClockedGenerateStartsEachStepAndEndsItAfterItsGate)
{
    // Steps of 1000 samples; velocity 0.8 x 127 truncated. The second step starts at 1000, offset
    // 488 of the second block; a gate of 500 ends it at 1500, offset 476 of the third.
    const GateTimingCase cases[] = {
        { "half a step", 1, 0.5, 1.0, { { noteOn (0, 1, 60, 101), noteOff (500, 1, 60) }, { noteOn (488, 1, 62, 101) }, { noteOff (476, 1, 62) } } },
        // A gate that ends after the block's last event still ends inside its block.
        { "ten milliseconds", 2, 1.0, 0.01, { { noteOn (0, 1, 60, 101), noteOff (10, 1, 60) }, { noteOn (488, 1, 62, 101), noteOff (498, 1, 62) }, {} } },
        // A gate of a whole step is cut 16 samples before the next step.
        { "whole step", 1, 1.0, 1.0, { { noteOn (0, 1, 60, 101) }, { noteOn (488, 1, 62, 101), noteOff (472, 1, 60) }, {} } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        module.resetClock (false);
        module.soundingNotes.clear();
        makeClocked (1.0);
        setGate (c.gateType, c.relative, c.seconds);
        module.setRunStateRunning();

        const auto results = runBlocks ({ {}, {}, {} });
        for (size_t block = 0; block < results.size(); ++block)
            EXPECT_EQ (results[block], sorted (c.blocks[block])) << "block " << block;
    }
}

TEST_F (MidiEngineTest, GenerateKeepsOrDropsTheIncomingNotes)
{
    makeClocked (1.0);
    module.setRunStateRunning();
    for (const bool keep : { false, true })
    {
        SCOPED_TRACE (keep);
        module.resetClock (false);
        module.soundingNotes.clear();
        GateSettings gate;
        gate.generateModeKeepOriginalNotes = keep;
        gate.generateModeGateLengthRelativeLength = 0.1;
        module.setGateSettings (gate);

        auto midi = midiBufferOf ({ noteOn (50, 3, 40, 70), controller (-5, 1, 7, 1), noteOn (blockSize, 3, 41, 70) });
        module.processBlock (midi, blockSize, 0, 0, false);

        std::vector<MidiEvent> expected { noteOn (0, 1, 60, 101), noteOff (100, 1, 60), controller (-5, 1, 7, 1), noteOn (blockSize, 3, 41, 70) };
        if (keep)
            expected.push_back (noteOn (50, 3, 40, 70));
        EXPECT_EQ (sorted (eventsOf (midi)), sorted (expected));
        // Kept notes are tracked, so that turning keeping off can end them.
        EXPECT_EQ (module.heldInputNotes.size(), keep ? 1u : 0u);
    }
}

TEST_F (MidiEngineTest, NoteTriggeredGenerateEndsTheLastNoteAtTheNextTrigger)
{
    auto progression = module.getProgression();
    progression.type = progressionNoteTriggered;
    module.setProgression (progression, true);
    setGate (5);
    module.setRunStateRunning();

    // The first trigger after a reset plays step 1 without moving the lanes; the next one moves
    // them. A trigger at the window's first sample ends the sounding note there and starts its
    // own one sample later, so that the two never share a sample.
    auto first = midiBufferOf ({ noteOn (100, 4, 30, 90) });
    auto second = midiBufferOf ({ noteOn (0, 4, 31, 90) });
    auto third = midiBufferOf ({ noteOn (200, 4, 32, 90) });
    module.processBlock (first, blockSize, 0, 0, false);
    module.processBlock (second, blockSize, blockSize, 0, false);
    module.processBlock (third, blockSize, 2 * blockSize, 0, false);

    EXPECT_EQ (sorted (eventsOf (first)), sorted ({ noteOn (100, 4, 30, 90), noteOn (100, 1, 60, 101) }));
    EXPECT_EQ (sorted (eventsOf (second)), sorted ({ noteOn (0, 4, 31, 90), noteOff (0, 1, 60), noteOn (1, 1, 62, 101) }));
    EXPECT_EQ (sorted (eventsOf (third)), sorted ({ noteOn (200, 4, 32, 90), noteOff (184, 1, 62), noteOn (200, 1, 60, 101) }));
}

TEST_F (MidiEngineTest, NoteTriggeredGenerateWithGateUntilReleaseEndsOnTheNoteOff)
{
    auto progression = module.getProgression();
    progression.type = progressionNoteTriggered;
    module.setProgression (progression, true); // turns the relative gate into "until release"
    ASSERT_EQ (module.getGateSettings().generateModeGateLengthType, 4);
    module.setRunStateRunning();

    auto midi = midiBufferOf ({ noteOn (100, 4, 30, 90), noteOff (300, 4, 30), noteOff (400, 4, 31) });
    module.processBlock (midi, blockSize, 0, 0, false);

    // The second note-off finds nothing sounding and passes as well (kept notes stay too).
    EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (100, 4, 30, 90), noteOn (100, 1, 60, 101), noteOff (300, 4, 30), noteOff (300, 1, 60),
                                                   noteOff (400, 4, 31), noteOff (400, 4, 31) }));
}

struct StopCase
{
    const char* name;
    bool reset;
};

TEST_F (MidiEngineTest, AStopEndsEveryNoteAtTheWindowStartAndLeavesTheEventsAlone)
{
    for (const auto c : { StopCase { "stop", false }, StopCase { "stop and reset", true } })
    {
        SCOPED_TRACE (c.name);
        makeClocked (1.0);
        module.advanceLane (0);
        module.clockPosition = 1234.0;
        module.stepCount = 3;
        module.atStepStart = false;

        auto record = [] (int note, int channel) {
            NoteRecord r;
            r.sounding.note = note;
            r.sounding.channel = channel;
            return r;
        };
        module.soundingNotes = { record (60, 1), record (64, 2), record (200, 1) }; // clamped to 127
        module.pendingNoteOffs = { record (50, 3), record (51, 20) };                // channel clamped to 16
        module.activeNoteCount = 5;
        c.reset ? module.setRunStateStopAndReset() : module.setRunStateStopped();

        auto midi = midiBufferOf ({ noteOn (300, 1, 70, 100), controller (50, 1, 7, 100) });
        module.processBlock (midi, 256, 0, 100, false);

        EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (300, 1, 70, 100), controller (50, 1, 7, 100), noteOff (100, 1, 60), noteOff (100, 2, 64),
                                                       noteOff (100, 1, 127), noteOff (100, 3, 50), noteOff (100, 16, 51) }));
        EXPECT_EQ (module.getRunState(), 1);
        EXPECT_TRUE (module.soundingNotes.empty());
        EXPECT_TRUE (module.pendingNoteOffs.empty());
        EXPECT_EQ (module.activeNoteCount, 0);
        EXPECT_EQ (module.clockPosition, c.reset ? 0.0 : 1234.0);
        EXPECT_EQ (module.stepCount, c.reset ? 0 : 3);
        EXPECT_EQ (module.positions[0], c.reset ? 0 : 1);
        EXPECT_EQ (module.atStepStart, c.reset);

        module.positions.fill (0);
    }
}

TEST_F (MidiEngineTest, AModeSwitchEndsTheSoundingAndHeldNotesInTheNextBlock)
{
    makeClocked (1.0);
    module.setRunStateRunning();

    auto first = midiBufferOf ({ noteOn (100, 2, 40, 90) });
    module.processBlock (first, blockSize, 0, 0, false);
    ASSERT_EQ (sorted (eventsOf (first)), sorted ({ noteOn (0, 1, 60, 101), noteOn (100, 2, 40, 90) }));

    module.setSequencerMode (MODIFY, true);
    juce::MidiBuffer second;
    module.processBlock (second, blockSize, blockSize, 0, false);
    EXPECT_EQ (sorted (eventsOf (second)), sorted ({ noteOff (0, 1, 60), noteOff (0, 2, 40) }));

    juce::MidiBuffer third;
    module.processBlock (third, blockSize, 2 * blockSize, 0, false);
    EXPECT_TRUE (eventsOf (third).empty());
}

struct ModifyCase
{
    const char* name;
    int transposeType;
    int firstNote;  // 60 moved by step 1's value
    int secondNote; // 60 moved by step 2's value
};

TEST_F (MidiEngineTest, ModifyTransposesIncomingNotesAndResoundsThemAtEachStep)
{
    context.QuantizedPitches = { 0, 2, 4, 5, 7, 9, 11 };
    module.steps[0].pitch = 2;
    module.steps[1].pitch = 4;
    module.setSequencerMode (MODIFY, true);
    makeClocked (1.0);
    module.setRunStateRunning();

    // Two degrees up from C is E (3.5 snapped), four is G (7); in semitones D and E.
    const ModifyCase cases[] = { { "semitones", 0, 62, 64 }, { "degrees", 1, 64, 67 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        module.setTransposeType (c.transposeType, true);
        module.resetClock (false);

        auto midi = midiBufferOf ({ noteOn (100, 1, 60, 90), noteOn (150, 2, 61, 90), noteOff (300, 1, 50), aftertouch (400, 1, 60, 33),
                                    noteOff (1200, 1, 60) });
        module.processBlock (midi, 1500, 0, 0, false);

        // Notes off the output channel are removed; an unmatched note-off passes.
        EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (100, 1, c.firstNote, 90), noteOff (300, 1, 50), aftertouch (400, 1, c.firstNote, 33),
                                                       noteOff (1000, 1, c.firstNote), noteOn (1000, 1, c.secondNote, 90),
                                                       noteOff (1200, 1, c.secondNote) }));
        EXPECT_TRUE (module.soundingNotes.empty());
    }
}

TEST_F (MidiEngineTest, WithoutAnOutputChannelNoNoteIsMadeAndUnmatchedNoteOffsPass)
{
    context.outputChannelRef = nullptr;
    for (const auto mode : { GENERATE, MODIFY })
    {
        SCOPED_TRACE (mode);
        module.setSequencerMode (mode, true);
        GateSettings gate;
        gate.generateModeKeepOriginalNotes = false;
        module.setGateSettings (gate);
        makeClocked (0.1);
        module.setRunStateRunning();

        auto midi = midiBufferOf ({ noteOn (100, 1, 60, 90), noteOff (300, 1, 60) });
        module.processBlock (midi, blockSize, 0, 0, false);
        const auto expected = mode == MODIFY ? std::vector<MidiEvent> { noteOff (300, 1, 60) } : std::vector<MidiEvent> {};
        EXPECT_EQ (eventsOf (midi), expected);
    }
}

TEST_F (MidiEngineTest, EndingAllNotesPlacesEachNoteOffInsideTheWindow)
{
    auto record = [] (std::int64_t time, int note) {
        NoteRecord r;
        r.sounding.note = note;
        r.sounding.channel = 1;
        r.sounding.time = time;
        return r;
    };

    struct Case
    {
        int numSamples;
        std::int64_t timeline;
        int start;
        std::int64_t noteTime;
        int expectedOffset;
    };
    const Case cases[] = {
        { 10, 1000, 0, 500, 0 },     // from an earlier block, a short window: at its start
        { 512, 1000, 0, 500, 496 },  // from an earlier block: 16 samples before the window ends
        { 512, 1000, 0, 1100, 101 }, // started in the window: one sample after its start
        { 512, 1000, 0, 1511, 511 }, // ... but never past the window's last sample
        { 256, 1000, 256, 1300, 301 },
        { 256, 1000, 256, 1100, 496 }, // before a window that starts later in the buffer
    };
    for (const auto& c : cases)
    {
        module.soundingNotes = { record (c.noteTime, 60) };
        juce::MidiBuffer midi;
        module.endAllSoundingNotes (midi, c.numSamples, c.timeline, c.start);
        EXPECT_EQ (eventsOf (midi), std::vector<MidiEvent> { noteOff (c.expectedOffset, 1, 60) }) << c.noteTime << " in " << c.start;
        EXPECT_TRUE (module.soundingNotes.empty());
    }
}

TEST_F (MidiEngineTest, TheEndOfTheSequenceEndsTheGeneratedNotes)
{
    makeClocked (1.0);
    module.setRunStateRunning();
    juce::MidiBuffer midi;
    module.processBlock (midi, blockSize, 0, 0, true);
    EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (0, 1, 60, 101), noteOff (1, 1, 60) }));
    EXPECT_TRUE (module.soundingNotes.empty());
}

TEST_F (MidiEngineTest, SettersOnAnotherThreadLeaveNoNoteHanging)
{
    // The engine runs while another thread switches modes, gates and run states: every change
    // waits for the block that holds the lock, and every note sent on is ended at the last.
    makeClocked (0.05);
    module.setRunStateRunning();

    std::atomic<bool> done { false };
    std::thread setter ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            module.setSequencerMode (i % 2 == 0 ? MODIFY : GENERATE, true);
            GateSettings gate;
            gate.generateModeGateLengthRelativeLength = 0.2 + 0.1 * (i % 5);
            module.setGateSettings (gate);
            (i % 7 == 0) ? module.setRunStateStopped() : module.setRunStateRunning();
            std::this_thread::yield();
        }
    });

    std::map<std::pair<int, int>, int> balance; // (status channel, note): note-ons less note-offs
    auto count = [&balance] (const juce::MidiBuffer& midi) {
        for (const auto& e : eventsOf (midi))
        {
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                ++balance[{ e.status & 0x0F, e.data1 }];
            else if ((e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90)
                --balance[{ e.status & 0x0F, e.data1 }];
        }
    };

    constexpr int smallBlock = 64;
    for (int block = 0; block < 3000; ++block)
    {
        auto midi = midiBufferOf ({ noteOn (5, 1, 40 + block % 12, 90), noteOff (50, 1, 40 + block % 12) });
        module.processBlock (midi, smallBlock, (std::int64_t) block * smallBlock, 0, false);
        count (midi);
    }
    done = true;
    setter.join();

    module.setRunStateStopped();
    juce::MidiBuffer last;
    module.processBlock (last, smallBlock, 3000 * smallBlock, 0, false);
    count (last);

    for (const auto& [key, ons] : balance)
        EXPECT_LE (ons, 0) << "channel " << key.first + 1 << " note " << key.second;
    EXPECT_TRUE (module.soundingNotes.empty());
}

class AddingModeTest : public MidiEngineTest
{
protected:
    AddingModeTest()
    {
        // A branch plays 5 then 3 semitones above the note that spawned it, one step every 300
        // samples, each gated for 284 samples (a whole step less 16).
        module.steps[0].pitch = 5;
        module.steps[1].pitch = 3;
        makeClocked (0.3);
        module.setSequencerMode (ADDING, true);
    }

    int branchesInUse() const
    {
        return (int) std::count_if (module.branches.begin(), module.branches.end(), [] (const auto& b) { return b.inUse; });
    }
};

TEST_F (AddingModeTest, ANoteSpawnsABranchThatPlaysTheSequenceOnceAndIsReleased)
{
    std::vector<MidiEvent> timeline;
    std::vector<juce::MidiBuffer> blocks { midiBufferOf ({ noteOn (10, 2, 60, 90) }), midiBufferOf ({ noteOff (700 - blockSize, 2, 60) }), {} };
    std::vector<int> inUse;
    for (size_t block = 0; block < blocks.size(); ++block)
    {
        module.processBlock (blocks[block], blockSize, (std::int64_t) block * blockSize, 0, false);
        appendShifted (timeline, blocks[block], (int) block * blockSize);
        inUse.push_back (branchesInUse());
    }

    EXPECT_EQ (sorted (timeline), sorted ({ noteOn (10, 2, 60, 90), noteOn (10, 2, 65, 90), noteOff (294, 2, 65), noteOn (310, 2, 63, 90),
                                            noteOff (594, 2, 63), noteOff (700, 2, 60) }));
    // In use while it plays; free once both steps have played and ended.
    EXPECT_EQ (inUse, (std::vector<int> { 1, 0, 0 }));
    EXPECT_EQ (module.branches.size(), 10u);
}

TEST_F (AddingModeTest, AGatedBranchStopsWithTheReleaseOfItsNote)
{
    module.addingSettings.addingModeGated = true;
    auto midi = midiBufferOf ({ noteOn (10, 2, 60, 90), noteOff (200, 2, 60) });
    module.processBlock (midi, blockSize, 0, 0, false);

    EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (10, 2, 60, 90), noteOn (10, 2, 65, 90), noteOff (200, 2, 60), noteOff (200, 2, 65) }));
    EXPECT_EQ (branchesInUse(), 0);
    EXPECT_EQ (module.branches[0].clone->getRunState(), 1);
}

TEST_F (AddingModeTest, ABlockSplitIntoWindowsGivesTheSameNotesAsOneWindow)
{
    const auto expected = sorted ({ noteOn (10, 2, 60, 90), noteOn (10, 2, 65, 90), noteOff (294, 2, 65), noteOn (310, 2, 63, 90) });

    auto whole = midiBufferOf ({ noteOn (10, 2, 60, 90) });
    module.processBlock (whole, blockSize, 0, 0, false);
    EXPECT_EQ (sorted (eventsOf (whole)), expected);

    StepSequencerMidiModule other { &context, nullptr };
    other.steps = module.steps;
    other.setSequenceLength (2);
    auto progression = module.getProgression();
    other.setProgression (progression, true);
    other.setSequencerMode (ADDING, true);

    // Windows [0, 256) and [256, 512) of one buffer: the branch goes on where it stopped.
    auto split = midiBufferOf ({ noteOn (10, 2, 60, 90) });
    other.processBlock (split, 256, 0, 0, false);
    other.processBlock (split, 256, 0, 256, false);
    EXPECT_EQ (sorted (eventsOf (split)), expected);
}

TEST_F (AddingModeTest, TheBranchingProbabilityDecidesWhetherANoteSpawnsABranch)
{
    struct Case
    {
        double probability;
        int branches;
        std::vector<MidiEvent> expected;
    };
    // Without a branch the note passes alone (it is kept); with one, the branch plays beside it.
    const Case cases[] = { { 0.0, 0, { noteOn (10, 2, 60, 90) } }, { 1.0, 1, { noteOn (10, 2, 60, 90), noteOn (10, 2, 65, 90) } } };
    for (const auto& c : cases)
    {
        module.addingSettings.addingModeProbability = c.probability;
        for (auto& branch : module.branches)
            branch.inUse = false;

        auto midi = midiBufferOf ({ noteOn (10, 2, 60, 90) });
        module.processBlock (midi, 100, 0, 0, false);
        EXPECT_EQ (sorted (eventsOf (midi)), sorted (c.expected)) << c.probability;
        EXPECT_EQ (branchesInUse(), c.branches) << c.probability;
    }
}

TEST_F (AddingModeTest, ABranchWhoseFirstNoteDoublesTheIncomingOneReplacesIt)
{
    module.steps[0].pitch = 0;
    auto midi = midiBufferOf ({ noteOn (10, 2, 60, 90), noteOff (100, 2, 60) });
    module.processBlock (midi, 200, 0, 0, false);
    // The incoming note is not passed, so its note-off finds nothing held and is dropped too.
    EXPECT_EQ (sorted (eventsOf (midi)), sorted ({ noteOn (10, 2, 60, 90) }));
}

TEST_F (AddingModeTest, AnEleventhBranchIsAppendedAndFreedEntriesAreReusedFirst)
{
    auto midi = juce::MidiBuffer();
    for (int note = 0; note < 11; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + note, (juce::uint8) 90), 10);
    module.processBlock (midi, 100, 0, 0, false);
    EXPECT_EQ (module.branches.size(), 11u);
    EXPECT_EQ (branchesInUse(), 11);
    EXPECT_EQ (module.lastBranchIndex, 10);

    module.branches[3].inUse = false;
    module.branches[7].inUse = false;
    auto next = midiBufferOf ({ noteOn (20, 1, 70, 90) });
    module.processBlock (next, 100, 100, 0, false);
    EXPECT_EQ (module.lastBranchIndex, 3);
    EXPECT_EQ (module.branches[3].note, 70);
    EXPECT_EQ (module.branches.size(), 11u);
}
} // namespace
