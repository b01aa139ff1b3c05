#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmarin::test;

juce::MemoryBlock probabilityBlock (std::int32_t length, std::array<double, 8> probabilities)
{
    juce::MemoryOutputStream stream;
    LittleEndianWriter writer (stream);
    writer.writeInt32 (length);
    for (const auto p : probabilities)
        writer.writeFloat64 (p);
    return stream.getMemoryBlock();
}

class ProbabilityModuleTest : public testing::Test
{
protected:
    // Steps of 100 samples, running.
    void makeClocked()
    {
        context.setSampleRate (1000.0);
        auto progression = module.getProgression();
        progression.synced = false;
        progression.seconds = 0.1;
        module.setProgression (progression, true);
        module.setRunStateRunning();
    }

    std::vector<MidiEvent> run (std::initializer_list<MidiEvent> events, int numSamples = 512, int start = 0)
    {
        auto midi = midiBufferOf (events);
        module.processBlock (midi, numSamples, 0, start, false);
        return eventsOf (midi);
    }

    SequencerContext context;
    ProbabilityMidiModule module { &context, nullptr };
};

TEST_F (ProbabilityModuleTest, DefaultsLetEverythingThrough)
{
    const std::vector<MidiEvent> events { noteOn (10, 1, 60, 100), aftertouch (20, 1, 60, 5), controller (30, 2, 7, 9), noteOff (40, 1, 60) };
    EXPECT_EQ (run ({ events[0], events[1], events[2], events[3] }), events);
    EXPECT_EQ (module.getProgression().type, progressionClocked);
    EXPECT_EQ (module.getSupportedSequencerModes(), std::vector<int> { MODIFY });
    EXPECT_TRUE (module.isProgressionTypeSupported (progressionNoteTriggered));
    EXPECT_FALSE (module.isProgressionTypeSupported (progressionStatic));
    EXPECT_FALSE (module.isProgressionTypeSupported (progressionPerLoopCycle));
}

TEST_F (ProbabilityModuleTest, TheClockCyclesThroughTheStepsAndEachStepDrawsAgainstItsProbability)
{
    makeClocked();
    module.loadModuleData (probabilityBlock (3, { 1.0, 0.5, 0.0, 0.3, 0.3, 0.3, 0.3, 0.3 }));
    const juce::int64 seed = 1234;
    module.random.setSeed (seed);
    juce::Random replica (seed);

    // Notes at 50, 150, 250, ... fall in steps 1, 2, 3, 1, 2, 3 (steps of 100 samples).
    const double stepProbability[] = { 1.0, 0.5, 0.0 };
    auto midi = juce::MidiBuffer();
    std::vector<MidiEvent> expected;
    for (int i = 0; i < 6; ++i)
    {
        const auto on = noteOn (50 + 100 * i, 1, 40 + i, 100);
        midi.addEvent (juce::MidiMessage (on.status, on.data1, on.data2), on.time);
        if (stepProbability[i % 3] >= replica.nextDouble())
            expected.push_back (on);
    }
    module.processBlock (midi, 600, 0, 0, false);
    EXPECT_EQ (eventsOf (midi), expected);
    EXPECT_EQ (module.currentStep, 0); // the clock reached 600: six steps on from step 1
}

TEST_F (ProbabilityModuleTest, NoteTriggeredStepsMoveWithEachNote)
{
    auto progression = module.getProgression();
    progression.type = progressionNoteTriggered;
    module.setProgression (progression, true);
    module.loadModuleData (probabilityBlock (2, { 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 }));

    // The first note after a reset starts the sequence at step 1; the next moves it to step 2
    // (probability 0: dropped), the third back to step 1.
    EXPECT_EQ (run ({ noteOn (10, 1, 60, 100), noteOn (20, 1, 61, 100), noteOn (30, 1, 62, 100) }),
               (std::vector<MidiEvent> { noteOn (10, 1, 60, 100), noteOn (30, 1, 62, 100) }));
}

