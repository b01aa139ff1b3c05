/*
 * Tests for the Turing machine module: its stage values, the pitches they map to, the lanes that
 * walk the loop, and the morphs that renew unlocked stages after a set number of passes. Every
 * random draw goes through the shared sequencerRandom(). The tests seed it just before the call
 * under test and replay the same seed on a local juce::Random, so they can check which values were
 * drawn and how many draws were made. Other tests cover the parameter mapping, the semitone/degree
 * conversion in MODIFY mode, the settings and position loaders of the 664-byte block, cloning,
 * change notifications, and a host that turns lane pitches into looper offsets.
 */
#include "sequencer/ModuleFactory.h"
#include "sequencer/SequencerRandom.h"
#include "sequencer/TuringMachineMidiModule.h"

#include "tests/sequencer/ClockedModulatorHost.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
using velmarin::test::ModuleBlockBytes;

// The int32 extremes drive the overflow cases: a range from int32Min to int32Max is 4294967295
// wide, which an int32 cannot hold.
constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();

// Byte offsets of the 664-byte block.
constexpr size_t stageOffset (int stage) { return (size_t) stage * 32; }
// Block layout: sixteen 32-byte stage records fill bytes 0..511 (a double value at +0, the on byte
// at +8, the locked byte at +9, and doubles at +16 and +24); the int32 sequence length follows at
// 512.
constexpr size_t lengthOffset = 512;
// Seven int32 start offsets, one per lane, fill 516..543, so the positions start exactly where
// they end.
constexpr size_t startOffsetsOffset = 516;
// Seven int32 lane positions fill 544..571; unusualBlock() writes nothing from 572 to 575.
constexpr size_t positionsOffset = 544;
constexpr size_t rangeBottomOffset = 576;
constexpr size_t rangeTopOffset = 580;
constexpr size_t changesOffset = 584;
constexpr size_t frequencyOffset = 588;
// The pass counter is the last field written here, ending at byte 596; the rest up to 664 stays
// zero in every block built below.
constexpr size_t passesOffset = 592;

// The widest semitone range in degrees: 7 x floor(s / 12) + the degree of s mod 12.
constexpr std::int32_t semitonesToDegreesOfInt32Min = -1252698795; // floor = -178956971, s mod 12 = 4
// Here 2147483647 = 178956970 x 12 + 7, and semitone 7 is degree 4, so the result is 7 x 178956970
// + 4 = 1252698794.
constexpr std::int32_t semitonesToDegreesOfInt32Max = 1252698794;  // floor = 178956970, s mod 12 = 7

// A block with every field set away from the defaults.
ModuleBlockBytes unusualBlock()
{
    // Stage i gets value 0.0625i - 0.25, which runs from -0.25 to 0.6875. It is on unless i is a
    // multiple of 3, locked only for stages 2, 7 and 12, and has gate multiplier 0.5 + 0.125i.
    ModuleBlockBytes block (664);
    for (int i = 0; i < 16; ++i)
    {
        block.float64At (stageOffset (i), 0.0625 * i - 0.25)
            .byteAt (stageOffset (i) + 8, i % 3 != 0 ? 1 : 0)
            .byteAt (stageOffset (i) + 9, i % 5 == 2 ? 1 : 0)
            .float64At (stageOffset (i) + 16, 0.5 + 0.125 * i)
            .float64At (stageOffset (i) + 24, 1.5 - 0.0625 * i);
    }
    // Length 12: the lane offsets and positions below are chosen against it, and lane 2's offset
    // 11 is the loop's last stage.
    block.int32At (lengthOffset, 12);
    const std::int32_t offsets[] = { 0, 3, 11, 5, 1, 0, 7 };
    const std::int32_t positions[] = { 4, 11, 0, 9, 2, 6, 10 };
    for (size_t lane = 0; lane < 7; ++lane)
    {
        block.int32At (startOffsetsOffset + 4 * lane, offsets[lane]);
        block.int32At (positionsOffset + 4 * lane, positions[lane]);
    }
    // A range of -5..19 differs from the default -12..12 at both ends, and 3 changes differs from
    // the default 1.
    block.int32At (rangeBottomOffset, -5).int32At (rangeTopOffset, 19).int32At (changesOffset, 3);
    // A pass counter of 4 lets the tests tell whether a loader took the counter or left it.
    block.int32At (frequencyOffset, 6).int32At (passesOffset, 4);
    return block;
}

// The values are copied out as plain doubles so that a state before and after a call can be
// compared whole, or against replayMorph().
std::vector<double> stageValues (const TuringMachineMidiModule& module)
{
    std::vector<double> values;
    for (const auto& stage : module.stages)
        values.push_back (stage.value);
    return values;
}

// Replays one morph by the rule: the unlocked stages among the first length ones are the
// candidates; per change a candidate index, then its value; the picked candidate swaps with the
// last and leaves.
std::vector<double> replayMorph (std::vector<double> values, const std::set<int>& locked, int length, int changes, juce::Random& replay)
{
    // Candidates are collected in ascending stage order; locks on stages at or past the length are
    // never looked at.
    std::vector<int> candidates;
    for (int stage = 0; stage < length; ++stage)
        if (locked.count (stage) == 0)
            candidates.push_back (stage);

    // The loop stops when the candidates run out, so the number of draws is min(changes,
    // candidates) pairs, and a zero or negative count draws nothing.
    for (int change = 0; change < changes && ! candidates.empty(); ++change)
    {
        // The index draw comes before the value draw; swapping the two would pair each drawn value
        // with a different stage than the module picks.
        const auto picked = (size_t) replay.nextInt ((int) candidates.size());
        values[(size_t) candidates[picked]] = replay.nextDouble();
        // Removing by swapping with the last candidate reorders the rest: with candidates
        // {0,1,2,3}, picking index 1 leaves {0,3,2}, so the next index 1 means stage 3. The module
        // has to remove candidates the same way for the values to match.
        std::swap (candidates[picked], candidates.back());
        candidates.pop_back();
    }
    return values;
}

