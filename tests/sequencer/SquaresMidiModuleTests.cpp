/*
 * Tests of SquaresMidiModule, which holds eight squares, each with a pitch, a period, a high flag,
 * a counter and two multipliers. Advancing lane i counts square i towards its period and toggles
 * it there. Every lane reports the same value: the summed pitches of the high squares among the
 * first count. The tests reach this state through advanceLane, the two block loaders, setParameter
 * and finally a clocked modulator host. Blocks are built byte by byte with ModuleBlockBytes at the
 * offsets below.
 */
#include "sequencer/SquaresMidiModule.h"

#include "tests/sequencer/ClockedModulatorHost.h"
#include "tests/sequencer/ModuleStateTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using velmarin::test::ModuleBlockBytes;

constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();

// Byte offsets of the 264-byte block.
constexpr size_t countOffset = 0;
// Each square takes 32 bytes from offset 8: a high-flag byte at +0, int32 pitch at +4, period at
// +8 and counter at +12, then float64 gate and velocity multipliers at +16 and +24. Eight squares
// end at 8 + 8 × 32 = 264.
constexpr size_t squareOffset (int square) { return 8 + (size_t) square * 32; }

const std::int32_t defaultPitches[] = { 2, 4, 7, 9, 12, -3, -5, -7 };
const std::int32_t defaultPeriods[] = { 1, 2, 4, 8, 16, 24, 32, 64 };

// Every lane 0..6 advances once, as at a clock step.
void advanceAllLanes (SquaresMidiModule& module)
{
    for (int lane = 0; lane < 7; ++lane)
        module.advanceLane (lane);
}

// Count 6 and non-default fields in every square: squares 0, 3 and 6 are high, the counters are 0,
// 1, 2 repeating, and the pitches are 5 - 2i.
ModuleBlockBytes unusualBlock()
{
    ModuleBlockBytes block (264);
    block.int32At (countOffset, 6);
    for (int i = 0; i < 8; ++i)
    {
        block.byteAt (squareOffset (i), i % 3 == 0 ? 1 : 0)
            .int32At (squareOffset (i) + 4, 5 - 2 * i)
            .int32At (squareOffset (i) + 8, 3 + i)
            .int32At (squareOffset (i) + 12, i % 3)
            .float64At (squareOffset (i) + 16, 0.25 * (i + 1))
            .float64At (squareOffset (i) + 24, 2.0 - 0.125 * i);
    }
    return block;
}

class SquaresTest : public testing::Test
{
protected:
    SequencerContext context;
};

// A fresh module has count 4 and every square low with counter 0. It supports progression types
// 1..3 but not 0. After five joint advances, a reset clears every high flag and counter, so every
// lane, even 7 and -1, reads 0.
TEST_F (SquaresTest, DefaultsAndAResetLeaveEverySquareLow)
{
    SquaresMidiModule module (&context, nullptr);
    EXPECT_EQ (module.count, 4);
    for (int i = 0; i < 8; ++i)
    {
        const auto& square = module.squares[(size_t) i];
        EXPECT_EQ (square.pitch, defaultPitches[i]) << i;
        EXPECT_EQ (square.period, defaultPeriods[i]) << i;
        EXPECT_FALSE (square.high);
        EXPECT_EQ (square.counter, 0);
    }
    EXPECT_EQ (module.getLaneValue (0), 0.0);
    EXPECT_EQ (module.serialiseModuleData().getSize(), 264u);
    EXPECT_EQ (module.getProgression().type, progressionClocked);
    EXPECT_EQ (module.getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY }));
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (module.isProgressionTypeSupported (type), type != 0) << type;

    for (int step = 0; step < 5; ++step)
        advanceAllLanes (module);
    ASSERT_NE (module.getLaneValue (0), 0.0);
    module.resetPositions();
    for (const auto lane : { 0, 3, 6, 7, -1 })
        EXPECT_EQ (module.getLaneValue (lane), 0.0) << lane;
    for (const auto& square : module.squares)
        EXPECT_EQ (square.counter, 0);
}

