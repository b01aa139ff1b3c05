/*
 * Tests the randomizer module, which gives each of seven lanes a choice among eight entries and
 * draws a new choice each time a lane advances. An entry is a pitch, probability, on flag and two
 * multipliers. Draws come from the shared sequencerRandom generator, so tests seed it and replay
 * the same seed in a juce::Random to predict each result. setProbability keeps the eight
 * probabilities summing to one, and chooseEntry maps a uniform draw to an entry by running sum.
 * The 352-byte block holds eight 40-byte entries, then seven int32 choices; the settings loader
 * and the position loader read different parts of it.
 */
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/SequencerRandom.h"

#include "tests/sequencer/ClockedModulatorHost.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace
{
using velmarin::test::ModuleBlockBytes;

// Byte offsets of the 352-byte block.
constexpr size_t entryOffset (int entry) { return (size_t) entry * 40; }
// The choices follow the eight entries directly: 8 × 40 = 320.
constexpr size_t choicesOffset = 320;

using Probabilities = std::array<double, 8>;

Probabilities probabilitiesOf (const RandomizerMidiModule& module)
{
    Probabilities result {};
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = module.entries[i].probability;
    return result;
}

std::vector<double> laneValues (RandomizerMidiModule& module)
{
    std::vector<double> values;
    for (int lane = 0; lane < 7; ++lane)
        values.push_back (module.getLaneValue (lane));
    return values;
}

// Entry i gets pitch 3i-10 (entry 0 is -10, entry 7 is 11) and probability 0.125 each, so the
// total is 1. Even entries are on. The value at +24 is 0.25i and at +32 is 2-0.125i. The lane
// choices run 7 down to 1.
ModuleBlockBytes unusualBlock()
{
    ModuleBlockBytes block (352);
    for (int i = 0; i < 8; ++i)
    {
        block.int32At (entryOffset (i), 3 * i - 10)
            .float64At (entryOffset (i) + 8, 0.125)
            .byteAt (entryOffset (i) + 16, i % 2 == 0 ? 1 : 0)
            .float64At (entryOffset (i) + 24, 0.25 * i)
            .float64At (entryOffset (i) + 32, 2.0 - 0.125 * i);
    }
    const std::int32_t choices[] = { 7, 6, 5, 4, 3, 2, 1 };
    for (size_t lane = 0; lane < 7; ++lane)
        block.int32At (choicesOffset + 4 * lane, choices[lane]);
    return block;
}

class RandomizerTest : public testing::Test
{
protected:
    SequencerContext context;
};

TEST_F (RandomizerTest, DefaultsSplitTheChanceBetweenTheFirstTwoEntries)
{
    // Seeding before construction lets the replay predict the id, drawn with nextInt (10000). The
    // next comparison shows that no other draw followed it.
    sequencerRandom().setSeed (5);
    RandomizerMidiModule module (&context, nullptr);
    juce::Random replay (5);
    EXPECT_EQ (module.moduleId, replay.nextInt (10000));
    EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30)) << "the id is the only draw";

    EXPECT_EQ (probabilitiesOf (module), (Probabilities { 0.5, 0.5, 0, 0, 0, 0, 0, 0 }));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (module.entries[(size_t) i].pitch, i == 1 ? 12 : 0) << i;
        EXPECT_EQ (module.entries[(size_t) i].on, i == 0) << i;
        EXPECT_EQ (module.entries[(size_t) i].gateMultiplier, 1.0);
    }
    EXPECT_EQ (laneValues (module), std::vector<double> (7, 0.0));
    EXPECT_EQ (module.getProgression().type, progressionClocked);
    EXPECT_EQ (module.serialiseModuleData().getSize(), 352u);
    EXPECT_EQ (module.getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY }));
    // Of progression types 0..3, only type 0 is refused.
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (module.isProgressionTypeSupported (type), type != 0) << type;
}