// Each test builds its modules on one fixture context; the constructor's random stage values are
// overwritten where known values matter.
class TuringMachineTest : public testing::Test
{
protected:
    // A module whose stage values are known: 0, 1/16, 2/16, ...
    std::unique_ptr<TuringMachineMidiModule> makeModule()
    {
        auto module = std::make_unique<TuringMachineMidiModule> (&context, nullptr);
        // Values i/16 (0, 0.0625, ... 0.9375) make every stage distinct, so any morph of the first
        // eight stages shows up as a change.
        for (int i = 0; i < 16; ++i)
            module->stages[(size_t) i].value = i / 16.0;
        return module;
    }

    SequencerContext context;
};

TEST_F (TuringMachineTest, ConstructionDrawsTheIdThenSixteenStageValuesAndSetsTheDefaults)
{
    // Seeding right before the constructor means every draw checked below is one the constructor
    // made.
    sequencerRandom().setSeed (4711);
    TuringMachineMidiModule module (&context, nullptr);

    juce::Random replay (4711);
    // The module id is the first draw, from nextInt(10000); the sixteen stage values follow in
    // stage order.
    EXPECT_EQ (module.moduleId, replay.nextInt (10000));
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (module.stages[(size_t) i].value, replay.nextDouble()) << i;
        EXPECT_TRUE (module.stages[(size_t) i].on);
        EXPECT_FALSE (module.stages[(size_t) i].locked);
    }
    // The shared generator's next draw must equal the replay's, which shows the constructor made
    // exactly 17 draws and no more.
    EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30)) << "no further draws";

    EXPECT_EQ (module.getSequenceLength(), 8);
    EXPECT_EQ (module.rangeBottom, -12);
    EXPECT_EQ (module.rangeTop, 12);
    EXPECT_EQ (module.numberOfChanges, 1);
    EXPECT_EQ (module.frequencyOfChanges, 1);
    EXPECT_EQ (module.passesSinceMorph, 0);
    EXPECT_EQ (module.getProgression().type, progressionClocked);
    EXPECT_EQ (module.serialiseModuleData().getSize(), 664u);
    EXPECT_EQ (module.getModuleXml().getNumChildElements(), 16);
    EXPECT_EQ (module.getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY, ADDING }));
}

TEST_F (TuringMachineTest, StagePitchScalesTheValueIntoTheRangeAndRoundsHalvesToEven)
{
    struct Case { std::int32_t bottom; std::int32_t top; double value; std::int32_t expected; };
    // Pitch is bottom + value x (top - bottom), rounded half to even. For example, -12 + 0.02 x 24
    // = -11.52 gives -12, 0 + 0.5 x 3 = 1.5 gives 2, 0.5 x 5 = 2.5 gives 2, and in the widest
    // range int32Min + 0.5 x 4294967295 = -0.5 gives 0.
    const Case cases[] = {
        { -12, 12, 0.5, 0 },   { -12, 12, 0.25, -6 }, { -12, 12, 0.02, -12 }, // -11.52 rounds to -12
        { -12, 12, 1.0, 12 },  { -12, 12, 0.0, -12 }, { -12, 12, 1.5, 24 },   // outside 0..1: outside the range
        { -12, 12, -0.5, -24 }, { 0, 3, 0.5, 2 },     { 0, 5, 0.5, 2 },        // 1.5 and 2.5 to even
        { -3, 0, 0.5, -2 },    { -1, 0, 0.5, 0 },     { 0, 0, 0.7, 0 },        // -1.5, -0.5 to even; no width
        { int32Min, int32Max, 1.0, int32Max },        // top - bottom overflows int32
        { int32Min, int32Max, 0.0, int32Min },
        { int32Min, int32Max, 0.5, 0 },               // -0.5 to even
        { -12, 12, 1e300, int32Max },                 // saturates
        { -12, 12, -1e300, int32Min },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bottom << ".." << c.top << " value " << c.value);
        auto module = makeModule();
        module->rangeBottom = c.bottom;
        module->rangeTop = c.top;
        module->stages[3].value = c.value;
        EXPECT_EQ (module->stagePitch (3), c.expected);
        // Lane 5 is pointed at stage 3, so the lane value must report the same pitch as a double.
        module->positions[5] = 3;
        EXPECT_EQ (module->getLaneValue (5), (double) c.expected);
    }

    // Outside 0..15 a stage reads as value 0: the bottom of the range.
    auto module = makeModule();
    // Stage indices outside 0..15 read as value 0, which is the bottom of the default range, -12.
    EXPECT_EQ (module->stagePitch (16), -12);
    EXPECT_EQ (module->stagePitch (-1), -12);
    // Lanes run from 0 to 6, so 7 and -1 are not lanes and yield 0.0, not the range bottom.
    EXPECT_EQ (module->getLaneValue (7), 0.0);
    EXPECT_EQ (module->getLaneValue (-1), 0.0);
    module->stages[0].value = 0.75;
    // The first step reads stage 0: -12 + 0.75 x 24 = 6.
    EXPECT_EQ (module->getFirstStepPitch(), 6);
}