TEST_F (ProbabilityModuleTest, ADroppedNoteTakesItsAftertouchAndNoteOffWithIt)
{
    module.setParameter (0, 0.0f, false);
    EXPECT_TRUE (run ({ noteOn (10, 1, 60, 100) }).empty());

    module.setParameter (0, 1.0f, false);
    EXPECT_EQ (run ({ noteOn (10, 1, 60, 100) }), (std::vector<MidiEvent> { noteOn (10, 1, 60, 100) }));

    // Two notes 60 are held: the dropped one first. Its aftertouch and note-off go (the channel
    // is not compared); after that the passed one's follow it through.
    EXPECT_EQ (run ({ aftertouch (5, 1, 60, 7), noteOff (10, 2, 60), aftertouch (15, 1, 60, 8), noteOff (20, 1, 60), noteOff (30, 1, 60),
                      aftertouch (40, 1, 61, 9) }),
               (std::vector<MidiEvent> { aftertouch (15, 1, 60, 8), noteOff (20, 1, 60) }));
}

// Two notes of one number held on two channels: each note-off ends its own channel's note, so a
// dropped note on one channel never takes the note-off of a note let through on the other.
TEST_F (ProbabilityModuleTest, ANoteOffEndsItsOwnChannelsNoteFirst)
{
    EXPECT_EQ (run ({ noteOn (10, 1, 60, 100) }), (std::vector<MidiEvent> { noteOn (10, 1, 60, 100) }));
    module.setParameter (0, 0.0f, false);
    EXPECT_TRUE (run ({ noteOn (20, 2, 60, 100) }).empty());

    EXPECT_TRUE (run ({ noteOff (30, 2, 60) }).empty());
    EXPECT_EQ (run ({ noteOff (40, 1, 60) }), (std::vector<MidiEvent> { noteOff (40, 1, 60) }));
}

// A note-off for a key only another channel holds (a stray one, passed on by a module before this
// one) ends that note on the channel it sounds on, so the note ends and nothing is left unmatched.
TEST_F (ProbabilityModuleTest, AStrayNoteOffEndsTheOtherChannelsNoteOnItsChannel)
{
    EXPECT_EQ (run ({ noteOn (10, 1, 60, 100) }), (std::vector<MidiEvent> { noteOn (10, 1, 60, 100) }));
    EXPECT_EQ (run ({ noteOff (20, 2, 60) }), (std::vector<MidiEvent> { noteOff (20, 1, 60) }));
    EXPECT_TRUE (run ({ noteOff (30, 1, 60) }).empty());
}

TEST_F (ProbabilityModuleTest, OnlyTheWindowIsFiltered)
{
    module.setParameter (0, 0.0f, false);
    EXPECT_EQ (run ({ noteOn (99, 1, 60, 100), noteOn (100, 1, 61, 100), noteOn (199, 1, 62, 100), noteOn (200, 1, 63, 100) }, 100, 100),
               (std::vector<MidiEvent> { noteOn (99, 1, 60, 100), noteOn (200, 1, 63, 100) }));
}

TEST_F (ProbabilityModuleTest, AFullSlotListStillFiltersAndItsNoteOffsFollowTheDecision)
{
    // 25 held notes fill the slots; the 26th and 27th are filtered unrecorded, one let through
    // (probability 1), one dropped (probability 0). Their note-offs still follow: the first
    // passes and ends its note, the second goes with its note.
    auto midi = juce::MidiBuffer();
    for (int note = 0; note < 26; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), note);
    module.processBlock (midi, 512, 0, 0, false);
    EXPECT_EQ (eventsOf (midi).size(), 26u);
    module.setParameter (0, 0.0f, true);
    EXPECT_TRUE (run ({ noteOn (30, 2, 26, 100) }).empty());

    EXPECT_EQ (run ({ noteOff (10, 1, 25), noteOff (15, 2, 26), noteOff (20, 1, 24) }),
               (std::vector<MidiEvent> { noteOff (10, 1, 25), noteOff (20, 1, 24) }));
    // Nothing is counted twice: a stray note-off is dropped as before.
    EXPECT_TRUE (run ({ noteOff (10, 1, 25) }).empty());
}

