// Module data blocks come from the link unchecked. Whatever their bytes, the random-walk types
// load them, walk, read and convert without a fault (the sanitizer builds see any overflow) and
// always give finite lane values.
#include "sequencer/ModuleFactory.h"
#include "sequencer/ScaleQuantiser.h"
#include "sequencer/SequencerRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Bytes drawn mostly from the values that break arithmetic: the ends of the int32 range, zero,
// small negatives, and doubles that are no numbers or huge.
juce::MemoryBlock hostileBlock (size_t size, juce::Random& random)
{
    // The block is first filled with random bytes, so every byte has a value before the overwrites
    // below, and a size that is not a multiple of 4 keeps a random tail.
    juce::MemoryBlock block (size);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (std::uint8_t) random.nextInt (256);

    // put writes only when the whole value fits inside the block, so an 8-byte double that would
    // start in the last 4 bytes is skipped instead of being written past the end.
    const auto put = [bytes, size] (size_t offset, const void* value, size_t length)
    {
        if (offset + length <= size)
            std::memcpy (bytes + offset, value, length);
    };
    const std::int32_t ints[] = { std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0, -1, 1, -7, 64 };
    const double doubles[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.5 };
    // Each 4-byte-aligned offset draws 0..3. Choice 0 writes one of the seven ints, and choice 1
    // writes one of the six doubles, but only at offsets divisible by 8. Choices 2 and 3 keep the
    // random bytes. A double at offset 8 also covers offset 12, which the next pass may overwrite
    // with an int, leaving a half-double.
    for (size_t offset = 0; offset + 4 <= size; offset += 4)
    {
        const auto choice = random.nextInt (4);
        if (choice == 0)
            put (offset, &ints[random.nextInt (7)], 4);
        else if (choice == 1 && offset % 8 == 0)
            put (offset, &doubles[random.nextInt (6)], 8);
    }
    return block;
}

TEST (RandomWalkBlocks, ReceivedBlocksOfAnyContentNeverFault)
{
    struct Type { int type; size_t size; };
    SequencerContext context;
    // The fixed seed makes every run draw the same blocks, so a failing round can be reproduced.
    juce::Random random (2024);

    // Each pair is a factory type number and the serialised size of that type's block, checked
    // again at the end of each round.
    for (const auto type : { Type { 4, 664 }, Type { 5, 352 }, Type { 6, 264 }, Type { 7, 168 } })
    {
        SCOPED_TRACE (type.type);
        for (int round = 0; round < 300; ++round)
        {
            auto module = createBuiltInModule (type.type, &context, nullptr);
            ASSERT_NE (module, nullptr);
            // Position and settings come from two separate blocks, so they need not agree with
            // each other.
            module->loadSequencePosition (hostileBlock (type.size, random));
            module->loadModuleData (hostileBlock (type.size, random));
            if (round % 3 == 0)
                module->setSequencerMode (MODIFY, true);

            for (int step = 0; step < 40; ++step)
            {
                // Lanes -1 and 7 lie one past each end of 0..6, so out-of-range lane numbers are
                // exercised on every step.
                for (int lane = -1; lane <= 7; ++lane)
                {
                    module->advanceLane (lane);
                    const auto value = module->getLaneValue (lane);
                    ASSERT_TRUE (std::isfinite (value)) << "lane " << lane << " round " << round;
                    // The quantised result is discarded; the call only must not fault on the
                    // finite value.
                    quantiseToScaleNote (value, context.RootNote, context.QuantizedPitches, context.Octave);
                }
                module->getGateMultiplier();
                module->getVelocityMultiplier();
                module->isCurrentStepEnabled();
                module->getFirstStepPitch();
            }

            module->setTransposeType (round % 2, true);
            module->setSequencerMode (GENERATE, true);
            module->resetPositions();
            // Parameter values are random in 0..1, and the flag alternates with the round parity.
            for (int index = 0; index < 26; ++index)
                module->setParameter (index, (float) random.nextDouble(), round % 2 == 0);
            EXPECT_EQ (module->serialiseModuleData().getSize(), type.size);
            EXPECT_NE (module->clone(), nullptr);
        }
    }
}
} // namespace