TEST_F (TuringMachineTest, LanesWalkTheLoopAndLaneZeroCountsAPassAtEachWrap)
{
    auto module = makeModule();
    // With the frequency at 1000 the counted passes never reach a morph, so the stage values stay
    // put while lanes move.
    module->frequencyOfChanges = 1000; // no morph in the way
    module->rangeBottom = 0;
    // With values i/16 and range 0..16, stage i plays exactly pitch i, so the lane value is the
    // stage index.
    module->rangeTop = 16; // stage i plays pitch i

    for (int advance = 0; advance < 20; ++advance)
    {
        // The default length is 8, so lane 4 reads 0..7 and then wraps: advance 9 reads 1.
        EXPECT_EQ (module->getLaneValue (4), advance % 8) << advance;
        module->advanceLane (4);
    }
    EXPECT_EQ (module->passesSinceMorph, 0) << "only lane 0 counts passes";

    for (int advance = 1; advance <= 24; ++advance)
    {
        module->advanceLane (0);
        // Lane 0 counts a pass each time it wraps back to stage 0, so after 8, 16 and 24 advances
        // the counter is 1, 2 and 3.
        EXPECT_EQ (module->passesSinceMorph, advance / 8) << advance;
    }

    // A stray position starts the loop again, which is a pass too.
    module->positions[0] = 40;
    module->advanceLane (0);
    EXPECT_EQ (module->positions[0], 0);
    EXPECT_EQ (module->passesSinceMorph, 4);

    module->startOffsets = { 1, 2, 3, 4, 5, 6, 7 };
    // A reset moves every lane to its start offset and counts as a pass as well, so the counter
    // goes from 4 to 5.
    module->resetPositions();
    EXPECT_EQ (module->positions, module->startOffsets);
    EXPECT_EQ (module->passesSinceMorph, 5);

    module->positions[6] = 7;
    // Shortening the loop to 4 pulls both lane 6's position 7 and its start offset 7 onto stage 3,
    // the new last stage.
    module->setSequenceLength (4);
    EXPECT_EQ (module->positions[6], 3);
    EXPECT_EQ (module->startOffsets[6], 3);
    // Lengths outside 1..16 are refused: neither 0 nor 17 changes the length of 4.
    module->setSequenceLength (0);
    module->setSequenceLength (17);
    EXPECT_EQ (module->getSequenceLength(), 4);
}

TEST_F (TuringMachineTest, MorphsFollowTheFrequencyOfChanges)
{
    // With as many changes as stages every morph renews all eight played stages.
    auto module = makeModule();
    // Eight changes against a length of 8 with no locks renews every played stage, so any morph is
    // sure to show.
    module->numberOfChanges = 8;
    // Frequency 2: a morph falls on every second pass and then sets the counter back to 0.
    module->frequencyOfChanges = 2;

    // Only the first eight stages are compared, because those are the only ones a morph may change
    // at length 8.
    const auto morphedSince = [&module] (const std::vector<double>& before)
    {
        const auto now = stageValues (*module);
        return ! std::equal (now.begin(), now.begin() + 8, before.begin());
    };

    struct Step { const char* action; bool morphs; std::int32_t passesAfter; };
    // A wrap and a reset each count one pass, so the second one morphs. Moving lanes 1..6 counts
    // nothing and leaves the counter at 0.
    const Step steps[] = {
        { "wrap", false, 1 }, { "wrap", true, 0 }, { "reset", false, 1 }, { "reset", true, 0 },
        { "wrap", false, 1 }, { "reset", true, 0 }, { "other lanes", false, 0 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.action);
        const auto before = stageValues (*module);
        if (juce::String (step.action) == "wrap")
            for (int i = 0; i < 8; ++i)
                module->advanceLane (0);
        else if (juce::String (step.action) == "reset")
            module->resetPositions();
        else
            for (int i = 0; i < 16; ++i)
                for (int lane = 1; lane < 7; ++lane)
                    module->advanceLane (lane);

        EXPECT_EQ (morphedSince (before), step.morphs);
        EXPECT_EQ (module->passesSinceMorph, step.passesAfter);
        // Stages 8..15 lie past the length and must keep their values through every step.
        EXPECT_TRUE (std::equal (module->stages.begin() + 8, module->stages.end(), before.begin() + 8,
                                 [] (const auto& stage, double value) { return stage.value == value; }))
            << "stages past the length never change";
    }
}

TEST_F (TuringMachineTest, MorphChangesRandomUnlockedStagesInTheReplayedOrder)
{
    struct Case { int length; std::set<int> locked; int changes; int expectedChanged; };
    // Expected counts: five changes with only three unlocked stages change three; all locked
    // changes none; length 16 with one lock changes 15; length 1 changes at most its one stage.
    const Case cases[] = {
        { 8, {}, 1, 1 },
        { 8, { 1, 4, 5 }, 3, 3 },
        { 8, { 0, 1, 2, 3, 4 }, 5, 3 },       // more changes than unlocked stages
        { 8, { 0, 1, 2, 3, 4, 5, 6, 7 }, 3, 0 }, // all locked
        { 8, {}, 0, 0 },
        { 8, {}, -4, 0 },                     // a negative count from a block
        { 16, { 15 }, 16, 15 },
        { 1, {}, 4, 1 },
        { 3, { 3, 4 }, 2, 2 },                // locks past the length do not matter
    };

    // Each case seeds with its own value (78, 79, ...) so that the cases do not share a draw
    // sequence.
    auto seed = 77;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << " changes " << c.changes);
        auto module = makeModule();
        module->setSequenceLength (c.length);
        module->numberOfChanges = c.changes;
        for (const auto stage : c.locked)
            module->stages[(size_t) stage].locked = true;
        const auto before = stageValues (*module);

        // Seeding just before morphStages() ties every following draw to the morph alone.
        sequencerRandom().setSeed (++seed);
        module->morphStages();

        juce::Random replay (seed);
        EXPECT_EQ (stageValues (*module), replayMorph (before, c.locked, c.length, c.changes, replay));
        // Equal next draws show that the morph used exactly as many draws as the replayed rule, no
        // extra and no fewer.
        EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30)) << "as many draws as the rule makes";

        int changed = 0;
        for (int stage = 0; stage < 16; ++stage)
        {
            if (module->stages[(size_t) stage].value == before[(size_t) stage])
                continue;
            ++changed;
            EXPECT_EQ (c.locked.count (stage), 0u) << "locked stage " << stage;
            EXPECT_LT (stage, c.length);
        }
        EXPECT_EQ (changed, c.expectedChanged);
    }
}