TEST_F (SquaresTest, JointAdvancesCountInBinary)
{
    SquaresMidiModule module (&context, nullptr);
    // Traced with periods 1, 2, 4, 8 and pitches 2, 4, 7, 9 at count 4. n = 1 raises square 0 (2),
    // n = 2 raises only square 1 (4), and n = 3 raises both (6). n = 4 leaves only square 2 (7),
    // and n = 8 leaves only square 3 (9).
    const double expected[] = { 2, 4, 6, 7, 9, 11, 13, 9 };
    for (const auto value : expected)
    {
        advanceAllLanes (module);
        for (const auto lane : { 0, 4, 6, 9 })
            EXPECT_EQ (module.getLaneValue (lane), value) << "the same for every lane";
    }

    // Lane 0's square toggles at every advance of lane 0, lane 1's at every second one.
    SquaresMidiModule pair (&context, nullptr);
    // Square 0 (period 1) goes high at once. Square 1 (period 2) needs a second advance, after
    // which 2 + 4 = 6.
    pair.advanceLane (0);
    pair.advanceLane (1);
    EXPECT_EQ (pair.getLaneValue (0), 2.0);
    pair.advanceLane (1);
    EXPECT_EQ (pair.getLaneValue (0), 6.0);
}

TEST_F (SquaresTest, EveryCountSumsTheHighSquaresAmongTheFirstOnes)
{
    // Square i (lanes 0..6) is high after n joint advances when floor(n / period) is odd; square 7
    // has no lane of its own and stays low.
    for (int count = 1; count <= 8; ++count)
    {
        SquaresMidiModule module (&context, nullptr);
        module.count = count;
        for (int n = 1; n <= 130; ++n)
        {
            advanceAllLanes (module);
            double expected = 0;
            // Capped at 7 because square 7 has no lane among 0..6.
            for (int i = 0; i < juce::jmin (count, 7); ++i)
                if ((n / defaultPeriods[i]) % 2 == 1)
                    expected += defaultPitches[i];
            ASSERT_EQ (module.getLaneValue (0), expected) << "count " << count << " after " << n;
        }
    }

    // Square 7 toggles only when something advances lane 7 itself.
    SquaresMidiModule module (&context, nullptr);
    module.count = 8;
    // Sixty-four advances reach square 7's period of 64 once, so only it is high and the value is
    // its pitch -7.
    for (int i = 0; i < 64; ++i)
        module.advanceLane (7);
    EXPECT_EQ (module.getLaneValue (0), -7.0);
}

// Both multipliers are the mean over the high squares within count, and 1.0 when none are high.
// Square 5 is ignored at count 4 and included once count becomes 6.
TEST_F (SquaresTest, MultipliersAreTheMeanOverTheHighSquares)
{
    SquaresMidiModule module (&context, nullptr);
    for (int i = 0; i < 8; ++i)
    {
        module.squares[(size_t) i].gateMultiplier = 0.5 * (i + 1);
        module.squares[(size_t) i].velocityMultiplier = 2.0 - 0.25 * i;
    }
    EXPECT_EQ (module.getGateMultiplier(), 1.0) << "none high";
    EXPECT_EQ (module.getVelocityMultiplier(), 1.0);

    module.squares[0].high = true;
    module.squares[2].high = true;
    module.squares[5].high = true; // beyond the count of 4
    EXPECT_EQ (module.getGateMultiplier(), (0.5 + 1.5) / 2);
    EXPECT_EQ (module.getVelocityMultiplier(), (2.0 + 1.5) / 2);
    module.count = 6;
    EXPECT_EQ (module.getGateMultiplier(), (0.5 + 1.5 + 3.0) / 3);
}

