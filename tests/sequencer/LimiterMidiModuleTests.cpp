#include "sequencer/LimiterMidiModule.h"
#include "sequencer/ModuleFactory.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleBlockBytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace velmarin::test;

class LimiterModuleTest : public testing::Test
{
protected:
    // One block at the next timeline position.
    std::vector<MidiEvent> process (const std::vector<MidiEvent>& input, int numSamples = 512, int startSample = 0)
    {
        auto midi = midiBufferOf (input);
        limiter.processBlock (midi, numSamples, timeline, startSample, false);
        timeline += 512;
        return heardEventsOf (midi);
    }

    SequencerContext context;
    LimiterMidiModule limiter { &context, nullptr };
    std::int64_t timeline = 0;
};

// The highest note of N's pitch class at most top, or the lowest at least bottom, from the rule
// "move by whole octaves"; the bound when that leaves the range.
std::int64_t foldedByRule (std::int64_t n, std::int64_t bottom, std::int64_t top)
{
    if (n > top)
    {
        const auto folded = top - (((top - n) % 12) + 12) % 12;
        return folded < bottom ? top : folded;
    }
    const auto folded = bottom + (((n - bottom) % 12) + 12) % 12;
    return folded > top ? bottom : folded;
}

struct FoldCase
{
    std::int32_t bottom;
    std::int32_t top;
    int note;
    std::int64_t expected;
};

TEST_F (LimiterModuleTest, FoldPlacesNotesByOctavesOrFallsBackToTheNearerBound)
{
    constexpr auto minInt = std::numeric_limits<std::int32_t>::min();
    constexpr auto maxInt = std::numeric_limits<std::int32_t>::max();

    const FoldCase cases[] = {
        { 24, 60, 72, 60 },
        { 24, 60, 73, 49 },  // 61 would still be above the top
        { 24, 60, 12, 24 },
        { 24, 60, 0, 24 },
        { 24, 60, 127, 55 },
        { 60, 62, 64, 62 },  // pitch class 4 has no place in 60..62
        { 60, 62, 56, 60 },
        { 60, 50, 70, 50 },  // top below bottom: every note is outside, folding falls back
        { 60, 50, 40, 60 },
        // Bounds from a block may be any int32: the arithmetic must not overflow.
        { minInt, minInt + 5, 60, minInt + 5 },
        { maxInt - 3, maxInt, 10, maxInt - 3 },
        { maxInt - 20, maxInt, 10, foldedByRule (10, maxInt - 20, maxInt) },
        { minInt, minInt + 40, 127, foldedByRule (127, minInt, minInt + 40) },
    };

    for (const auto& c : cases)
    {
        limiter.rangeBottom = c.bottom;
        limiter.rangeTop = c.top;
        EXPECT_EQ (limiter.placeNote (c.note), c.expected) << "range " << c.bottom << ".." << c.top << ", note " << c.note;
        if (c.note < c.bottom || c.note > c.top)
        {
            EXPECT_EQ (c.expected, foldedByRule (c.note, c.bottom, c.top)) << "table entry contradicts the rule";
        }
    }
}

TEST_F (LimiterModuleTest, ClampAndPassModesPlaceOutsideNotes)
{
    limiter.mode = LimiterMidiModule::clamp;
    EXPECT_EQ (limiter.placeNote (100), 60);
    EXPECT_EQ (limiter.placeNote (3), 24);
    limiter.rangeBottom = 70; // top below bottom: bottom below it, top for all others
    EXPECT_EQ (limiter.placeNote (65), 70);
    EXPECT_EQ (limiter.placeNote (100), 60);

    limiter.mode = LimiterMidiModule::passUnchanged;
    EXPECT_EQ (limiter.placeNote (100), 100);
    limiter.mode = 9; // any other mode passes
    EXPECT_EQ (limiter.placeNote (100), 100);
}

TEST_F (LimiterModuleTest, NotesInsideTheRangePassAndOutsideOnesArePlacedWithTheirNoteOffs)
{
    const auto output = process ({ noteOn (10, 1, 72, 100), noteOn (20, 2, 40, 90), noteOff (30, 1, 72), noteOff (40, 2, 40) });
    const std::vector<MidiEvent> expected { noteOn (10, 1, 60, 100), noteOn (20, 2, 40, 90), noteOff (30, 1, 60), noteOff (40, 2, 40) };
    EXPECT_EQ (output, expected);
}