TEST_F (TuringMachineTest, SetRangeKeepsLockedPitchesAndStretchesTheOthers)
{
    struct Case { double lockedValue; std::int32_t bottom; std::int32_t top; double expectedLocked; };
    // Locked stages keep their pitch, and their value is worked out again as (pitch - bottom) /
    // (top - bottom), clamped to 0..1. For example, pitch 12 in -12..24 gives 24 / 36 = 2/3; pitch
    // -6 in 0..12 gives -0.5, clamped to 0; pitch 24 in -12..48 gives 36 / 60 = 0.6.
    const Case cases[] = {
        { 1.0, -12, 24, 2.0 / 3.0 }, // pitch 12 stays 12
        { 0.5, 0, 12, 0.0 },         // pitch 0 at the new bottom
        { 0.25, 0, 12, 0.0 },        // pitch -6 lies below: clamped
        { 0.75, -6, 6, 1.0 },        // pitch 6 at the new top
        { 0.5, -24, 24, 0.5 },
        { 1.5, -12, 48, 0.6 },       // pitch 24 of a stage set outside the range, now inside
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lockedValue << " into " << c.bottom << ".." << c.top);
        auto module = makeModule();
        module->stages[2].locked = true;
        module->stages[2].value = c.lockedValue;
        module->stages[3].value = 1.0;
        module->setRange (c.bottom, c.top);
        EXPECT_EQ (module->rangeBottom, c.bottom);
        EXPECT_EQ (module->rangeTop, c.top);
        EXPECT_NEAR (module->stages[2].value, c.expectedLocked, 1e-12);
        // Unlocked values are not touched, so a stage at value 1.0 always plays the new top.
        EXPECT_EQ (module->stages[3].value, 1.0) << "unlocked values stay and so scale with the range";
        EXPECT_EQ (module->stagePitch (3), c.top);
    }

    // A top below the bottom is refused.
    auto module = makeModule();
    // A top below the bottom leaves both ends of the range as they were.
    module->setRange (5, 4);
    EXPECT_EQ (module->rangeBottom, -12);
    EXPECT_EQ (module->rangeTop, 12);

    // Through the parameters: top 0..12, bottom -12..0 (rangeFlag), or 0..24 and -24..0.
    module->setParameter (4, 1.0f, false);
    EXPECT_EQ (module->rangeTop, 24);
    // Bottom, parameter 5: with the flag it spans -12..0, so x = 0.5 gives -6; without it, -24..0,
    // so x = 0 gives -24.
    module->setParameter (5, 0.5f, true);
    EXPECT_EQ (module->rangeBottom, -6);
    module->setParameter (5, 0.0f, false);
    EXPECT_EQ (module->rangeBottom, -24);
}

TEST_F (TuringMachineTest, AZeroWidthRangeStoresFiniteValues)
{
    auto module = makeModule();
    module->stages[1].locked = true;
    module->stages[1].value = 0.75; // pitch 6

    // Top 0 at x = 0, bottom 0 at x = 1: the range 0..0.
    module->setParameter (4, 0.0f, true);
    module->setParameter (5, 1.0f, true);
    ASSERT_EQ (module->rangeBottom, 0);
    ASSERT_EQ (module->rangeTop, 0);
    // Parameter 12 is stage 4's pitch (index 8 + stage). It locks stage 4, yet in a zero-width
    // range every pitch is 0 and no division by the width may produce a non-finite value.
    module->setParameter (12, 1.0f, true); // locks stage 4 at pitch 12

    for (int i = 0; i < 16; ++i)
    {
        EXPECT_TRUE (std::isfinite (module->stages[(size_t) i].value)) << i;
        EXPECT_EQ (module->stagePitch (i), 0) << i;
    }
    EXPECT_TRUE (module->stages[4].locked);

    // Opening the range again: locked stages keep the pitch they had in it, 0.
    module->setRange (-12, 12);
    EXPECT_DOUBLE_EQ (module->stages[1].value, 0.5);
    EXPECT_DOUBLE_EQ (module->stages[4].value, 0.5);
    EXPECT_EQ (module->stagePitch (1), 0);
}