TEST_F (SquaresTest, LoadingClampsTheCountAndTogglesSquaresPastANewPeriod)
{
    struct CountCase { std::int32_t received; std::int32_t expected; };
    // The received count is clamped to 1..8.
    for (const auto c : { CountCase { 0, 1 }, CountCase { 12, 8 }, CountCase { -5, 1 }, CountCase { 8, 8 }, CountCase { 3, 3 } })
    {
        SquaresMidiModule module (&context, nullptr);
        module.loadModuleData (unusualBlock().int32At (countOffset, c.received).get());
        EXPECT_EQ (module.count, c.expected) << c.received;
    }

    // Counters 0, 5, 1, 7 against periods 2, 4, 2, 7 from the block.
    SquaresMidiModule module (&context, nullptr);
    module.squares[1].counter = 5;
    module.squares[2].counter = 1;
    module.squares[3].counter = 7;
    module.squares[2].high = true;
    auto block = unusualBlock();
    const std::int32_t periods[] = { 2, 4, 2, 7, 1, 1, 1, 1 };
    for (int i = 0; i < 8; ++i)
        block.int32At (squareOffset (i) + 8, periods[i]);
    // Loading takes the periods and pitches but not the block's flags or counters. Any square
    // whose existing counter has reached its new period toggles and restarts at 0: square 1 (5 ≥
    // 4) and square 3 (7 ≥ 7) go high. Square 0 (0 < 2) stays low, and square 2 (1 < 2) stays as
    // it was.
    module.loadModuleData (block.get());

    const bool high[] = { false, true, true, true };
    const std::int32_t counters[] = { 0, 0, 1, 0 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (module.squares[(size_t) i].high, high[i]) << i;
        EXPECT_EQ (module.squares[(size_t) i].counter, counters[i]) << i;
        EXPECT_EQ (module.squares[(size_t) i].period, periods[i]) << i;
        EXPECT_EQ (module.squares[(size_t) i].pitch, 5 - 2 * i) << i;
        EXPECT_EQ (module.squares[(size_t) i].gateMultiplier, 0.25 * (i + 1)) << i;
    }

    // The position loader takes the high flags and counters only.
    module.loadSequencePosition (unusualBlock().get());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (module.squares[(size_t) i].high, i % 3 == 0) << i;
        EXPECT_EQ (module.squares[(size_t) i].counter, i % 3) << i;
        EXPECT_EQ (module.squares[(size_t) i].period, periods[i]) << i;
    }
    EXPECT_EQ (module.count, 6);
}

TEST_F (SquaresTest, PeriodsBelowOneActAsOneAndSumsCannotOverflow)
{
    // A period of 0 or below is stored as received but acts as 1: each advance toggles the square
    // and leaves the counter at 0.
    for (const auto period : { 0, -3, std::numeric_limits<std::int32_t>::min() })
    {
        SCOPED_TRACE (period);
        SquaresMidiModule module (&context, nullptr);
        auto block = unusualBlock().int32At (countOffset, 1).int32At (squareOffset (0) + 8, period);
        module.loadModuleData (block.get());
        EXPECT_FALSE (module.squares[0].high) << "a counter of 0 has not reached a period of 1";
        EXPECT_EQ (module.squares[0].period, period) << "kept as received";

        for (int step = 1; step <= 4; ++step)
        {
            module.advanceLane (0);
            EXPECT_EQ (module.squares[0].high, step % 2 == 1) << step;
            EXPECT_EQ (module.squares[0].counter, 0);
        }
    }

    // Counters received at the end of the int32 range still count on.
    struct CounterCase { std::int32_t period; std::int32_t counterAfter; };
    // From int32 max, an advance behaves as if the counter reached 2^31 without wrapping: the
    // square toggles and the counter keeps 2^31 mod period.
    for (const auto c : { CounterCase { 1, 0 }, CounterCase { 7, 2 } }) // 2^31 mod 7 = 2
    {
        SquaresMidiModule module (&context, nullptr);
        module.squares[0].period = c.period;
        module.squares[0].counter = int32Max;
        module.advanceLane (0);
        EXPECT_TRUE (module.squares[0].high);
        EXPECT_EQ (module.squares[0].counter, c.counterAfter);
    }

    // Eight received pitches at the end of the range sum in 64 bits.
    SquaresMidiModule module (&context, nullptr);
    module.count = 8;
    for (auto& square : module.squares)
    {
        square.pitch = int32Max;
        square.high = true;
    }
    // 8 × int32 max does not fit in 32 bits, so the sum must be taken wider.
    EXPECT_EQ (module.getLaneValue (0), 8.0 * int32Max);
    for (auto& square : module.squares)
        square.pitch = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ (module.getLaneValue (0), -8.0 * 2147483648.0);
}