TEST_F (LimiterModuleTest, EachModePairsTheNoteOffWithWhatTheNoteOnBecame)
{
    struct ModeCase
    {
        int mode;
        int note;
        std::vector<MidiEvent> expected;
    };

    const ModeCase cases[] = {
        { LimiterMidiModule::drop, 80, { noteOff (50, 3, 80) } },
        { LimiterMidiModule::clamp, 100, { noteOn (5, 3, 60, 64), noteOff (50, 3, 60) } },
        { LimiterMidiModule::passUnchanged, 100, { noteOn (5, 3, 100, 64), noteOff (50, 3, 100) } },
        { LimiterMidiModule::foldByOctaves, 100, { noteOn (5, 3, 52, 64), noteOff (50, 3, 52) } },
    };

    for (const auto& c : cases)
    {
        LimiterMidiModule module { &context, nullptr };
        module.mode = c.mode;
        auto midi = midiBufferOf ({ noteOn (5, 3, c.note, 64), noteOff (50, 3, c.note) });
        module.processBlock (midi, 64, 0, 0, false);
        EXPECT_EQ (heardEventsOf (midi), c.expected) << "mode " << c.mode;
    }
}

TEST_F (LimiterModuleTest, ANoteOffReleasesTheEarliestMatchingNoteWhateverItsChannel)
{
    limiter.mode = LimiterMidiModule::clamp;
    auto first = process ({ noteOn (10, 1, 72, 100) });
    ASSERT_EQ (first, std::vector<MidiEvent> { noteOn (10, 1, 60, 100) });

    limiter.rangeTop = 62; // the second 72 lands elsewhere
    // Earlier in its block, but a block later.
    auto second = process ({ noteOn (5, 2, 72, 90) });
    ASSERT_EQ (second, std::vector<MidiEvent> { noteOn (5, 2, 62, 90) });

    // Channel 2's note-off releases the earlier note, on its own channel.
    EXPECT_EQ (process ({ noteOff (0, 2, 72) }), std::vector<MidiEvent> { noteOff (0, 1, 60) });
    EXPECT_EQ (process ({ noteOff (0, 1, 72) }), std::vector<MidiEvent> { noteOff (0, 2, 62) });
    // Nothing held: the note-off passes as it came.
    EXPECT_EQ (process ({ noteOff (0, 1, 72) }), std::vector<MidiEvent> { noteOff (0, 1, 72) });
}

TEST_F (LimiterModuleTest, PolyphonicAftertouchFollowsTheHeldNote)
{
    process ({ noteOn (0, 4, 84, 100) });
    EXPECT_EQ (process ({ aftertouch (3, 4, 84, 33), aftertouch (4, 4, 50, 20) }),
               (std::vector<MidiEvent> { aftertouch (3, 4, 60, 33), aftertouch (4, 4, 50, 20) }));
    // The aftertouch leaves the note held.
    EXPECT_EQ (process ({ noteOff (1, 4, 84) }), std::vector<MidiEvent> { noteOff (1, 4, 60) });
}

TEST_F (LimiterModuleTest, OnlyTheWindowIsRewrittenAndOtherMessagesInItVanish)
{
    const auto output = process ({ controller (2, 1, 7, 100), controller (20, 1, 7, 90), noteOn (21, 1, 72, 100),
                                   noteOn (40, 1, 72, 100), controller (40, 1, 7, 80) },
                                 20, 20);
    const std::vector<MidiEvent> expected { controller (2, 1, 7, 100), noteOn (21, 1, 60, 100), noteOn (40, 1, 72, 100),
                                            controller (40, 1, 7, 80) };
    EXPECT_EQ (output, expected);
}

TEST_F (LimiterModuleTest, WithEverySlotTakenANoteOutsideTheRangeKeepsItsNumberSoItsNoteOffEndsIt)
{
    std::vector<MidiEvent> input;
    for (int i = 0; i < LimiterMidiModule::numSlots; ++i)
        input.push_back (noteOn (i, 1, 80, 100));
    process (input);

    // No slot would remember where 90 was placed: it goes on as it came, and so does its note-off.
    EXPECT_EQ (process ({ noteOn (0, 1, 90, 100) }), std::vector<MidiEvent> { noteOn (0, 1, 90, 100) });
    // The oldest 80 goes first.
    EXPECT_EQ (process ({ noteOff (0, 1, 90), noteOff (1, 1, 80) }), (std::vector<MidiEvent> { noteOff (0, 1, 90), noteOff (1, 1, 56) }));

    // In drop mode such a note is dropped; its note-off passes as a note-off without a note does.
    limiter.mode = LimiterMidiModule::drop;
    process ({ noteOn (0, 1, 80, 100) });
    EXPECT_EQ (process ({ noteOn (0, 1, 95, 100) }), std::vector<MidiEvent> {});
    EXPECT_EQ (process ({ noteOff (0, 1, 95) }), std::vector<MidiEvent> { noteOff (0, 1, 95) });
}