TEST_F (TuringMachineTest, StagePitchParametersLockTheStageAndNotify)
{
    struct Case { int index; float x; bool rangeFlag; int stage; double value; double laneValue; };
    // Parameters 8..23 set stages 0..15. With the flag, x maps to -12..12; without it, to -24..24.
    // The value follows from the pitch: (24 + 12) / 24 = 1.5, and (-24 + 12) / 24 = -0.5.
    const Case cases[] = {
        { 8, 1.0f, true, 0, 1.0, 12.0 },
        { 8, 1.0f, false, 0, 1.5, 24.0 },  // outside the range, not clamped
        { 23, 0.0f, true, 15, 0.0, -12.0 },
        { 10, 0.25f, true, 2, 0.25, -6.0 },
        { 9, 0.0f, false, 1, -0.5, -24.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "index " << c.index << " x " << c.x << " flag " << c.rangeFlag);
        std::vector<juce::String> reasons;
        TuringMachineMidiModule module (&context, [&reasons] (const juce::String&, const juce::String& reason) { reasons.push_back (reason); });
        // Length 16 puts every stage the cases touch inside the loop.
        module.setSequenceLength (16);
        module.setParameter (c.index, c.x, c.rangeFlag);
        EXPECT_DOUBLE_EQ (module.stages[(size_t) c.stage].value, c.value);
        EXPECT_TRUE (module.stages[(size_t) c.stage].locked);
        module.positions[2] = c.stage;
        EXPECT_EQ (module.getLaneValue (2), c.laneValue);
        // Exactly one notification is sent, naming the stage one-based.
        EXPECT_EQ (reasons, std::vector<juce::String> { "Morph stage #" + juce::String (c.stage + 1) + " locked" });
    }
}

TEST_F (TuringMachineTest, OtherParametersAndTheirList)
{
    struct Case { int index; float x; std::int32_t TuringMachineMidiModule::*field; std::int32_t expected; };
    // Changes: 0.5 against length 8 gives 4 and 1.0 gives 8. Frequency ends at 1 for x = 0 and at
    // 8 for x = 1. Length is 1 + 15x rounded half to even: 0.5 gives 8.5, which becomes 8, and 0.1
    // gives 2.5, which becomes 2.
    const Case cases[] = {
        { 6, 0.5f, &TuringMachineMidiModule::numberOfChanges, 4 },       // length 8: int(4.5)
        { 6, 1.0f, &TuringMachineMidiModule::numberOfChanges, 8 },
        { 6, 0.0f, &TuringMachineMidiModule::numberOfChanges, 0 },
        { 7, 0.0f, &TuringMachineMidiModule::frequencyOfChanges, 1 },
        { 7, 1.0f, &TuringMachineMidiModule::frequencyOfChanges, 8 },
        { 7, 0.5f, &TuringMachineMidiModule::frequencyOfChanges, 5 },    // int(4.0) + 1
        { 24, 0.5f, &TuringMachineMidiModule::sequenceLength, 8 },       // 8.5 to even
        { 24, 0.1f, &TuringMachineMidiModule::sequenceLength, 2 },       // 2.5 to even
        { 24, 1.0f, &TuringMachineMidiModule::sequenceLength, 16 },
        { 24, 0.0f, &TuringMachineMidiModule::sequenceLength, 1 },
    };
    for (const auto& c : cases)
    {
        auto module = makeModule();
        module->setParameter (c.index, c.x, true);
        EXPECT_EQ ((*module).*c.field, c.expected) << c.index << " " << c.x;
    }

    auto module = makeModule();
    // Parameters 1 and 3 feed the gate and adding settings; parameter 2 at 1.0 gives progression
    // division 21.
    module->setParameter (1, 0.3f, true);
    module->setParameter (3, 0.6f, true);
    EXPECT_FLOAT_EQ ((float) module->getGateSettings().generateModeVelocity, 0.3f);
    EXPECT_FLOAT_EQ ((float) module->getAddingSettings().addingModeProbability, 0.6f);
    module->setParameter (2, 1.0f, true);
    EXPECT_EQ (module->getProgression().division, 21);

    // Indices outside the list and non-finite x must leave every serialised byte unchanged.
    const auto before = module->serialiseModuleData();
    module->setParameter (25, 1.0f, true);
    module->setParameter (-1, 1.0f, true);
    module->setParameter (8, std::numeric_limits<float>::quiet_NaN(), true);
    module->setParameter (6, std::numeric_limits<float>::infinity(), true);
    EXPECT_EQ (module->serialiseModuleData(), before);

    const auto indices = [&module] (bool includeModeSettings)
    {
        std::vector<int> result;
        for (const auto& [index, name] : module->getParameterNames (includeModeSettings))
            result.push_back (index);
        return result;
    };
    // After the mode-specific head the order is always the same: length (24), range top and
    // bottom, changes and frequency, then the sixteen stage pitches.
    const auto withTail = [] (std::vector<int> head)
    {
        for (const auto index : { 24, 4, 5, 6, 7 })
            head.push_back (index);
        for (int i = 8; i <= 23; ++i)
            head.push_back (i);
        return head;
    };
    // In the starting mode, parameters 0 and 1 are mode settings, shown only when those are asked
    // for; ADDING shows 3 instead.
    EXPECT_EQ (indices (true), withTail ({ 0, 1, 2 }));
    EXPECT_EQ (indices (false), withTail ({ 2 }));
    module->setSequencerMode (ADDING, true);
    EXPECT_EQ (indices (true), withTail ({ 2, 3 }));

    const auto names = module->getParameterNames (false);
    const std::vector<juce::String> expectedNames { "Sequence speed", "Sequence length", "Range top", "Range bottom",
                                                    "Number of changes", "Frequency of changes", "Step 1 pitch" };
    for (size_t i = 0; i < expectedNames.size(); ++i)
        EXPECT_EQ (names[i].second, expectedNames[i]);
    EXPECT_EQ (names.back(), std::make_pair (23, juce::String ("Step 16 pitch")));
}

