/*
 * Unit tests for the sequencer's standalone helpers: scale quantising, degree-to-semitone mapping,
 * note-division lengths, MIDI note keys, per-thread note ids, XML child updates and the shared
 * context's guarded setters. Each test is table-driven, with an array of cases checked by one
 * expectation per case. Most failures stream their input so the case can be identified. Only the
 * note-id test touches shared state, by reseeding the calling thread's generator before replaying
 * it.
 */
#include "sequencer/NoteDivisions.h"
#include "sequencer/NoteRecords.h"
#include "sequencer/ScaleQuantiser.h"
#include "sequencer/SequencerContext.h"
#include "sequencer/SequencerRandom.h"
#include "sequencer/XmlChildValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
// Every pitch class 0..11, so under this scale quantising only has to round and pick the right
// octave.
juce::Array<int> chromatic()
{
    juce::Array<int> scale;
    for (int i = 0; i < 12; ++i)
        scale.add (i);
    return scale;
}

// One quantise expectation: the input in semitones, the allowed pitch classes, and the note
// expected back.
struct QuantiseCase
{
    double x;
    juce::Array<int> scale;
    int expected;
};

// Together the cases show that the input is folded into one octave, matched to the nearest stored
// entry, and shifted back by its octave. The octave's top entry is never compared with the next
// octave's 0, and an empty scale falls back to rounding half to even (2.5 gives 2, 3.5 gives 4,
// -2.5 gives -2).
TEST (ScaleQuantiser, NearestAllowedNoteWithoutWrapAcrossTheOctave)
{
    const QuantiseCase cases[] = {
        { -0.4, chromatic(), -1 },   // folds to 11.6 one octave down
        { 2.5, chromatic(), 2 },     // the first of two equally near entries
        { 11.6, chromatic(), 11 },   // no wrap to the next octave's 0
        { 11.8, { 0, 7 }, 7 },
        { 1.0, { 0, 2 }, 0 },
        { 1.0, { 2, 0 }, 2 },        // stored order decides a tie
        { 13.0, { 0, 4, 7 }, 12 },
        { 29.2, { 0, 4, 7 }, 28 },
        { 25.2, { 0, 4, 7 }, 24 },
        { -12.0, chromatic(), -12 },
        { -5.2, { 0, 4, 7 }, -5 },   // 6.8 one octave down: 7 - 12
        { 5.0, {}, 5 },
        { 2.5, {}, 2 },              // halves to even
        { 3.5, {}, 4 },
        { -2.5, {}, -2 },
    };

    // Streaming x labels the failing entry, since the case array has no names.
    for (const auto& c : cases)
        EXPECT_EQ (quantiseToScale (c.x, c.scale), c.expected) << "x = " << c.x;
}

// Results saturate to the int32 range whether or not a scale is given: NaN gives 0, and anything
// past either end gives max or min. The 2147483640 cases show that values just inside the range
// still come back exact.
TEST (ScaleQuantiser, NonFiniteAndHugeInputsReturnAtOnceWithSaturatedResults)
{
    constexpr auto intMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto intMin = std::numeric_limits<std::int32_t>::min();
    const auto infinity = std::numeric_limits<double>::infinity();

    const QuantiseCase cases[] = {
        { std::nan (""), chromatic(), 0 },
        { infinity, chromatic(), intMax },
        { -infinity, chromatic(), intMin },
        { 1.0e300, chromatic(), intMax },
        { -1.0e300, chromatic(), intMin },
        { 4294967296.0, chromatic(), intMax },
        { -4294967296.0, chromatic(), intMin },
        // Near 2^31 but inside: folding by repeated octaves would take 178 million rounds.
        { 2147483640.0, chromatic(), 2147483640 },
        { -2147483640.0, chromatic(), -2147483640 },
        { std::nan (""), {}, 0 },
        { 1.0e12, {}, intMax },
    };

    for (const auto& c : cases)
        EXPECT_EQ (quantiseToScale (c.x, c.scale), c.expected) << "x = " << c.x;
}

