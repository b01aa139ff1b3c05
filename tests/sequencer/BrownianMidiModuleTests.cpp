/*
 * Tests a seven-lane Brownian walker. Each lane holds an integer scale-degree position that
 * advanceLane moves up by stepUp or down by stepDown after one draw from sequencerRandom;
 * getLaneValue turns a position into semitones through whole octaves and a seven-entry degree
 * table. The tests seed sequencerRandom and a separate juce::Random with the same value, so they
 * can show how many draws each step takes. They build 168-byte state blocks by hand with
 * ModuleBlockBytes and check the settings loader and the position loader against them. They also
 * cover saturation at the int32 limits, bound handling under each bound mode, parameter mapping,
 * and a host chain where one step changes a looper's pitch.
 */
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/SequencerRandom.h"

#include "tests/sequencer/ClockedModulatorHost.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using velmarin::test::ModuleBlockBytes;

// Limits that push positions, steps and bounds to the edge of int32, so that saturating arithmetic
// can be seen instead of wrap-around.
constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();

// Byte offsets of the 168-byte block.
constexpr size_t downProbabilityOffset = 0;
// The float64 probability fills bytes 0..7, so the two int32 step sizes follow at 8 and 12.
constexpr size_t stepUpOffset = 8;
constexpr size_t stepDownOffset = 12;
// Seven int32 lane positions span bytes 16..43, which is why the range top starts at 44.
constexpr size_t positionsOffset = 16;
constexpr size_t rangeTopOffset = 44;
constexpr size_t rangeBottomOffset = 48;
// Ten int32 history entries, oldest first, span bytes 52..91 and sit before the step count at 92.
constexpr size_t historyOffset = 52;
constexpr size_t countOffset = 92;
constexpr size_t boundModeOffset = 96;
// Seven one-byte homing flags fill bytes 100..106; these tests never write bytes 107..111, and the
// table begins on the next 8-byte offset.
constexpr size_t homingOffset = 100;
// Seven float64 degree values end at 112 + 7 x 8 = 168, the only block size the loaders accept.
constexpr size_t tableOffset = 112;

using History = std::array<std::int32_t, 10>;