TEST_F (RandomizerTest, SetProbabilityKeepsTheSumAtOne)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Call { int entry; double x; };
    struct Case { const char* name; std::vector<Call> calls; Probabilities expected; };
    // Setting one entry to x rescales the others so they sum to 1-x. From the defaults 0.5, 0.5,
    // setting entry 2 to 0.5 leaves 0.5 for the rest: 0.25 each. When one entry holds 1 and all
    // others are 0, lowering it has nothing to rescale, so nothing changes. Entry indices outside
    // 0..7 and values outside 0..1 or NaN are ignored.
    const Case cases[] = {
        { "one entry to a half", { { 2, 0.5 } }, { 0.25, 0.25, 0.5, 0, 0, 0, 0, 0 } },
        { "then all to one", { { 2, 0.5 }, { 0, 1.0 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "the whole cannot be lowered", { { 2, 0.5 }, { 0, 1.0 }, { 0, 0.3 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "but can be taken by another", { { 0, 1.0 }, { 5, 0.4 } }, { 0.6, 0, 0, 0, 0, 0.4, 0, 0 } },
        { "the same value", { { 0, 0.5 } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
        { "an entry to zero", { { 1, 0.0 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "the last entry to one", { { 7, 1.0 } }, { 0, 0, 0, 0, 0, 0, 0, 1 } },
        { "a new entry", { { 3, 0.2 } }, { 0.4, 0.4, 0, 0.2, 0, 0, 0, 0 } },
        { "out of range", { { 8, 0.5 }, { -1, 0.5 }, { 3, 1.5 }, { 3, -0.1 }, { 3, nan } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RandomizerMidiModule module (&context, nullptr);
        for (const auto& call : c.calls)
        {
            module.setProbability (call.entry, call.x);
            const auto probabilities = probabilitiesOf (module);
            // The sum stays at one after every single call, not just at the end of each case.
            EXPECT_NEAR (std::accumulate (probabilities.begin(), probabilities.end(), 0.0), 1.0, 1e-12);
        }
        const auto probabilities = probabilitiesOf (module);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (probabilities[i], c.expected[i], 1e-12) << i;
    }
}

TEST_F (RandomizerTest, EntrySelectionIsAFunctionOfTheDraw)
{
    RandomizerMidiModule module (&context, nullptr);
    struct Case { Probabilities probabilities; double u; std::int32_t expected; };
    // Running sums are compared with u, and the first entry whose sum exceeds u wins. For { 0,
    // 0.5, 0, 0.5 } and u 0.6 the sums are 0, 0.5, 0.5, 1, so entry 3 wins. Zero-probability
    // entries never win, and an all-zero table returns the passed current choice, 5. Missing
    // initialisers leave entries at 0.
    const Case cases[] = {
        { { 0.5, 0.5 }, 0.0, 0 },          { { 0.5, 0.5 }, 0.49, 0 },
        { { 0.5, 0.5 }, 0.5, 1 },          // the running sum after entry 0 is 0.5, not above it
        { { 0.5, 0.5 }, 0.999, 1 },        { { 0.25, 0.25, 0.5 }, 0.25, 1 },
        { { 0.25, 0.25, 0.5 }, 0.75, 2 },  { { 0, 0, 0, 0, 0, 0, 0, 1 }, 0.0, 7 },
        { { 0, 0.5, 0, 0.5 }, 0.6, 3 },    { {}, 0.3, 5 },  // all zero: the choice stays
    };

    for (const auto& c : cases)
    {
        for (size_t i = 0; i < 8; ++i)
            module.entries[i].probability = c.probabilities[i];
        EXPECT_EQ (RandomizerMidiModule::chooseEntry (module.entries, c.u, 5), c.expected) << "u " << c.u;
    }
}

TEST_F (RandomizerTest, EachAdvanceDrawsOnceAndPlaysTheChosenEntry)
{
    RandomizerMidiModule module (&context, nullptr);
    // Running sums become 0.25, 0.5, 1, so a draw below 0.25 picks pitch -5, below 0.5 picks 3,
    // and otherwise 7.
    module.setProbability (2, 0.5); // 0.25, 0.25, 0.5
    module.entries[0].pitch = -5;
    module.entries[1].pitch = 3;
    module.entries[2].pitch = 7;

    sequencerRandom().setSeed (123);
    juce::Random replay (123);
    for (int round = 0; round < 30; ++round)
    {
        const auto lane = round % 7;
        module.advanceLane (lane);
        // One nextDouble per valid advance keeps the replay in step with the module's generator.
        const auto u = replay.nextDouble();
        EXPECT_EQ (module.getLaneValue (lane), u < 0.25 ? -5.0 : u < 0.5 ? 3.0 : 7.0) << round;
    }

    // Lanes outside 0..6 neither draw nor read anything.
    module.advanceLane (7);
    module.advanceLane (-1);
    // The streams still match, so the two out-of-range advances drew nothing.
    EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30));
    EXPECT_EQ (module.getLaneValue (7), 0.0);
    EXPECT_EQ (module.getLaneValue (-1), 0.0);

    // resetPositions changes nothing.
    const auto before = laneValues (module);
    module.resetPositions();
    EXPECT_EQ (laneValues (module), before);
}

TEST_F (RandomizerTest, LoadedChoicesOutsideTheEntriesKeepTheLanesOwn)
{
    RandomizerMidiModule module (&context, nullptr);
    module.loadModuleData (unusualBlock().get());
    // The block holds choices 7..1, but after loadModuleData the choices are still all zero.
    EXPECT_EQ (module.choices, (std::array<std::int32_t, 7> {})) << "the settings loader keeps the choices";
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (module.entries[(size_t) i].pitch, 3 * i - 10);
        EXPECT_EQ (module.entries[(size_t) i].probability, 0.125);
        EXPECT_EQ (module.entries[(size_t) i].on, i % 2 == 0);
    }

    module.choices = { 1, 1, 1, 1, 1, 1, 1 };
    auto block = unusualBlock();
    const std::int32_t loaded[] = { 7, 8, -1, 3, 100000, 0, std::numeric_limits<std::int32_t>::min() };
    for (size_t lane = 0; lane < 7; ++lane)
        block.int32At (choicesOffset + 4 * lane, loaded[lane]);
    // Entry 0's pitch bytes become 99, yet entry 0 keeps -10 afterwards, so the position loader
    // reads only the choices.
    block.int32At (entryOffset (0), 99); // not taken by the position loader
    module.loadSequencePosition (block.get());

    // The loaded values 8, -1, 100000 and the int32 minimum fall outside 0..7, so those lanes keep
    // their previous choice of 1. The values 7, 3 and 0 are taken.
    EXPECT_EQ (module.choices, (std::array<std::int32_t, 7> { 7, 1, 1, 3, 1, 0, 1 }));
    // Each value is the chosen entry's pitch: entry 7 gives 11, entry 1 gives -7, entry 3 gives -1
    // and entry 0 gives -10.
    EXPECT_EQ (laneValues (module), (std::vector<double> { 11, -7, -7, -1, -7, -10, -7 }));
    EXPECT_EQ (module.entries[0].pitch, -10);

    // Multipliers follow lane 0's choice.
    EXPECT_EQ (module.getGateMultiplier(), 1.75);
    // Lane 0 chose entry 7, whose +24 value is 0.25 × 7 = 1.75 and whose +32 value is 2 - 0.875 =
    // 1.125.
    EXPECT_EQ (module.getVelocityMultiplier(), 1.125);
}

TEST_F (RandomizerTest, BlocksRoundTripAndOtherSizesAreIgnored)
{
    const auto block = unusualBlock();
    RandomizerMidiModule module (&context, nullptr);
    const auto defaults = module.serialiseModuleData();
    // Blocks of 351, 353 and 0 bytes must leave the defaults in place.
    velmarin::test::expectOtherSizesIgnored (module, block, { 351, 353, 0 }, defaults);
    velmarin::test::expectBlockRoundTrips (module, context, block);

    // A clone starts from the defaults.
    EXPECT_EQ (module.clone()->serialiseModuleData(), defaults);
}

TEST_F (RandomizerTest, ParametersAndTheirList)
{
    RandomizerMidiModule module (&context, nullptr);
    module.setParameter (3, 1.0f, true);   // entry 0 pitch
    module.setParameter (17, 0.0f, false); // entry 7 pitch
    module.setParameter (5, 0.75f, false); // entry 1 pitch: int(36.5) - 24
    module.setParameter (18, 0.5f, true);  // entry 7 probability
    EXPECT_EQ (module.entries[0].pitch, 12);
    EXPECT_EQ (module.entries[7].pitch, -24);
    EXPECT_EQ (module.entries[1].pitch, 12);
    // Setting entry 7 to 0.5 scales entries 0 and 1 from 0.5 each down to 0.25.
    EXPECT_EQ (probabilitiesOf (module), (Probabilities { 0.25, 0.25, 0, 0, 0, 0, 0, 0.5 }));
    module.setParameter (4, 0.0f, true);   // entry 0 probability
    // Entry 0 going to 0 leaves 0.25 + 0.5 = 0.75, which is scaled up to 1: 0.25 / 0.75 = 1/3 and
    // 0.5 / 0.75 = 2/3.
    const Probabilities scaled { 0, 1.0 / 3.0, 0, 0, 0, 0, 0, 2.0 / 3.0 };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR (module.entries[i].probability, scaled[i], 1e-12) << i;

    const auto before = module.serialiseModuleData();
    // Index 19 lies past the last listed parameter, 18. Together with the refused NaN, these calls
    // leave the block unchanged.
    module.setParameter (19, 1.0f, true);
    module.setParameter (4, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ (module.serialiseModuleData(), before);

    module.setStepEnabled (3, true);
    // Entry index 8 is out of range and is ignored.
    module.setStepEnabled (8, true);
    EXPECT_TRUE (module.entries[3].on);

    const auto names = module.getParameterNames (true);
    // There are three general names (0..2), then a pitch and a probability name for each of the
    // eight entries (3..18).
    ASSERT_EQ (names.size(), 19u);
    EXPECT_EQ (names[0], std::make_pair (0, juce::String ("Note length")));
    EXPECT_EQ (names[2], std::make_pair (2, juce::String ("Sequence speed")));
    EXPECT_EQ (names[3], std::make_pair (3, juce::String ("Step 1 pitch")));
    EXPECT_EQ (names[4], std::make_pair (4, juce::String ("Step 1 probability")));
    EXPECT_EQ (names.back(), std::make_pair (18, juce::String ("Step 8 probability")));

    auto progression = module.getProgression();
    progression.type = progressionNoteTriggered;
    module.setProgression (progression, true);
    module.setSequencerMode (MODIFY, true);
    // With note-triggered progression in MODIFY mode, three of the 19 names drop out.
    EXPECT_EQ (module.getParameterNames (true).size(), 16u);
}

TEST_F (RandomizerTest, AModuleUpdateMovesALoopersPitch)
{
    velmarin::test::ClockedModulatorHost chain;
    auto& host = chain.host;

    // Entry 1 (pitch 7) holds the whole chance; the lanes start on entry 0 (pitch 0).
    RandomizerMidiModule source (nullptr, nullptr);
    // From the defaults, entry 1 rising to 1 scales entry 0 down to 0, so every draw picks entry
    // 1.
    source.setProbability (1, 1.0);
    source.entries[1].pitch = 7;
    ASSERT_TRUE (chain.applyFirstModule (5, source));
    // Before playback, lane 4 still holds its initial choice, entry 0, whose pitch is 0.
    EXPECT_EQ (host.getLooperPitchOffset (4), 0);

    host.startPlayback();
    // Once playback advances, lane 4 draws again, and entry 1 is the only entry it can land on.
    host.advanceSegment (24000);
    EXPECT_EQ (host.getLooperPitchOffset (4), 7);
}
} // namespace
