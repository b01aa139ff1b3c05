#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ChannelsMidiModule.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmarin::test;

juce::MemoryBlock channelsBlock (std::vector<std::int32_t> values)
{
    juce::MemoryOutputStream stream;
    LittleEndianWriter writer (stream);
    for (const auto v : values)
        writer.writeInt32 (v);
    return stream.getMemoryBlock();
}

class ChannelsModuleTest : public testing::Test
{
protected:
    void configure (int mode, std::array<std::int32_t, 5> channels)
    {
        module.loadModuleData (channelsBlock ({ mode, channels[0], channels[1], channels[2], channels[3], channels[4] }));
    }

    std::vector<MidiEvent> run (std::initializer_list<MidiEvent> events, int numSamples = 512, int start = 0)
    {
        auto midi = midiBufferOf (events);
        module.processBlock (midi, numSamples, 0, start, false);
        return sorted (eventsOf (midi));
    }

    // The channels of the note-ons of a run, in order.
    std::vector<int> noteOnChannels (std::initializer_list<MidiEvent> events)
    {
        std::vector<int> channels;
        auto midi = midiBufferOf (events);
        module.processBlock (midi, 512, 0, 0, false);
        for (const auto& e : eventsOf (midi))
            if ((e.status & 0xF0) == 0x90)
                channels.push_back ((e.status & 0x0F) + 1);
        return channels;
    }

    SequencerContext context;
    ChannelsMidiModule module { &context, nullptr };
};

TEST_F (ChannelsModuleTest, DefaultsMoveEveryNoteToChannelOne)
{
    EXPECT_EQ (run ({ noteOn (10, 5, 60, 90), controller (20, 5, 7, 1), aftertouch (30, 5, 60, 44), noteOff (40, 5, 60, 30), noteOn (600, 5, 61, 90) }),
               sorted ({ noteOn (10, 1, 60, 90), aftertouch (30, 1, 60, 44), noteOff (40, 1, 60), noteOn (600, 5, 61, 90) }));
    EXPECT_EQ (module.getProgression().type, progressionStatic);
    EXPECT_EQ (module.getSupportedSequencerModes(), std::vector<int> { MODIFY });
    EXPECT_TRUE (module.getParameterNames (true).empty());
}

TEST_F (ChannelsModuleTest, RoundRobinTakesTheOutputsThatAreOnInTurn)
{
    configure (ChannelsMidiModule::roundRobin, { 1, 0, 3, 0, 5 });
    EXPECT_EQ (noteOnChannels ({ noteOn (0, 1, 60, 90), noteOn (1, 1, 61, 90), noteOn (2, 1, 62, 90), noteOn (3, 1, 63, 90), noteOn (4, 1, 64, 90) }),
               (std::vector<int> { 1, 3, 5, 1, 3 }));

    // Each note-off ends its own note, wherever it went.
    EXPECT_EQ (run ({ noteOff (0, 1, 61), noteOff (1, 1, 60), noteOff (2, 1, 62) }), sorted ({ noteOff (0, 3, 61), noteOff (1, 1, 60), noteOff (2, 5, 62) }));

    module.resetPositions();
    EXPECT_EQ (noteOnChannels ({ noteOn (0, 1, 70, 90), noteOn (1, 1, 71, 90) }), (std::vector<int> { 1, 3 }));
}

TEST_F (ChannelsModuleTest, ANoteOffEndsTheOldestMatchingNote)
{
    configure (ChannelsMidiModule::roundRobin, { 1, 2, 0, 0, 0 });
    // The same note twice from channel 4, once from channel 5: a note-off from channel 4 ends the
    // older channel-4 note first.
    run ({ noteOn (0, 4, 60, 90), noteOn (10, 5, 60, 90), noteOn (20, 4, 60, 90) });
    EXPECT_EQ (run ({ noteOff (30, 4, 60) }), sorted ({ noteOff (30, 1, 60) }));
    EXPECT_EQ (run ({ noteOff (40, 4, 60) }), sorted ({ noteOff (40, 1, 60) }));
    EXPECT_EQ (run ({ noteOff (50, 4, 60) }), std::vector<MidiEvent> {});
    EXPECT_EQ (run ({ noteOff (60, 5, 60) }), sorted ({ noteOff (60, 2, 60) }));
}