// A block with the default table and every other field away from the defaults.
ModuleBlockBytes unusualBlock()
{
    // Sized to exactly 168 bytes, because both loaders ignore a block of any other size.
    ModuleBlockBytes block (168);
    block.float64At (downProbabilityOffset, 0.25).int32At (stepUpOffset, 2).int32At (stepDownOffset, 3);
    for (size_t lane = 0; lane < 7; ++lane)
    {
        // Lane positions become -5, -3, -1, 1, 3, 5, 7 and the odd lanes are marked homing, so
        // every lane differs from its zeroed default.
        block.int32At (positionsOffset + 4 * lane, (std::int32_t) lane * 2 - 5);
        block.byteAt (homingOffset + lane, lane % 2 == 1 ? 1 : 0);
    }
    block.int32At (rangeTopOffset, 9).int32At (rangeBottomOffset, -4);
    for (size_t i = 0; i < 10; ++i)
        block.int32At (historyOffset + 4 * i, (std::int32_t) i - 3);
    // A count of 321 and bound mode 1 (reflect), where the defaults are 0 and 0.
    block.int32At (countOffset, 321).int32At (boundModeOffset, 1);
    const double table[] = { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
    for (size_t degree = 0; degree < 7; ++degree)
        block.float64At (tableOffset + 8 * degree, table[degree]);
    return block;
}

class BrownianTest : public testing::Test
{
protected:
    SequencerContext context;
};

TEST_F (BrownianTest, LaneValuesTurnDegreesIntoSemitonesByOctaveAndTable)
{
    // A lane value is 12 x floor(position / 7) + table[position mod 7], using floor division; for
    // example -8 = 7 x -2 + 6 gives -24 + 10.5 = -13.5.
    struct Case { std::int32_t position; double value; };
    const Case cases[] = {
        { 0, 0.0 },    { 1, 1.5 },     { 2, 3.5 },      { 6, 10.5 },    { 7, 12.0 },   { 13, 22.5 },
        { -1, -1.5 },  { -7, -12.0 },  { -8, -13.5 },   { -14, -24.0 },
        { int32Max, 12.0 * 306783378 + 1.5 },   // 7 x 306783378 + 1
        { int32Min, -12.0 * 306783379 + 8.5 },  // 7 x -306783379 + 5
    };

    BrownianMidiModule module (&context, nullptr);
    for (const auto& c : cases)
    {
        module.positions[3] = c.position;
        EXPECT_EQ (module.getLaneValue (3), c.value) << c.position;
    }
    // Lanes outside 0..6 read as 0.0.
    EXPECT_EQ (module.getLaneValue (7), 0.0);
    EXPECT_EQ (module.getLaneValue (-1), 0.0);

    // In MODIFY mode the value is already in semitones: the transpose type is 0, whether the mode,
    // the type or a loaded state set it.
    ASSERT_EQ (module.getTransposeType(), 1);
    // Switching to MODIFY makes the reported transpose type 0, and a later setTransposeType(1)
    // leaves it at 0.
    module.setSequencerMode (MODIFY, true);
    EXPECT_EQ (module.getTransposeType(), 0);
    module.setTransposeType (1, true);
    EXPECT_EQ (module.getTransposeType(), 0);
    // Writing the field directly imitates a restored state; after a getLaneValue call the reported
    // type is still 0.
    module.modifyModeTransposeType = 1; // as a loaded state leaves it
    module.getLaneValue (0);
    EXPECT_EQ (module.getTransposeType(), 0);
    module.setSequencerMode (GENERATE, true);
    module.setTransposeType (1, true);
    module.getLaneValue (0);
    EXPECT_EQ (module.getTransposeType(), 1) << "only in MODIFY mode";
}

TEST_F (BrownianTest, EachRandomStepGoesUpOrDownByItsStepAsTheDrawSays)
{
    BrownianMidiModule module (&context, nullptr);
    // Bounds this wide cannot be reached by 700 steps of at most 4, so no bound logic takes part
    // here.
    module.rangeBottom = -100000;
    module.rangeTop = 100000; // no bound in reach

    // Seeding both generators with 31 lets the test predict each draw, which holds only if every
    // step uses exactly one nextDouble.
    sequencerRandom().setSeed (31);
    juce::Random replay (31);
    int downs = 0;
    const int steps = 700;
    for (int step = 0; step < steps; ++step)
    {
        const auto lane = step % 7;
        const auto before = module.positions[(size_t) lane];
        module.brownianStep (lane);
        const auto moved = module.positions[(size_t) lane] - before;
        // The defaults are stepUp 4 and stepDown 1.
        ASSERT_TRUE (moved == 4 || moved == -1) << step;
        // A draw at or below the down probability, 0.65 by default, moves the lane down, so a draw
        // equal to the probability also counts as down.
        EXPECT_EQ (moved == -1, replay.nextDouble() <= 0.65) << step;
        downs += moved == -1 ? 1 : 0;
    }
    // Down probability 0.65: about 455 of 700.
    EXPECT_NEAR (downs, 455, 60);

    // A lane outside 0..6 neither moves nor draws.
    module.advanceLane (7);
    module.advanceLane (-1);
    // Equal next values from both generators show that the two out-of-range calls drew nothing.
    EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30));
}