TEST_F (SquaresTest, BlocksRoundTripAndOtherSizesAreIgnored)
{
    const auto block = unusualBlock();
    SquaresMidiModule module (&context, nullptr);
    const auto defaults = module.serialiseModuleData();
    // Sizes one byte either side of 264 and an empty block all leave the defaults in place.
    velmarin::test::expectOtherSizesIgnored (module, block, { 263, 265, 0 }, defaults);
    velmarin::test::expectBlockRoundTrips (module, context, block);

    // The module is still at its defaults here, so its clone must serialise the same bytes.
    EXPECT_EQ (module.clone()->serialiseModuleData(), defaults);
}

TEST_F (SquaresTest, ParametersAndTheirList)
{
    struct Case { int index; float x; bool rangeFlag; int square; std::int32_t pitch; std::int32_t period; };
    // Index 3 + 2s sets square s's pitch and 4 + 2s its period. The pitch maps x linearly onto
    // -12..12, so 0.75 gives 6. The period is int(63x + 0.5) + 1, so 0 gives 1, 0.5 gives 33 and 1
    // gives 64. The field not addressed keeps its default.
    const Case cases[] = {
        { 3, 1.0f, false, 0, 12, 1 },   // -12..12 whatever the range flag
        { 17, 0.0f, true, 7, -12, 64 },
        { 5, 0.75f, false, 1, 6, 2 },
        { 4, 1.0f, true, 0, 2, 64 },
        { 18, 0.0f, true, 7, -7, 1 },
        { 6, 0.5f, true, 1, 4, 33 },    // int(63 x 0.5 + 0.5) + 1
    };
    for (const auto& c : cases)
    {
        SquaresMidiModule module (&context, nullptr);
        module.setParameter (c.index, c.x, c.rangeFlag);
        EXPECT_EQ (module.squares[(size_t) c.square].pitch, c.pitch) << c.index << " " << c.x;
        EXPECT_EQ (module.squares[(size_t) c.square].period, c.period) << c.index << " " << c.x;
    }

    // A new period the counter has already reached toggles the square.
    SquaresMidiModule module (&context, nullptr);
    module.squares[3].counter = 5;
    // Index 10 is square 3's period, and x = 0 makes it 1. The counter of 5 has already reached
    // it, so the square toggles high and its counter resets.
    module.setParameter (10, 0.0f, true); // square 3 period 1
    EXPECT_TRUE (module.squares[3].high);
    EXPECT_EQ (module.squares[3].counter, 0);

    const auto before = module.serialiseModuleData();
    // Index 19 lies past the last square's period, and a NaN value is ignored, so the block stays
    // byte for byte the same.
    module.setParameter (19, 1.0f, true);
    module.setParameter (4, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ (module.serialiseModuleData(), before);

    const auto names = module.getParameterNames (false);
    // Sequence speed plus a pitch and a steps entry for each of the eight squares make 17; passing
    // true adds two more names.
    ASSERT_EQ (names.size(), 17u);
    EXPECT_EQ (names[0], std::make_pair (2, juce::String ("Sequence speed")));
    EXPECT_EQ (names[1], std::make_pair (3, juce::String ("Step 1 pitch")));
    EXPECT_EQ (names[2], std::make_pair (4, juce::String ("Step 1 steps")));
    EXPECT_EQ (names.back(), std::make_pair (18, juce::String ("Step 8 steps")));
    EXPECT_EQ (module.getParameterNames (true).size(), 19u);
}

TEST_F (SquaresTest, AModuleUpdateMovesALoopersPitch)
{
    velmarin::test::ClockedModulatorHost chain;
    auto& host = chain.host;

    SquaresMidiModule source (nullptr, nullptr);
    ASSERT_TRUE (chain.applyFirstModule (6, source));
    EXPECT_EQ (host.getLooperPitchOffset (3), 0);

    host.startPlayback();
    const int expected[] = { 2, 4, 6, 7 };
    for (const auto value : expected)
    {
        // Each 24000-sample segment moves one joint step, so looper 3's offset follows the first
        // four sums traced above: 2, 4, 6, 7.
        host.advanceSegment (24000);
        EXPECT_EQ (host.getLooperPitchOffset (3), value);
    }
}
} // namespace