TEST_F (ChannelsModuleTest, RandomSendsEachNoteToExactlyOneOutputThatIsOn)
{
    configure (ChannelsMidiModule::randomOutput, { 0, 7, 8, 0, 9 });
    module.random.setSeed (99);
    juce::Random replica (99);

    std::vector<int> expected;
    const int onChannels[] = { 7, 8, 9 };
    for (int i = 0; i < 12; ++i)
        expected.push_back (onChannels[replica.nextInt (3)]);

    auto midi = juce::MidiBuffer();
    for (int i = 0; i < 12; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 90), i);
    module.processBlock (midi, 512, 0, 0, false);
    std::vector<int> channels;
    for (const auto& e : eventsOf (midi))
        channels.push_back ((e.status & 0x0F) + 1);
    EXPECT_EQ (channels, expected);
}

TEST_F (ChannelsModuleTest, WithEveryOutputOffRandomUsesOutputOneWithoutADraw)
{
    configure (ChannelsMidiModule::randomOutput, { 0, 0, 0, 0, 0 });
    module.random.setSeed (5);
    juce::Random replica (5);

    // Output 1's channel 0 is clamped to channel 1.
    EXPECT_EQ (run ({ noteOn (0, 3, 60, 90) }), sorted ({ noteOn (0, 1, 60, 90) }));
    EXPECT_EQ (run ({ noteOff (1, 3, 60) }), sorted ({ noteOff (1, 1, 60) }));
    EXPECT_EQ (module.random.nextInt(), replica.nextInt()) << "no number was drawn";
}

TEST_F (ChannelsModuleTest, AllOutputsLayerEachNote)
{
    configure (ChannelsMidiModule::allOutputs, { 2, 4, 0, 0, 0 });
    EXPECT_EQ (run ({ noteOn (0, 1, 60, 90) }), sorted ({ noteOn (0, 2, 60, 90), noteOn (0, 4, 60, 90) }));
    EXPECT_EQ (run ({ aftertouch (5, 1, 60, 9) }), sorted ({ aftertouch (5, 2, 60, 9), aftertouch (5, 4, 60, 9) }));
    EXPECT_EQ (run ({ noteOff (10, 1, 60) }), sorted ({ noteOff (10, 2, 60), noteOff (10, 4, 60) }));
    EXPECT_EQ (run ({ noteOff (20, 1, 60) }), std::vector<MidiEvent> {});

    configure (ChannelsMidiModule::allOutputs, { 0, 0, 0, 0, 0 });
    EXPECT_EQ (run ({ noteOn (0, 1, 60, 90) }), std::vector<MidiEvent> {});
}

TEST_F (ChannelsModuleTest, ACascadePushesTheSoundingNotesOneOutputOn)
{
    configure (ChannelsMidiModule::cascade, { 1, 2, 3, 0, 0 });
    EXPECT_EQ (run ({ noteOn (100, 9, 61, 91), noteOn (200, 9, 62, 92), noteOn (300, 9, 63, 93), aftertouch (350, 9, 62, 5) }),
               sorted ({ noteOn (100, 1, 61, 91),                                              //
                         noteOff (184, 1, 61), noteOn (200, 2, 61, 91), noteOn (200, 1, 62, 92), //
                         noteOff (284, 2, 61), noteOff (284, 1, 62),                             //
                         noteOn (300, 3, 61, 91), noteOn (300, 2, 62, 92), noteOn (300, 1, 63, 93), //
                         aftertouch (350, 9, 62, 5) }));

    // Any note-off releases them all, once; the next note-on sounds them again one further on.
    EXPECT_EQ (run ({ noteOff (10, 9, 62), noteOff (20, 9, 61) }), sorted ({ noteOff (10, 1, 63), noteOff (10, 2, 62), noteOff (10, 3, 61) }));
    EXPECT_EQ (run ({ noteOn (30, 9, 64, 94) }), sorted ({ noteOn (30, 3, 62, 92), noteOn (30, 2, 63, 93), noteOn (30, 1, 64, 94) }));
}