TEST_F (TuringMachineTest, RangeTurnsIntoScaleDegreesWhileModifyingByDegrees)
{
    struct Case { std::int32_t bottom; std::int32_t top; std::int32_t degreeBottom; std::int32_t degreeTop; };
    // The range converts to degrees: -5 is floor -1 with remainder 7, which gives 7 x -1 + 4 = -3;
    // -1 is remainder 11, which gives -7 + 6 = -1.
    const Case cases[] = {
        { -12, 12, -7, 7 }, { 0, 24, 0, 14 }, { -24, 0, -14, 0 }, { -1, 2, -1, 1 }, { -5, 7, -3, 4 }, { 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bottom << ".." << c.top);
        auto module = makeModule();
        module->setRange (c.bottom, c.top);

        // Transpose type 1 (degrees) is the default: entering MODIFY converts, leaving converts back.
        module->setSequencerMode (MODIFY, true);
        EXPECT_EQ (module->rangeBottom, c.degreeBottom);
        EXPECT_EQ (module->rangeTop, c.degreeTop);
        module->setSequencerMode (GENERATE, true);
        EXPECT_EQ (module->rangeBottom, c.bottom);
        EXPECT_EQ (module->rangeTop, c.top);

        // In MODIFY, the transpose type switches the range's unit.
        module->setTransposeType (0, true);
        module->setSequencerMode (MODIFY, true);
        EXPECT_EQ (module->rangeTop, c.top);
        module->setTransposeType (1, true);
        EXPECT_EQ (module->rangeBottom, c.degreeBottom);
        EXPECT_EQ (module->rangeTop, c.degreeTop);
        // Setting the type already in use must not convert a second time.
        module->setTransposeType (1, true);
        EXPECT_EQ (module->rangeTop, c.degreeTop) << "no change, no conversion";
        module->setTransposeType (0, true);
        EXPECT_EQ (module->rangeBottom, c.bottom);
        EXPECT_EQ (module->rangeTop, c.top);
    }

    // Outside MODIFY the transpose type converts nothing; ADDING is not MODIFY.
    auto module = makeModule();
    module->setTransposeType (0, true);
    module->setTransposeType (1, true);
    module->setSequencerMode (ADDING, true);
    EXPECT_EQ (module->rangeTop, 12);

    // Ranges received in a block convert without overflow: the widest semitone range into degrees
    // and back exactly, the widest degree range into semitones saturated.
    const auto widest = ModuleBlockBytes (664).int32At (lengthOffset, 8).int32At (rangeBottomOffset, int32Min).int32At (rangeTopOffset, int32Max);
    // Loaded while in MODIFY, the extreme range is read as degrees. Its conversion to semitones
    // saturates at the int32 ends, and converting back gives the constants above; read as
    // semitones, it comes back exactly.
    for (const auto startInDegrees : { false, true })
    {
        SCOPED_TRACE (startInDegrees);
        auto wide = makeModule();
        if (startInDegrees)
            wide->setSequencerMode (MODIFY, true);
        wide->loadModuleData (widest.get());
        wide->setSequencerMode (startInDegrees ? GENERATE : MODIFY, true);
        // The converted ends must stay in order, which an overflow in the conversion could break.
        EXPECT_LE (wide->rangeBottom, wide->rangeTop);
        wide->setSequencerMode (startInDegrees ? MODIFY : GENERATE, true);
        EXPECT_EQ (wide->rangeBottom, startInDegrees ? semitonesToDegreesOfInt32Min : int32Min);
        EXPECT_EQ (wide->rangeTop, startInDegrees ? semitonesToDegreesOfInt32Max : int32Max);
    }
}

TEST_F (TuringMachineTest, NonFiniteStageValuesFromABlockBecomeZero)
{
    const double received[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e300, 1.5, -0.25 };
    // Only non-finite values become 0; finite values outside 0..1, even 1e300, are kept.
    const double kept[] = { 0.0, 0.0, 0.0, 1e300, 1.5, -0.25 };

    auto block = unusualBlock();
    // The default range is restored so that the looper pitches below are judged against -12..12.
    block.int32At (rangeBottomOffset, -12).int32At (rangeTopOffset, 12);
    // Stages 0..5 are unlocked in the block so that the position loader, which keeps locked
    // values, also takes them.
    for (int i = 0; i < 6; ++i)
        block.float64At (stageOffset (i), received[i]).byteAt (stageOffset (i) + 9, 0);

    for (const auto loader : { "settings", "position" })
    {
        SCOPED_TRACE (loader);
        auto module = makeModule();
        if (juce::String (loader) == "settings")
            module->loadModuleData (block.get());
        else
            module->loadSequencePosition (block.get());

        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (module->stages[(size_t) i].value, kept[i]) << i;
    }

    // Huge but finite values saturate in the pitch and reach the loopers as the range's end.
    ModulatorHost host;
    host.applyModulatorUpdate (0, 0, 4, ModulatorProgression::defaultProgression(), block.get());
    auto* module = dynamic_cast<TuringMachineMidiModule*> (host.getFirstModule());
    ASSERT_NE (module, nullptr);
    // Lanes 0..5 point at stages 0..5; lane 6 points at stage 0.
    module->positions = { 0, 1, 2, 3, 4, 5, 0 };
    const int expected[] = { -12, -12, -12, 12, 12, -12 }; // 0 -> -12; 1e300 saturates, clamped to 12; 1.5 -> 24 -> 12; -0.25 -> -18 -> -12
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ (host.getLooperPitchOffset (lane), expected[lane]) << lane;
    velmarin::test::pumpMessages (300);
}