// Cases are { x, root, octave, expected }. Octave -1 adds nothing, octave -2 gives -12, and from
// octave 0 upward the offsets are 24, then 12 more per octave (60 at octave 3). The root adds on
// top, so root 5 at octave 3 gives 65. The last check shows a huge octave saturating at int32 max
// instead of overflowing.
TEST (ScaleQuantiser, ScaleNoteAddsRootAndOctave)
{
    struct Case { double x; int root; int octave; int expected; };
    const Case cases[] = {
        { 0.0, 0, -1, 0 }, { 0.0, 0, 0, 24 }, { 0.0, 0, 3, 60 }, { 0.0, 0, -2, -12 }, { 0.0, 5, 3, 65 }, { 2.4, 2, -1, 4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantiseToScaleNote (c.x, c.root, chromatic(), c.octave), c.expected) << c.x << " " << c.root << " " << c.octave;

    EXPECT_EQ (quantiseToScaleNote (0.0, 0, chromatic(), std::numeric_limits<std::int32_t>::max()),
               std::numeric_limits<std::int32_t>::max());
}

// Degrees 0, 7 and -7 land exactly on 0, 12 and -12, so seven degrees span an octave. The other
// degrees land halfway between two semitones, for example 1 at 1.5 and -8 at -13.5. The mapping is
// symmetric around 0.
TEST (ScaleQuantiser, DegreesMapToHalfStepsBetweenScaleNeighbours)
{
    struct Case { int degree; double semitones; };
    const Case cases[] = { { 0, 0.0 }, { 1, 1.5 }, { 2, 3.5 }, { 3, 5.5 }, { 4, 7.0 }, { 5, 8.5 }, { 6, 10.5 },
                           { 7, 12.0 }, { 9, 15.5 }, { -1, -1.5 }, { -7, -12.0 }, { -8, -13.5 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (degreeToSemitones (c.degree), c.semitones) << c.degree;

    // The half values land on whichever neighbour the scale allows, the lower one on a tie.
    EXPECT_EQ (quantiseToScale (degreeToSemitones (1), { 0, 2, 4, 5, 7, 9, 11 }), 2);
    // 1.5 is 0.5 from 1 and 1.5 from 3, so 1 wins outright here.
    EXPECT_EQ (quantiseToScale (degreeToSemitones (1), { 0, 1, 3, 5, 7, 8, 10 }), 1);
    // 1.5 is equally near 1 and 2, and 1 is both the lower entry and the first stored, so this
    // case fits either tie rule.
    EXPECT_EQ (quantiseToScale (degreeToSemitones (1), { 1, 2 }), 1);
}

TEST (NoteDivisions, LengthsFollowTheTableAndFallBackToOneBar)
{
    // One four-beat bar in samples: 60 / bpm seconds per beat, times 4 beats, times the sample
    // rate.
    const double bar = 60.0 / 70.0 * 4.0 * 48000.0; // 164571.43 samples
    struct Case { int division; double bars; };
    // Division indices map to fractions or multiples of that bar, up to 16 bars at index 22. Index
    // 23 and -1 fall outside the table and get one bar.
    const Case cases[] = { { 0, 1.0 / 64 }, { 2, 1.0 / 24 }, { 4, 3.0 / 32 }, { 9, 0.25 }, { 11, 1.0 / 3 }, { 14, 1.0 },
                           { 17, 3.0 }, { 22, 16.0 }, { 23, 1.0 }, { -1, 1.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (noteDivisionLength (c.division, 70.0, 48000.0), bar * c.bars, 1.0e-6) << c.division;

    // Division 9 is a quarter bar: 164571.43 / 4 ≈ 41142.857 samples.
    EXPECT_NEAR (noteDivisionLength (9, 70.0, 48000.0), 41142.857, 0.001);
    EXPECT_NEAR (noteDivisionLength (23, 70.0, 48000.0), 164571.43, 0.01);
}

// The key's channel comes from the status byte's low nibble plus one (0x93 gives 4, 0x80 gives 1),
// and system messages give channel 0. The note is taken from the second byte when there is one.
// Velocity is read only for note-on and note-off, so 0xF2 gives velocity 0 even though it has
// three bytes.
TEST (NoteRecords, MakeNoteKeyReadsOnlyTheBytesAMessageHas)
{
    struct Case { juce::MidiMessage message; int note; int channel; int velocity; };
    const Case cases[] = {
        { juce::MidiMessage (0x93, 60, 100), 60, 4, 100 },
        { juce::MidiMessage (0x80, 61, 30), 61, 1, 30 },
        { juce::MidiMessage (0xB3, 7, 99), 7, 4, 0 },     // control change: no velocity
        { juce::MidiMessage (0xF8), 0, 0, 0 },            // system message, one byte
        { juce::MidiMessage (0xF2, 5, 6), 5, 0, 0 },
        { juce::MidiMessage (0xC2, 9), 9, 3, 0 },         // two bytes: no third byte to read
    };
    for (const auto& c : cases)
    {
        const auto key = makeNoteKey (c.message);
        EXPECT_EQ (key.note, c.note);
        EXPECT_EQ (key.channel, c.channel);
        EXPECT_EQ (key.velocity, c.velocity);
    }
}

// initNoteRecord, with or without a message, draws each noteId with nextInt (100000) from the
// calling thread's sequencerRandom. Reseeding it with 1234 therefore lets a juce::Random seeded
// with 1234 replay the ids draw for draw.
TEST (NoteRecords, NoteIdsComeFromThisThreadsGenerator)
{
    sequencerRandom().setSeed (1234);
    juce::Random replay (1234);

    const auto plain = initNoteRecord();
    EXPECT_EQ (plain.noteId, replay.nextInt (100000));
    EXPECT_EQ (plain.gateFactor, 1.0);

    const auto fromMessage = initNoteRecord (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90));
    EXPECT_EQ (fromMessage.noteId, replay.nextInt (100000));
    EXPECT_EQ (fromMessage.source.note, 64);
    EXPECT_EQ (fromMessage.sounding.channel, 2);
    EXPECT_EQ (fromMessage.sounding.velocity, 90);

    // Another thread's generator is its own: seeding this one does not make it replay.
    int otherThreadDraws[4] {};
    // Four draws on a fresh thread. If that thread's generator had started from the 1234 seed too,
    // all four would match the replay below.
    std::thread other ([&] { for (auto& draw : otherThreadDraws) draw = sequencerRandom().nextInt (100000); });
    other.join();
    juce::Random sameSeed (1234);
    bool allEqual = true;
    for (const auto draw : otherThreadDraws)
        allEqual = allEqual && draw == sameSeed.nextInt (100000);
    EXPECT_FALSE (allEqual);
}

// setChildValue finds the first child with the given tag and id attribute and sets its value
// attribute, or appends a new child with id then value. It returns that child, or nullptr when the
// parent is null. Matching needs both the tag and the id, so the OTHER element with id "b" is
// never touched.
TEST (XmlChildValue, UpdatesTheFirstMatchingChildOrAppends)
{
    juce::XmlElement parent ("MODULE");
    auto* first = parent.createNewChildElement ("MODULE_PARAM");
    first->setAttribute ("id", "a");
    first->setAttribute ("value", "1");
    auto* second = parent.createNewChildElement ("MODULE_PARAM");
    second->setAttribute ("id", "a");
    second->setAttribute ("value", "2");
    auto* otherTag = parent.createNewChildElement ("OTHER");
    otherTag->setAttribute ("id", "b");

    struct Case { const char* tag; const char* id; const char* value; int children; };
    const Case cases[] = {
        { "MODULE_PARAM", "a", "x", 3 }, // only the first of the two gets it
        { "MODULE_PARAM", "b", "y", 4 }, // "b" exists only under another tag: appended
        { "MODULE_PARAM", "b", "z", 4 },
    };
    for (const auto& c : cases)
    {
        auto* child = setChildValue (&parent, c.tag, c.id, c.value);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getStringAttribute ("value"), c.value);
        EXPECT_EQ (parent.getNumChildElements(), c.children);
    }

    // Only the first matching child was updated; the second keeps its original value.
    EXPECT_EQ (first->getStringAttribute ("value"), "x");
    EXPECT_EQ (second->getStringAttribute ("value"), "2");
    auto* appended = parent.getChildElement (3);
    // The appended element carries its attributes in the order id, value.
    EXPECT_EQ (appended->getAttributeName (0), "id");
    EXPECT_EQ (appended->getAttributeName (1), "value");
    EXPECT_EQ (appended->getStringAttribute ("value"), "z");

    EXPECT_EQ (setChildValue (nullptr, "MODULE_PARAM", "a", "1"), nullptr);
}

// The defaults are 70 bpm, 48000 Hz and twelve quantized pitches. setTempo and setSampleRate
// ignore zero, negative, NaN and infinite values and keep the last good one. getOutputChannel
// gives 0 while outputChannelRef is null and otherwise reads the pointed-to float.
TEST (SequencerContext, KeepsTheLastGoodTempoAndRate)
{
    SequencerContext context;
    EXPECT_EQ (context.bpm.load(), 70.0);
    EXPECT_EQ (context.QuantizedPitches.size(), 12);

    context.setTempo (120.0);
    for (const auto bad : { 0.0, -10.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        context.setTempo (bad);
        context.setSampleRate (bad);
    }
    EXPECT_EQ (context.bpm.load(), 120.0);
    EXPECT_EQ (context.sampleRate.load(), 48000.0);

    EXPECT_EQ (context.getOutputChannel(), 0);
    std::atomic<float> channel { 3.6f };
    context.outputChannelRef = &channel;
    // 3.6f comes back as 4, so the channel is rounded rather than truncated.
    EXPECT_EQ (context.getOutputChannel(), 4);
}
} // namespace