TEST_F (ChannelsModuleTest, ACascadeStartsAtTheFirstOutputThatIsOn)
{
    configure (ChannelsMidiModule::cascade, { 0, 5, 6, 0, 0 });
    EXPECT_EQ (run ({ noteOn (0, 1, 60, 90) }), sorted ({ noteOn (0, 5, 60, 90) }));
    // At the window's start the release cannot come 16 samples earlier: it comes at the start.
    EXPECT_EQ (run ({ noteOn (10, 1, 61, 90) }), sorted ({ noteOff (0, 5, 60), noteOn (10, 6, 60, 90), noteOn (10, 5, 61, 90) }));
}

TEST_F (ChannelsModuleTest, AStopInCascadeModeEndsTheCascadeAtTheWindowStart)
{
    configure (ChannelsMidiModule::cascade, { 1, 2, 0, 0, 0 });
    run ({ noteOn (0, 1, 60, 90), noteOn (100, 1, 61, 90) });

    module.setRunStateStopped();
    EXPECT_EQ (run ({ noteOn (300, 1, 62, 90), controller (250, 1, 7, 7) }, 200, 200),
               sorted ({ noteOff (200, 1, 61), noteOff (200, 2, 60), noteOn (300, 1, 62, 90), controller (250, 1, 7, 7) }));
    EXPECT_EQ (module.getRunState(), 2);
    // Nothing is left to end.
    EXPECT_EQ (run ({}, 200, 200), std::vector<MidiEvent> {});
}

// A note of a cascade note's key on the first sample of the stopping window comes after the
// cascade's note-off, so that it is not cut by it.
TEST_F (ChannelsModuleTest, AStopInCascadeModeEndsTheCascadeBeforeANewNoteOfItsKey)
{
    configure (ChannelsMidiModule::cascade, { 1, 2, 0, 0, 0 });
    run ({ noteOn (0, 1, 60, 90) });

    module.setRunStateStopped();
    auto midi = midiBufferOf ({ noteOn (200, 1, 60, 80) });
    module.processBlock (midi, 200, 0, 200, false);
    EXPECT_EQ (eventsOf (midi), (std::vector<MidiEvent> { noteOff (200, 1, 60), noteOn (200, 1, 60, 80) }));
}

// Notes routed in one mode end with their note-offs after a switch to another, the cascade
// included; a cascade's notes left sounding by a switch away from it end at the next note-off.
TEST_F (ChannelsModuleTest, NotesHeldAcrossAModeSwitchEndWithTheirNoteOffs)
{
    configure (ChannelsMidiModule::roundRobin, { 1, 2, 0, 0, 0 });
    run ({ noteOn (0, 9, 60, 90), noteOn (1, 9, 62, 90) });
    configure (ChannelsMidiModule::allOutputs, { 1, 2, 0, 0, 0 });
    run ({ noteOn (2, 9, 64, 90) });

    configure (ChannelsMidiModule::cascade, { 1, 2, 0, 0, 0 });
    EXPECT_EQ (run ({ noteOff (10, 9, 60), noteOff (11, 9, 62), noteOff (12, 9, 64) }),
               sorted ({ noteOff (10, 1, 60), noteOff (11, 2, 62), noteOff (12, 1, 64), noteOff (12, 2, 64) }));

    run ({ noteOn (20, 9, 65, 90) });
    configure (ChannelsMidiModule::roundRobin, { 1, 2, 0, 0, 0 });
    EXPECT_EQ (run ({ noteOff (30, 9, 65) }), sorted ({ noteOff (30, 1, 65) }));
}

