#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ChordMidiModule.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmarin::test;

class ChordModuleTest : public testing::Test
{
protected:
    ChordModuleTest() { context.QuantizedPitches = { 0, 2, 4, 5, 7, 9, 11 }; }

    void setHarmonies (std::vector<std::pair<int, bool>> degrees)
    {
        juce::MemoryOutputStream stream;
        LittleEndianWriter writer (stream);
        for (const auto& [degree, on] : degrees)
        {
            writer.writeInt32 (degree);
            writer.writeBool (on);
        }
        module.loadModuleData (stream.getMemoryBlock());
    }

    std::vector<MidiEvent> run (std::initializer_list<MidiEvent> events, int numSamples = 512, int start = 0)
    {
        auto midi = midiBufferOf (events);
        module.processBlock (midi, numSamples, 0, start, false);
        return sorted (eventsOf (midi));
    }

    SequencerContext context;
    ChordMidiModule module { &context, nullptr };
};

TEST_F (ChordModuleTest, DefaultsAddTheThirdAndFifthOnTheScaleAndReleaseThem)
{
    // 60 + 3.5 snaps to 64, 60 + 7 is 67; the incoming notes stay.
    EXPECT_EQ (run ({ noteOn (10, 3, 60, 80) }), sorted ({ noteOn (10, 3, 60, 80), noteOn (10, 3, 64, 80), noteOn (10, 3, 67, 80) }));
    EXPECT_EQ (run ({ aftertouch (20, 3, 60, 40) }), sorted ({ aftertouch (20, 3, 60, 40), aftertouch (20, 3, 64, 40), aftertouch (20, 3, 67, 40) }));
    // The release takes the note-off's velocity, on the channel the harmonies sound on (a note-off
    // on another channel still ends them).
    EXPECT_EQ (run ({ noteOff (30, 4, 60, 12) }), sorted ({ noteOff (30, 4, 60, 12), noteOff (30, 3, 64, 12), noteOff (30, 3, 67, 12) }));
    // Released once: a second note-off and other messages add nothing.
    EXPECT_EQ (run ({ noteOff (40, 3, 60), controller (41, 1, 1, 1) }), sorted ({ noteOff (40, 3, 60), controller (41, 1, 1, 1) }));

    EXPECT_EQ (module.getProgression().type, progressionStatic);
    EXPECT_EQ (module.getSupportedSequencerModes(), std::vector<int> { ADDING });
    EXPECT_FALSE (module.isProgressionTypeSupported (progressionClocked));
}

TEST_F (ChordModuleTest, HarmoniesThatSnapToOnePitchSoundOnce)
{
    // On C and F only, two and three degrees above 60 (63.5 and 65.5) both snap to 65.
    context.QuantizedPitches = { 0, 5 };
    setHarmonies ({ { 2, true }, { 3, true } });
    EXPECT_EQ (run ({ noteOn (10, 1, 60, 80) }), sorted ({ noteOn (10, 1, 60, 80), noteOn (10, 1, 65, 80) }));
    EXPECT_EQ (run ({ noteOff (20, 1, 60) }), sorted ({ noteOff (20, 1, 60), noteOff (20, 1, 65) }));
}

TEST_F (ChordModuleTest, DegreesCountWholeOctavesBelowAndAbove)
{
    struct Case
    {
        int degree;
        int expected; // from note 60 on the C major scale
    };
    const Case cases[] = {
        { 0, 60 }, { 1, 62 },  // 61.5 lies nearer D than C
        { 2, 64 }, { 6, 71 },  // 70.5 snaps to B
        { 7, 72 }, { 14, 84 }, // two octaves
        { -7, 48 }, { -1, 59 }, // an octave down, then 10.5 up: 58.5 snaps to B
        { -8, 47 },             // two octaves down, 10.5 up: 46.5 snaps to B
    };
    for (const auto& c : cases)
        EXPECT_EQ (module.getHarmonyPitch (c.degree, 60), c.expected) << c.degree;

    setHarmonies ({ { -7, true }, { 14, true } });
    EXPECT_EQ (run ({ noteOn (0, 1, 60, 80) }), sorted ({ noteOn (0, 1, 60, 80), noteOn (0, 1, 48, 80), noteOn (0, 1, 84, 80) }));
}

TEST_F (ChordModuleTest, AHarmonyAboveTheMidiRangeKeepsItsLowSevenBits)
{
    context.QuantizedPitches.clear(); // no scale: the nearest whole note
    setHarmonies ({ { 14, true } });
    EXPECT_EQ (run ({ noteOn (0, 1, 127, 80) }), sorted ({ noteOn (0, 1, 127, 80), noteOn (0, 1, (127 + 24) % 128, 80) }));
    EXPECT_EQ (run ({ noteOff (5, 1, 127) }), sorted ({ noteOff (5, 1, 127), noteOff (5, 1, (127 + 24) % 128) }));
}