TEST_F (LimiterModuleTest, BlocksAreReadFieldByFieldWhateverTheirSize)
{
    const auto written = ModuleBlockBytes (12).int32At (0, 3).int32At (4, -7).int32At (8, 200);
    limiter.loadModuleData (written.get());
    EXPECT_EQ (limiter.mode, 3);
    EXPECT_EQ (limiter.rangeBottom, -7);
    EXPECT_EQ (limiter.rangeTop, 200);
    EXPECT_EQ (limiter.serialiseModuleData(), written.get());

    // A mode outside 1..4 stays; the bounds are read in any case.
    limiter.loadModuleData (ModuleBlockBytes (12).int32At (0, 5).int32At (4, 30).int32At (8, 40).get());
    EXPECT_EQ (limiter.mode, 3);
    EXPECT_EQ (limiter.rangeBottom, 30);
    EXPECT_EQ (limiter.rangeTop, 40);

    // Fields past the end read as 0.
    limiter.loadModuleData (ModuleBlockBytes (8).int32At (0, 2).int32At (4, 10).get());
    EXPECT_EQ (limiter.mode, 2);
    EXPECT_EQ (limiter.rangeBottom, 10);
    EXPECT_EQ (limiter.rangeTop, 0);

    limiter.loadModuleData ({});
    EXPECT_EQ (limiter.mode, 2);
    EXPECT_EQ (limiter.rangeBottom, 0);
    EXPECT_EQ (limiter.rangeTop, 0);
}

TEST_F (LimiterModuleTest, ParametersTakeNoteNumbersTruncated)
{
    const std::vector<std::pair<int, juce::String>> names { { 0, "Range bottom" }, { 1, "Range top" } };
    EXPECT_EQ (limiter.getParameterNames (true), names);
    EXPECT_EQ (limiter.getParameterNames (false), names);

    limiter.setParameter (0, 30.7f, false);
    limiter.setParameter (1, 130.2f, true);
    EXPECT_EQ (limiter.rangeBottom, 30);
    EXPECT_EQ (limiter.rangeTop, 130); // not clamped to note numbers
    limiter.setParameter (0, -5.5f, false);
    EXPECT_EQ (limiter.rangeBottom, -5);
    limiter.setParameter (0, std::numeric_limits<float>::quiet_NaN(), false);
    limiter.setParameter (1, 1.0e12f, false);
    EXPECT_EQ (limiter.rangeBottom, -5);
    EXPECT_EQ (limiter.rangeTop, std::numeric_limits<std::int32_t>::max());
    limiter.setParameter (2, 50.0f, false);
    EXPECT_EQ (limiter.rangeBottom, -5);
}

TEST_F (LimiterModuleTest, FactoryMakesAStaticAddingOnlyModule)
{
    auto module = createBuiltInModule (12, &context, nullptr);
    ASSERT_NE (dynamic_cast<LimiterMidiModule*> (module.get()), nullptr);
    EXPECT_EQ (module->getProgression().type, progressionStatic);
    EXPECT_EQ (module->getSupportedSequencerModes(), std::vector<int> { ADDING });
    EXPECT_TRUE (module->isProgressionTypeSupported (0));
    EXPECT_FALSE (module->isProgressionTypeSupported (2));
    EXPECT_EQ (module->serialiseModuleData().getSize(), (size_t) LimiterMidiModule::dataSize);

    auto copy = module->clone();
    EXPECT_NE (dynamic_cast<LimiterMidiModule*> (copy.get()), nullptr);
}
} // namespace

namespace
{
using namespace velmarin::test;

// Any bounds from a block: every note-on that goes out is paired with a note-off of the same
// placed note once all note-offs have come.
TEST (LimiterModuleRobustness, EveryPlacedNoteIsReleasedWhateverTheBounds)
{
    SequencerContext context;
    juce::Random random (3);
    for (int round = 0; round < 300; ++round)
    {
        LimiterMidiModule module { &context, nullptr };
        juce::MemoryBlock data (12, true);
        random.fillBitsRandomly (data.getData(), data.getSize());
        module.loadModuleData (data);
        if (round % 2 == 0)
        {
            module.rangeBottom = random.nextInt (140) - 6;
            module.rangeTop = random.nextInt (140) - 6;
        }

        std::vector<MidiEvent> ons;
        std::vector<MidiEvent> offs;
        for (int i = 0; i < 10; ++i)
        {
            const auto note = random.nextInt (128);
            ons.push_back (noteOn (i, 1 + i % 3, note, 100));
            offs.push_back (noteOff (i, 1 + i % 3, note));
        }

        int balance[16][128] = {};
        for (const auto* events : { &ons, &offs })
        {
            auto midi = midiBufferOf (*events);
            module.processBlock (midi, 64, 0, 0, false);
            for (const auto& e : heardEventsOf (midi))
                balance[e.status & 0x0F][e.data1] += (e.status & 0xF0) == 0x90 ? 1 : -1;
        }
        for (const auto& channel : balance)
            for (const auto count : channel)
                EXPECT_LE (count, 0) << "a note-on without its note-off, round " << round;
    }
}
} // namespace