TEST_F (TuringMachineTest, SettingsLoaderTakesItsFieldsOnly)
{
    auto module = makeModule();
    // These positions and offsets differ from the block's so that the loader's shift of each lane
    // can be seen.
    module->positions = { 7, 3, 1, 0, 0, 0, 0 };
    module->startOffsets = { 0, 1, 0, 0, 0, 0, 0 };
    module->passesSinceMorph = 0;
    const auto block = unusualBlock();
    module->loadModuleData (block.get());

    for (int i = 0; i < 16; ++i)
    {
        const auto& stage = module->stages[(size_t) i];
        EXPECT_EQ (stage.value, 0.0625 * i - 0.25) << i;
        EXPECT_EQ (stage.on, i % 3 != 0) << i;
        EXPECT_EQ (stage.locked, i % 5 == 2) << i;
        EXPECT_EQ (stage.gateMultiplier, 0.5 + 0.125 * i) << i;
    }
    EXPECT_EQ (module->getSequenceLength(), 12);
    // Each lane keeps its distance from its start: lane 0 7 + 0, lane 1 3 + 2, lane 2 1 + 11 leaves
    // the loop (0), lane 3 0 + 5, lane 4 0 + 1, lane 6 0 + 7.
    EXPECT_EQ (module->startOffsets, (LanePositions { 0, 3, 11, 5, 1, 0, 7 }));
    EXPECT_EQ (module->positions, (LanePositions { 7, 5, 0, 5, 1, 0, 7 }));
    EXPECT_EQ (module->rangeBottom, -5);
    EXPECT_EQ (module->rangeTop, 19);
    EXPECT_EQ (module->numberOfChanges, 3);
    EXPECT_EQ (module->frequencyOfChanges, 6);
    // The block holds a counter of 4, but the settings loader leaves the counter alone.
    EXPECT_EQ (module->passesSinceMorph, 0) << "the pass counter is part of the position";

    // A range whose top lies below its bottom is not taken; the rest of the block is.
    auto inverted = unusualBlock();
    // An inverted range is the only field refused; the change count of 9 in the same block is
    // taken.
    inverted.int32At (rangeBottomOffset, 3).int32At (rangeTopOffset, 2).int32At (changesOffset, 9);
    module->loadModuleData (inverted.get());
    EXPECT_EQ (module->rangeBottom, -5);
    EXPECT_EQ (module->rangeTop, 19);
    EXPECT_EQ (module->numberOfChanges, 9);
}

TEST_F (TuringMachineTest, PositionLoaderTakesPositionsUnlockedValuesAndThePassCounter)
{
    auto module = makeModule();
    module->stages[6].locked = true;
    module->stages[6].value = 0.9;
    auto block = unusualBlock();
    // Positions 9, 10 and -1 are judged against the block's length 10: 10 and -1 fall outside and
    // become 0.
    block.int32At (lengthOffset, 10).int32At (positionsOffset, 9).int32At (positionsOffset + 4, 10).int32At (positionsOffset + 8, -1);
    module->loadSequencePosition (block.get());

    // Positions are judged against the block's length, 10.
    EXPECT_EQ (module->positions, (LanePositions { 9, 0, 0, 9, 2, 6, 0 }));
    // Stage 6 is locked in the module and keeps 0.9. Stages 2, 7 and 12 are locked only in the
    // block, so their values are taken.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (module->stages[(size_t) i].value, i == 6 ? 0.9 : 0.0625 * i - 0.25) << i;
    EXPECT_FALSE (module->stages[2].locked) << "flags belong to the settings";
    EXPECT_TRUE (module->stages[0].on);
    EXPECT_EQ (module->passesSinceMorph, 4);
    // Length and range belong to the settings, so the module keeps its 8 and 12.
    EXPECT_EQ (module->getSequenceLength(), 8);
    EXPECT_EQ (module->rangeTop, 12);

    // A counter at the end of the int32 range still counts a pass without overflow.
    block.int32At (passesOffset, int32Max);
    module->loadSequencePosition (block.get());
    module->frequencyOfChanges = 3;
    module->resetPositions();
    EXPECT_EQ (module->passesSinceMorph, 0);
}

TEST_F (TuringMachineTest, BlocksRoundTripAndOtherSizesAreIgnored)
{
    const auto block = unusualBlock();
    TuringMachineMidiModule module (&context, nullptr);
    const auto defaults = module.serialiseModuleData();
    // Blocks of 663, 665, 0 and 448 bytes must leave the module at the defaults serialised above.
    velmarin::test::expectOtherSizesIgnored (module, block, { 663, 665, 0, 448 }, defaults);

    velmarin::test::loadWholeBlock (module, block.get());
    EXPECT_EQ (module.serialiseModuleData(), block.get());

    // Serialise, load into a fresh module, serialise equal; also through the module state, which
    // loads the position first (start offsets kept at 0, which would move the loaded positions).
    TuringMachineMidiModule fresh (&context, nullptr);
    // Settings first, then position, rebuilds the whole block in a fresh module.
    fresh.loadModuleData (module.serialiseModuleData());
    fresh.loadSequencePosition (module.serialiseModuleData());
    EXPECT_EQ (fresh.serialiseModuleData(), block.get());

    auto withoutOffsets = unusualBlock();
    for (size_t lane = 0; lane < 7; ++lane)
        withoutOffsets.int32At (startOffsetsOffset + 4 * lane, 0);
    module.loadModuleData (withoutOffsets.get());
    module.loadSequencePosition (withoutOffsets.get());
    // The state is written as text and read back into a new module, which must give the same
    // block.
    module.writeModuleState();
    TuringMachineMidiModule restored (&context, nullptr);
    restored.loadFromXmlText (module.getStateText());
    EXPECT_EQ (restored.serialiseModuleData(), withoutOffsets.get());
}