TEST_F (ProbabilityModuleTest, LoadedLengthsOutsideOneToEightStayWithinTheEightSteps)
{
    struct Case
    {
        std::int32_t length;
        int period; // the steps cycle through 0..period-1
    };
    for (const auto c : { Case { 12, 8 }, Case { 3, 3 }, Case { 0, 1 }, Case { -5, 1 } })
    {
        module.resetPositions();
        module.loadModuleData (probabilityBlock (c.length, { 1, 1, 1, 1, 1, 1, 1, 1 }));
        EXPECT_EQ (module.length, c.length) << "the loaded length is kept as it is";
        for (int i = 1; i <= 20; ++i)
        {
            module.advanceLane (0);
            EXPECT_EQ (module.currentStep, i % c.period) << c.length << " after " << i;
        }
        EXPECT_EQ (module.getSequenceLength(), c.period);
    }

    // Every step of a long sequence is used for filtering without reading past the eight.
    makeClocked();
    module.loadModuleData (probabilityBlock (12, { 1, 1, 1, 1, 1, 1, 1, 0 }));
    module.resetClock (false);
    auto midi = juce::MidiBuffer();
    for (int i = 0; i < 12; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100), 50 + 100 * i);
    module.processBlock (midi, 1200, 0, 0, false);
    // Step 8 (the eighth note) is dropped; notes 9 to 12 start again at step 1.
    EXPECT_EQ (eventsOf (midi).size(), 11u);
}

TEST_F (ProbabilityModuleTest, BlocksLoadAndSaveInTheirLayout)
{
    const auto block = probabilityBlock (5, { 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8 });
    ASSERT_EQ (block.getSize(), 68u);
    module.loadModuleData (block);
    EXPECT_EQ (module.length, 5);
    EXPECT_EQ (module.probabilities[7], 0.8);
    EXPECT_EQ (module.serialiseModuleData(), block);

    // A single probability makes a one-step sequence.
    juce::MemoryOutputStream single;
    LittleEndianWriter (single).writeFloat64 (0.25);
    module.loadModuleData (single.getMemoryBlock());
    EXPECT_EQ (module.length, 1);
    EXPECT_EQ (module.probabilities[0], 0.25);
    EXPECT_EQ (module.probabilities[1], 0.2);

    // Other sizes are ignored.
    const auto before = module.serialiseModuleData();
    for (const size_t size : { 0u, 7u, 9u, 67u, 69u })
    {
        juce::MemoryBlock other (size, true);
        module.loadModuleData (other);
        EXPECT_EQ (module.serialiseModuleData(), before) << size;
    }
}

TEST_F (ProbabilityModuleTest, ParametersSetTheEightProbabilities)
{
    const auto names = module.getParameterNames (false);
    ASSERT_EQ (names.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (names[(size_t) i], std::make_pair (i, "Probability " + juce::String (i + 1)));
    EXPECT_EQ (module.getParameterNames (true), names);

    module.setParameter (3, 0.25f, true);
    module.setParameter (4, 1.5f, false);
    module.setParameter (5, -1.0f, false);
    module.setParameter (8, 0.5f, false);
    EXPECT_EQ (module.probabilities[3], 0.25);
    EXPECT_EQ (module.probabilities[4], 1.0);
    EXPECT_EQ (module.probabilities[5], 0.0);
    for (const auto i : { 0, 1, 2, 6, 7 })
        EXPECT_EQ (module.probabilities[(size_t) i], 1.0);
}

TEST_F (ProbabilityModuleTest, StopAndResetReturnsToTheFirstStep)
{
    makeClocked();
    module.loadModuleData (probabilityBlock (4, { 1, 1, 1, 1, 1, 1, 1, 1 }));
    run ({}, 250);
    ASSERT_EQ (module.currentStep, 2);

    module.setRunStateStopped();
    run ({}, 250);
    EXPECT_EQ (module.currentStep, 2);
    EXPECT_EQ (module.getRunState(), 2);

    module.setRunStateStopAndReset();
    run ({}, 250);
    EXPECT_EQ (module.currentStep, 0);
    EXPECT_EQ (module.getRunState(), 1);
}

TEST_F (ProbabilityModuleTest, TheFactoryMakesTypeEight)
{
    expectFactoryMakes<ProbabilityMidiModule> (8, context);
}

TEST_F (ProbabilityModuleTest, TheSettingsSurviveTheModuleState)
{
    module.loadModuleData (probabilityBlock (6, { 0.5, 0.25, 0.125, 1, 0, 0.75, 0.3, 0.9 }));
    expectSettingsSurviveTheState (module, context);
}
} // namespace