TEST_F (ChordModuleTest, AFullChordListLetsFurtherNotesSoundAlone)
{
    context.QuantizedPitches = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }; // an octave up is always 12
    setHarmonies ({ { 7, true } });
    auto midi = juce::MidiBuffer();
    for (int i = 0; i < 25; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 30 + i, (juce::uint8) 80), i);
    module.processBlock (midi, 512, 0, 0, false);
    EXPECT_EQ (eventsOf (midi).size(), 50u);

    // A 26th note, here on a key already held, gets no harmony: no record would end it. Its own
    // note-off passes as every note-off does; the stored chord ends with one of the two.
    EXPECT_EQ (run ({ noteOn (0, 1, 30, 80) }), sorted ({ noteOn (0, 1, 30, 80) }));
    EXPECT_EQ (run ({ noteOff (1, 1, 30), noteOff (2, 1, 30) }), sorted ({ noteOff (1, 1, 30), noteOff (1, 1, 42), noteOff (2, 1, 30) }));
    // That freed a slot for the next chord.
    EXPECT_EQ (run ({ noteOn (3, 1, 90, 80) }).size(), 2u);
    EXPECT_EQ (run ({ noteOff (4, 1, 90) }), sorted ({ noteOff (4, 1, 90), noteOff (4, 1, 102) }));
}

TEST_F (ChordModuleTest, OnlyTheWindowIsHarmonised)
{
    EXPECT_EQ (run ({ noteOn (99, 1, 60, 80), noteOn (100, 1, 62, 80), noteOn (200, 1, 64, 80) }, 100, 100),
               sorted ({ noteOn (99, 1, 60, 80), noteOn (100, 1, 62, 80), noteOn (100, 1, 65, 80), noteOn (100, 1, 69, 80), noteOn (200, 1, 64, 80) }));
}

TEST_F (ChordModuleTest, BlocksLoadFieldByFieldWhateverTheirSize)
{
    ASSERT_EQ (module.serialiseModuleData().getSize(), 25u);
    const auto defaults = module.serialiseModuleData();

    setHarmonies ({ { -3, true }, { 9, false }, { 1, true }, { 2, true }, { -14, true } });
    const auto full = module.serialiseModuleData();
    EXPECT_EQ (module.harmonies[4].degree, -14);
    EXPECT_FALSE (module.harmonies[1].on);

    // Five bytes: harmony 1 only, the rest reads as degree 0, off.
    juce::MemoryOutputStream five;
    LittleEndianWriter writer (five);
    writer.writeInt32 (5);
    writer.writeUInt8 (7); // any byte but 0 is on
    module.loadModuleData (five.getMemoryBlock());
    EXPECT_EQ (module.harmonies[0].degree, 5);
    EXPECT_TRUE (module.harmonies[0].on);
    for (size_t i = 1; i < 5; ++i)
    {
        EXPECT_EQ (module.harmonies[i].degree, 0);
        EXPECT_FALSE (module.harmonies[i].on);
    }

    module.loadModuleData (full);
    EXPECT_EQ (module.serialiseModuleData(), full);
    EXPECT_NE (full, defaults);
}

TEST_F (ChordModuleTest, ParametersSetDegreesFromMinusToPlusFourteen)
{
    const auto names = module.getParameterNames (true);
    ASSERT_EQ (names.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (names[(size_t) i], std::make_pair (i, "Harmony " + juce::String (i + 1)));

    struct Case
    {
        float value;
        int degree;
        bool on;
    };
    const Case cases[] = { { 0.0f, -14, true }, { 0.5f, 0, false }, { 1.0f, 14, true }, { 16.0f / 28.0f, 2, true }, { 0.49f, 0, false } };
    for (const auto& c : cases)
    {
        module.setParameter (2, c.value, false);
        EXPECT_EQ (module.harmonies[2].degree, c.degree) << c.value;
        EXPECT_EQ (module.harmonies[2].on, c.on) << c.value;
    }
    module.setParameter (5, 0.0f, false);
    EXPECT_EQ (module.harmonies[0].degree, 2);
}

TEST_F (ChordModuleTest, TheFactoryMakesTypeNine)
{
    expectFactoryMakes<ChordMidiModule> (9, context);
}

TEST_F (ChordModuleTest, TheSettingsSurviveTheModuleState)
{
    setHarmonies ({ { -3, true }, { 9, false }, { 1, true }, { 2, true }, { -14, true } });
    expectSettingsSurviveTheState (module, context);
}
} // namespace