TEST_F (BrownianTest, BoundedWalksDownwardsUnderEachBoundMode)
{
    struct Case { const char* name; std::int32_t boundMode; std::int32_t stepUp; std::int32_t stepDown; std::vector<std::int32_t> walk; std::vector<bool> homing; };
    const Case cases[] = {
        { "back to zero, step 1", 0, 4, 1, { -1, -2, -3, -4, -5, -6, -7, 0, -1 }, std::vector<bool> (9, false) },
        { "back to zero, step 3", 0, 4, 3, { -3, -6, -7, 0, -3, -6, -7, 0 }, std::vector<bool> (8, false) },
        { "reflect", 1, 4, 3, { -3, -6, -7, -3, 1, -2, -5, -7, -3, 1 }, { false, false, false, true, false, false, false, false, true, false } },
        { "reflect, step 1", 1, 2, 1, { -6, -7, -5, -3, -1, 1, 0 }, { false, false, true, true, true, false, false } },
        { "free", 2, 4, 3, { -3, -6, -7, -10, -13, -16 }, std::vector<bool> (6, false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrownianMidiModule module (&context, nullptr);
        module.downProbability = 1.0; // every drawn step goes down
        // In mode 0 a step that would cross the bottom of -7 stops on it (-6 - 3 becomes -7), and
        // a step taken from the bottom returns to 0. In mode 1 a step from the bottom reflects up
        // by stepUp (-7 + 4 = -3) and sets homing; homing steps keep adding stepUp and clear the
        // flag once the lane reaches or passes zero (-3 + 4 = 1). In mode 2 the first crossing
        // still stops at -7, but later steps go past it.
        module.boundMode = c.boundMode;
        module.stepUp = c.stepUp;
        module.stepDown = c.stepDown;
        // Starting this case at -5 lets stepDown 1 reach the bottom in two steps, before the
        // homing climb of stepUp 2.
        if (juce::String (c.name) == "reflect, step 1")
            module.positions[2] = -5;

        for (size_t step = 0; step < c.walk.size(); ++step)
        {
            module.advanceLane (2);
            EXPECT_EQ (module.positions[2], c.walk[step]) << step;
            EXPECT_EQ (module.homing[2], c.homing[step]) << step;
        }
    }
}

TEST_F (BrownianTest, AReflectionAtTheTopHomesToZeroWithoutDrawing)
{
    BrownianMidiModule module (&context, nullptr);
    module.boundMode = BrownianMidiModule::reflect;
    module.stepUp = 1;
    module.stepDown = 1;
    module.downProbability = 0.0; // a drawn step goes up unless the draw is exactly 0
    // The lane starts on the default top of 7, so the first upward draw causes the reflection.
    module.positions[0] = 7;

    sequencerRandom().setSeed (8);
    juce::Random replay (8);
    // This replay draw matches the one the module uses; it must be above 0 for the step to go up.
    ASSERT_GT (replay.nextDouble(), 0.0);
    // A reflection from the top subtracts stepDown (7 - 1 = 6) and starts homing.
    module.advanceLane (0);
    EXPECT_EQ (module.positions[0], 6);
    EXPECT_TRUE (module.homing[0]);

    // Each homing step subtracts stepDown again, and the flag clears when the lane arrives at 0.
    for (int expected = 5; expected >= 0; --expected)
    {
        module.advanceLane (0);
        EXPECT_EQ (module.positions[0], expected);
        EXPECT_EQ (module.homing[0], expected > 0);
    }
    EXPECT_EQ (sequencerRandom().nextInt (1 << 30), replay.nextInt (1 << 30)) << "homing steps draw nothing";
    // The history holds lane 0's position after each of the seven advances, newest last; the three
    // earlier slots keep their initial zeros.
    EXPECT_EQ (module.laneZeroHistory, (History { 0, 0, 0, 6, 5, 4, 3, 2, 1, 0 }));
    EXPECT_EQ (module.laneZeroStepCount, 7);
}

TEST_F (BrownianTest, LaneZeroKeepsTheLastTenPositionsAndCountsItsSteps)
{
    BrownianMidiModule module (&context, nullptr);
    module.downProbability = 1.0;
    // Moving the bottom to -100 lets twelve down steps of 1 reach -12 without meeting a bound.
    module.rangeBottom = -100;
    for (int step = 1; step <= 12; ++step)
    {
        module.advanceLane (0);
        module.advanceLane (1); // other lanes leave the history alone
        EXPECT_EQ (module.laneZeroStepCount, step);
    }
    // With ten slots only steps 3..12 remain, so -1 and -2 have been shifted out.
    EXPECT_EQ (module.laneZeroHistory, (History { -3, -4, -5, -6, -7, -8, -9, -10, -11, -12 }));

    module.homing[3] = true;
    // Each reset zeroes every position, counts one step and overwrites the newest history slot
    // with 0 without shifting. Two resets therefore leave one trailing 0 and a count of 14.
    module.resetPositions();
    module.resetPositions();
    EXPECT_EQ (module.laneZeroStepCount, 14);
    EXPECT_EQ (module.laneZeroHistory, (History { -3, -4, -5, -6, -7, -8, -9, -10, -11, 0 }));
    EXPECT_EQ (module.positions, (std::array<std::int32_t, 7> {}));
    EXPECT_TRUE (module.homing[3]) << "homing flags stay";
}

TEST_F (BrownianTest, ReceivedStepsAndBoundsSaturateInsteadOfOverflowing)
{
    struct Case { const char* name; std::int32_t bottom; std::int32_t top; std::int32_t stepUp; std::int32_t stepDown;
                  std::int32_t boundMode; double downProbability; std::int32_t from; std::int32_t expected; };
    const Case cases[] = {
        { "inside, clamped to the top", int32Min, int32Max, int32Max, 1, 0, 0.0, int32Max - 1, int32Max },
        { "on the top, back to zero", int32Min, int32Max, int32Max, 1, 0, 0.0, int32Max, 0 },
        { "free above the range", -7, 7, int32Max, 1, 2, 0.0, int32Max, int32Max },
        { "free below the range", -7, 7, 1, int32Max, 2, 1.0, int32Min, int32Min },
        { "reflected by a huge step", int32Min, 7, int32Min, int32Max, 1, 1.0, int32Min, int32Min },
        { "reflected at the top", -7, int32Max, 1, int32Min, 1, 0.0, int32Max, int32Max },
        { "an inverted range", 5, -5, 3, 3, 0, 0.0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrownianMidiModule module (&context, nullptr);
        // loadModuleData takes only the settings fields of the block, so the starting position is
        // set by hand afterwards.
        module.loadModuleData (unusualBlock()
                                   .float64At (downProbabilityOffset, c.downProbability)
                                   .int32At (stepUpOffset, c.stepUp)
                                   .int32At (stepDownOffset, c.stepDown)
                                   .int32At (rangeBottomOffset, c.bottom)
                                   .int32At (rangeTopOffset, c.top)
                                   .int32At (boundModeOffset, c.boundMode)
                                   .get());
        module.positions[0] = c.from;
        // With this seed a probability of 0.0 sends the step up and 1.0 sends it down.
        sequencerRandom().setSeed (3); // its first draw is not exactly 0
        module.advanceLane (0);
        // Any sum that would overflow stops at the int32 limit; for example int32Max - 1 +
        // int32Max gives int32Max.
        EXPECT_EQ (module.positions[0], c.expected);
    }

    // Homing with a received step may run away from zero; it saturates there.
    BrownianMidiModule module (&context, nullptr);
    module.stepDown = int32Min; // a - stepDown moves up
    module.homing[4] = true;
    // Three below the top, so subtracting int32Min would overflow; the homing step stops at
    // int32Max.
    module.positions[4] = int32Max - 3;
    module.rangeTop = int32Max;
    module.advanceLane (4);
    EXPECT_EQ (module.positions[4], int32Max);

    // A count at the end of the range stays there.
    module.laneZeroStepCount = int32Max;
    module.advanceLane (0);
    module.resetPositions();
    EXPECT_EQ (module.laneZeroStepCount, int32Max);
}

TEST_F (BrownianTest, LoadersTakeTheirOwnFieldsFromBlocksOfExactlyTheirSize)
{
    BrownianMidiModule module (&context, nullptr);
    // The defaults are captured once and serve as the expected state after each rejected load.
    const auto defaults = module.serialiseModuleData();
    // One byte short, one byte long, and empty: both loaders ignore each of them.
    for (const auto size : { (size_t) 167, (size_t) 169, (size_t) 0 })
    {
        module.loadModuleData (unusualBlock().resizedTo (size));
        module.loadSequencePosition (unusualBlock().resizedTo (size));
        EXPECT_EQ (module.serialiseModuleData(), defaults) << size;
    }

    // The settings loader: six settings, no range check; the walk and the table stay.
    auto block = unusualBlock();
    // Setting table entry 1 to 99 shows that the settings loader leaves the degree table alone.
    block.float64At (tableOffset + 8, 99.0);
    module.loadModuleData (block.get());
    EXPECT_EQ (module.downProbability, 0.25);
    EXPECT_EQ (module.stepUp, 2);
    EXPECT_EQ (module.stepDown, 3);
    EXPECT_EQ (module.rangeTop, 9);
    EXPECT_EQ (module.rangeBottom, -4);
    EXPECT_EQ (module.boundMode, 1);
    EXPECT_EQ (module.positions, (std::array<std::int32_t, 7> {}));
    EXPECT_EQ (module.laneZeroHistory, History {});
    EXPECT_EQ (module.laneZeroStepCount, 0);
    EXPECT_EQ (module.homing, (std::array<bool, 7> {}));
    EXPECT_EQ (module.degreeTable[1], 1.5);

    // The position loader: positions, homing flags, history and count.
    BrownianMidiModule walker (&context, nullptr);
    // The same block given to the position loader sets the walk state and leaves the settings at
    // their defaults of 0.65, 7 and 0.
    walker.loadSequencePosition (block.get());
    EXPECT_EQ (walker.positions, (std::array<std::int32_t, 7> { -5, -3, -1, 1, 3, 5, 7 }));
    EXPECT_EQ (walker.homing, (std::array<bool, 7> { false, true, false, true, false, true, false }));
    EXPECT_EQ (walker.laneZeroHistory, (History { -3, -2, -1, 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ (walker.laneZeroStepCount, 321);
    EXPECT_EQ (walker.downProbability, 0.65);
    EXPECT_EQ (walker.rangeTop, 7);
    EXPECT_EQ (walker.boundMode, 0);

    // A range whose top lies below its bottom is taken as it is.
    module.loadModuleData (unusualBlock().int32At (rangeTopOffset, -10).int32At (rangeBottomOffset, 10).get());
    EXPECT_EQ (module.rangeTop, -10);
    EXPECT_EQ (module.rangeBottom, 10);
}

TEST_F (BrownianTest, BlocksRoundTrip)
{
    const auto block = unusualBlock();
    BrownianMidiModule module (&context, nullptr);
    // The serialised block has the 168-byte size that the offsets describe.
    EXPECT_EQ (module.serialiseModuleData().getSize(), 168u);
    // After the round trip the module holds the unusual block's settings, which the clone is
    // checked against below.
    velmarin::test::expectBlockRoundTrips (module, context, block);

    // A clone has the same settings and a fresh walk.
    const auto copy = module.clone();
    auto* brownian = dynamic_cast<BrownianMidiModule*> (copy.get());
    ASSERT_NE (brownian, nullptr);
    EXPECT_EQ (brownian->stepDown, 3);
    EXPECT_EQ (brownian->boundMode, 1);
    EXPECT_EQ (brownian->positions, (std::array<std::int32_t, 7> {}));
    EXPECT_EQ (brownian->laneZeroStepCount, 0);
    EXPECT_TRUE (brownian->reservedQuery());
}

TEST_F (BrownianTest, ParametersAndTheirList)
{
    // Each case sets one parameter on a fresh module and reads the mapped field through a member
    // pointer.
    struct Case { int index; float x; bool rangeFlag; std::int32_t BrownianMidiModule::*field; std::int32_t expected; };
    const Case cases[] = {
        { 4, 0.0f, true, &BrownianMidiModule::stepUp, 1 },      { 4, 1.0f, true, &BrownianMidiModule::stepUp, 7 },
        { 4, 0.5f, true, &BrownianMidiModule::stepUp, 4 },      { 5, 0.25f, false, &BrownianMidiModule::stepDown, 3 },
        { 5, 3.0f, true, &BrownianMidiModule::stepDown, 7 },
        { 6, 1.0f, true, &BrownianMidiModule::rangeTop, 7 },    { 6, 1.0f, false, &BrownianMidiModule::rangeTop, 15 },
        { 6, 0.0f, true, &BrownianMidiModule::rangeTop, 0 },    { 6, 0.5f, false, &BrownianMidiModule::rangeTop, 8 },
        { 7, 0.0f, true, &BrownianMidiModule::rangeBottom, -7 }, { 7, 0.0f, false, &BrownianMidiModule::rangeBottom, -15 },
        { 7, 1.0f, true, &BrownianMidiModule::rangeBottom, 0 },
    };
    for (const auto& c : cases)
    {
        BrownianMidiModule module (&context, nullptr);
        // Step parameters map 0..1 to 1..7 and clamp (0.5 gives 4, 3.0 gives 7). With the flag set
        // the top spans 0..7; without it the top spans 0..15 (0.5 x 15 = 7.5 gives 8). The bottom
        // mirrors the top down to -7 or -15.
        module.setParameter (c.index, c.x, c.rangeFlag);
        EXPECT_EQ (module.*c.field, c.expected) << c.index << " " << c.x << " " << c.rangeFlag;
    }

    BrownianMidiModule module (&context, nullptr);
    module.setParameter (3, 0.3f, true);
    EXPECT_FLOAT_EQ ((float) module.downProbability, 0.3f);
    module.setParameter (3, 2.0f, true);
    // A probability above 1 is clamped to 1.0.
    EXPECT_EQ (module.downProbability, 1.0);

    // A top below the current bottom is ignored (only a received block can raise the bottom so far).
    module.rangeBottom = 3;
    module.setParameter (6, 0.0f, true);
    EXPECT_EQ (module.rangeTop, 7);
    module.rangeBottom = -7;
    module.rangeTop = -2;
    module.setParameter (7, 1.0f, true);
    EXPECT_EQ (module.rangeBottom, -7) << "a bottom above the top is ignored";

    const auto before = module.serialiseModuleData();
    // Index 8 lies past the parameter list, and NaN is passed for a valid index; neither changes
    // the serialised state.
    module.setParameter (8, 1.0f, true);
    module.setParameter (4, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ (module.serialiseModuleData(), before);

    const auto names = module.getParameterNames (true);
    const std::vector<std::pair<int, juce::String>> expected {
        { 0, "Note length" }, { 1, "Velocity" }, { 2, "Sequence speed" }, { 3, "Probability" },
        { 4, "Step up" },     { 5, "Step down" }, { 6, "Range top" },     { 7, "Range bottom" },
    };
    EXPECT_EQ (names, expected);
    // Without the flag only six of the eight names are returned.
    EXPECT_EQ (module.getParameterNames (false).size(), 6u);
    EXPECT_EQ (module.getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY }));
    // Progression type 0 is the only one refused.
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (module.isProgressionTypeSupported (type), type != 0) << type;
}

TEST_F (BrownianTest, AModuleUpdateMovesALoopersPitch)
{
    velmarin::test::ClockedModulatorHost chain;
    auto& host = chain.host;

    // Every step goes up 7 degrees, an octave, and stops on the top.
    BrownianMidiModule source (nullptr, nullptr);
    source.downProbability = 0.0;
    source.stepUp = 7;
    // The chain takes the source's settings; before playback the looper's pitch offset is still 0.
    ASSERT_TRUE (chain.applyFirstModule (7, source));
    EXPECT_EQ (host.getLooperPitchOffset (1), 0);

    // This seed's first draw is non-zero, so probability 0.0 sends the step up 7 degrees, which is
    // 12 semitones. The default top of 7 then holds the lane there.
    sequencerRandom().setSeed (3);
    host.startPlayback();
    host.advanceSegment (24000);
    EXPECT_EQ (host.getLooperPitchOffset (1), 12);
}
} // namespace