// A cascade never ends a note before it began: a note pushed on by one that comes within 16
// samples ends where it started, not 16 samples before the newcomer.
TEST_F (ChannelsModuleTest, ACascadeNeverEndsANoteBeforeItBegan)
{
    configure (ChannelsMidiModule::cascade, { 1, 2, 0, 0, 0 });
    EXPECT_EQ (run ({ noteOn (100, 9, 60, 90), noteOn (105, 9, 62, 90) }),
               sorted ({ noteOn (100, 1, 60, 90), noteOff (100, 1, 60), noteOn (105, 2, 60, 90), noteOn (105, 1, 62, 90) }));
}

// With an output's 25 slots taken a further note for it goes on unrouted, as it came, and its
// note-off then passes as it comes and ends it; a note-off of a note never held stays dropped.
TEST_F (ChannelsModuleTest, ANoteForAFullOutputGoesOnUnroutedAndItsNoteOffEndsIt)
{
    configure (ChannelsMidiModule::roundRobin, { 3, 0, 0, 0, 0 });
    std::vector<MidiEvent> held;
    for (int i = 0; i < ChannelsMidiModule::numSlots; ++i)
        held.push_back (noteOn (i, 9, 30 + i, 90));
    auto midi = midiBufferOf (held);
    module.processBlock (midi, 512, 0, 0, false);

    EXPECT_EQ (run ({ noteOn (0, 9, 90, 80) }), sorted ({ noteOn (0, 9, 90, 80) }));
    EXPECT_EQ (run ({ noteOff (5, 9, 90), noteOff (6, 9, 30) }), sorted ({ noteOff (5, 9, 90), noteOff (6, 3, 30) }));
    EXPECT_EQ (run ({ noteOff (7, 9, 90) }), std::vector<MidiEvent> {});
}

TEST_F (ChannelsModuleTest, EventsOutsideTheWindowStayButStillCount)
{
    configure (ChannelsMidiModule::roundRobin, { 1, 2, 0, 0, 0 });
    // The note before the window keeps its place and channel, yet takes output 1's turn.
    EXPECT_EQ (run ({ noteOn (50, 9, 60, 90), noteOn (150, 9, 61, 90), controller (160, 9, 1, 1) }, 100, 100),
               sorted ({ noteOn (50, 9, 60, 90), noteOn (150, 2, 61, 90) }));
}

TEST_F (ChannelsModuleTest, BlocksTakeAModeOfOneToFourWithTheChannelsAfterIt)
{
    ASSERT_EQ (module.serialiseModuleData(), channelsBlock ({ 2, 1, 0, 0, 0, 0 }));

    module.loadModuleData (channelsBlock ({ 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (module.serialiseModuleData(), channelsBlock ({ 3, 4, 5, 6, 7, 8 }));

    // A mode outside 1..4 is refused together with its channels.
    for (const auto mode : { 0, 5, -1 })
    {
        module.loadModuleData (channelsBlock ({ mode, 1, 1, 1, 1, 1 }));
        EXPECT_EQ (module.serialiseModuleData(), channelsBlock ({ 3, 4, 5, 6, 7, 8 })) << mode;
    }
    module.loadModuleData ({});
    EXPECT_EQ (module.mode, 3);

    // Channels past the block's end read as 0 (off).
    module.loadModuleData (channelsBlock ({ 4, 9, 10 }));
    EXPECT_EQ (module.serialiseModuleData(), channelsBlock ({ 4, 9, 10, 0, 0, 0 }));
}

TEST_F (ChannelsModuleTest, TheFactoryMakesTypeTen)
{
    expectFactoryMakes<ChannelsMidiModule> (10, context);
}

TEST_F (ChannelsModuleTest, TheSettingsSurviveTheModuleState)
{
    configure (ChannelsMidiModule::cascade, { 3, 0, 16, 2, 0 });
    expectSettingsSurviveTheState (module, context);
}
} // namespace