TEST_F (TuringMachineTest, CloneMorphsFirstAndStartsTheCopyAtItsStartOffsets)
{
    auto module = makeModule();
    module->frequencyOfChanges = 2;
    module->numberOfChanges = 2;
    module->stages[0].locked = true;
    module->startOffsets = { 1, 1, 2, 2, 3, 3, 4 };
    module->positions = { 5, 5, 5, 5, 5, 5, 5 };
    module->setRange (-7, 9);
    const auto before = stageValues (*module);

    // The seed covers every draw that clone() makes, in both modules.
    sequencerRandom().setSeed (99);
    const auto copy = module->clone();
    auto* turing = dynamic_cast<TuringMachineMidiModule*> (copy.get());
    ASSERT_NE (turing, nullptr);

    // The draws: this module's morph, then the copy's id and its sixteen initial values.
    juce::Random replay (99);
    // The original morphs first: two changes among stages 1..7, with stage 0 locked.
    EXPECT_EQ (stageValues (*module), replayMorph (before, { 0 }, 8, 2, replay));
    EXPECT_EQ (turing->moduleId, replay.nextInt (10000));

    // The copy's own sixteen initial draws are replaced by the original's morphed values.
    EXPECT_EQ (stageValues (*turing), stageValues (*module));
    EXPECT_TRUE (turing->stages[0].locked);
    // The copy starts at the start offsets; that reset counts its one pass.
    EXPECT_EQ (turing->positions, module->startOffsets);
    EXPECT_EQ (turing->passesSinceMorph, 1) << "its reset counted a pass";
    EXPECT_EQ (turing->rangeBottom, -7);
    EXPECT_EQ (turing->rangeTop, 9);
    EXPECT_TRUE (turing->firstTriggerPending);
    EXPECT_TRUE (turing->atStepStart);
    EXPECT_EQ (module->positions[0], 5) << "the original keeps playing where it was";

    // In ADDING mode the current stage is the last branch's.
    module->stages[4].on = false;
    // Entering ADDING builds ten branches, each with a clone of its own.
    module->setSequencerMode (ADDING, true);
    ASSERT_EQ (module->branches.size(), 10u);
    auto& branch = dynamic_cast<TuringMachineMidiModule&> (*module->branches[2].clone);
    branch.positions[0] = 4;
    module->stages[4].gateMultiplier = 0.25;
    // With branch 2 last, the current stage is that branch's lane 0 position, stage 4: multiplier
    // 0.25, and off.
    module->lastBranchIndex = 2;
    EXPECT_EQ (module->getGateMultiplier(), 0.25);
    EXPECT_FALSE (module->isCurrentStepEnabled());
    // A branch index past the ten branches falls back to stage 0's multiplier.
    module->lastBranchIndex = 40;
    EXPECT_EQ (module->getGateMultiplier(), module->stages[0].gateMultiplier);
}

TEST_F (TuringMachineTest, StageSwitchesNotifyAtOnce)
{
    std::vector<juce::String> reasons;
    TuringMachineMidiModule module (&context, [&reasons] (const juce::String&, const juce::String& reason) { reasons.push_back (reason); });

    module.setStepEnabled (2, false);
    // Stage index 16 still sends "#17 on" but changes no stage, as the loop below shows.
    module.setStepEnabled (16, true);
    EXPECT_EQ (reasons, (std::vector<juce::String> { "Morph stage #3 off", "Morph stage #17 on" }));
    for (int stage = 0; stage < 16; ++stage)
        EXPECT_EQ (module.stages[(size_t) stage].on, stage != 2) << stage;

    module.positions[0] = 2;
    EXPECT_FALSE (module.isCurrentStepEnabled());
    // A position past the stages reads as disabled, with velocity multiplier 0.
    module.positions[0] = 30;
    EXPECT_FALSE (module.isCurrentStepEnabled());
    EXPECT_EQ (module.getVelocityMultiplier(), 0.0);
    module.positions[0] = 3;
    EXPECT_TRUE (module.isCurrentStepEnabled());
    EXPECT_EQ (module.getVelocityMultiplier(), 1.0);

    // Every progression type but 0 is accepted; in ADDING only type 2 is.
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (module.isProgressionTypeSupported (type), type != 0) << type;
    module.setSequencerMode (ADDING, true);
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (module.isProgressionTypeSupported (type), type == 2) << type;
}

TEST_F (TuringMachineTest, AModuleUpdateMovesALoopersPitch)
{
    velmarin::test::ClockedModulatorHost chain;
    auto& host = chain.host;

    // Stage i holds pitch 3i - 12 in the default range; nothing morphs while the test runs.
    TuringMachineMidiModule source (nullptr, nullptr);
    for (int i = 0; i < 16; ++i)
        source.stages[(size_t) i].value = i / 8.0;
    // A frequency of 1000 keeps the playing stages from morphing while the host runs.
    source.frequencyOfChanges = 1000;
    ASSERT_TRUE (chain.applyFirstModule (4, source));
    // Before playback lane 2 sits on stage 0, so its looper offset is -12.
    EXPECT_EQ (host.getLooperPitchOffset (2), -12);

    // A quarter bar at 120 bpm and 48 kHz is 24000 samples.
    host.startPlayback();
    host.advanceSegment (23999);
    EXPECT_EQ (host.getLooperPitchOffset (2), -12);
    // The step changes on sample 24000, not one sample before it.
    host.advanceSegment (1);
    EXPECT_EQ (host.getLooperPitchOffset (2), -9);
    host.advanceSegment (24000);
    EXPECT_EQ (host.getLooperPitchOffset (2), -6);
}
} // namespace
