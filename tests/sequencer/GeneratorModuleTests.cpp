/*
 * Tests the three generator module types (pitch shifter, MIDI controller and step sequencer)
 * through their settings blocks, position blocks, parameters, lanes and the built-in factory. Two
 * helpers build the binary blocks the loaders read: int32Block for the shifter's 28-byte and the
 * controller's 32-byte layouts, and StepSequencerBlock for the 448-byte step sequencer layout.
 * Most tests build a module on the fixture's SequencerContext, feed it blocks, parameters, notes
 * or clock advances, and read the result back through lane values, serialised data or public
 * fields. The last test checks that out-of-range note-length and speed values are clamped, for six
 * factory types.
 */
#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/ModuleFactory.h"
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Packs each value as four little-endian bytes in the order given. Seven values therefore make the
// shifter's 28-byte block, and eight make the controller's 32-byte block.
juce::MemoryBlock int32Block (std::initializer_list<std::int32_t> values)
{
    juce::MemoryOutputStream stream;
    LittleEndianWriter writer (stream);
    for (const auto value : values)
        writer.writeInt32 (value);
    return stream.getMemoryBlock();
}

// Takes the block by value, so the caller's block is unchanged. The true flag zero-fills any bytes
// added when growing: one size up appends a zero byte, and one size down drops the last byte.
juce::MemoryBlock resized (juce::MemoryBlock block, size_t size)
{
    block.setSize (size, true);
    return block;
}

// A step sequencer block written field by field at the listed offsets.
struct StepSequencerBlock
{
    std::array<StepSequencerMidiModule::Step, 16> steps {};
    std::int32_t length = 8;
    std::array<std::int32_t, 7> startOffsets {};
    std::array<std::int32_t, 7> positions {};

    // The layout has 16 steps of 24 bytes each (offsets 0 to 383). Each step holds the pitch as an
    // int32 at +0, on at +4, pitchLocked at +5, zero padding at +6 and +7, the gate multiplier as
    // a double at +8 and the velocity multiplier at +16. After the steps come the length at 384,
    // seven start offsets at 388 to 415 and seven positions at 416 to 443.
    juce::MemoryBlock write() const
    {
        // The zero-initialised block leaves the step padding bytes and the final four bytes (444
        // to 447) at zero.
        juce::MemoryBlock block (448, true);
        auto* bytes = static_cast<char*> (block.getData());
        // Casting to uint32 before shifting makes negative values come out as two's-complement
        // bytes, least significant first. For example, -1 writes FF FF FF FF.
        const auto put32 = [bytes] (size_t offset, std::int32_t value)
        {
            for (int i = 0; i < 4; ++i)
                bytes[offset + (size_t) i] = (char) (((std::uint32_t) value >> (8 * i)) & 0xFF);
        };
        const auto put64 = [bytes] (size_t offset, double value)
        {
            // memcpy copies the double's bit pattern into an integer so that it can be split into
            // bytes without reinterpreting pointers. The bytes are then written least significant
            // first, like put32.
            std::uint64_t bits;
            std::memcpy (&bits, &value, 8);
            for (int i = 0; i < 8; ++i)
                bytes[offset + (size_t) i] = (char) ((bits >> (8 * i)) & 0xFF);
        };

        for (size_t i = 0; i < 16; ++i)
        {
            // Step 15 starts at 360 and ends at 383, which leaves the length field at 384 clear.
            const auto base = i * 24;
            put32 (base, steps[i].pitch);
            bytes[base + 4] = steps[i].on ? 1 : 0;
            bytes[base + 5] = steps[i].pitchLocked ? 1 : 0;
            put64 (base + 8, steps[i].gateMultiplier);
            put64 (base + 16, steps[i].velocityMultiplier);
        }
        put32 (384, length);
        for (size_t lane = 0; lane < 7; ++lane)
        {
            put32 (388 + 4 * lane, startOffsets[lane]);
            put32 (416 + 4 * lane, positions[lane]);
        }
        return block;
    }
};

// Reads lanes 0 to 6, which are the seven lanes every comparison in these tests covers.
std::vector<double> laneValues (MidiModule& module)
{
    std::vector<double> values;
    for (int lane = 0; lane < 7; ++lane)
        values.push_back (module.getLaneValue (lane));
    return values;
}

// Passes the velocity as a uint8 so that JUCE's byte-velocity noteOn overload is chosen. Velocity
// 0 is used below as a note-off.
juce::MidiMessage noteOn (int channel, int note, std::uint8_t velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, velocity);
}

class GeneratorModuleTest : public testing::Test
{
protected:
    // Each test gets a fresh context, so sample rate and tempo changes in one test do not reach
    // another.
    SequencerContext context;
};

// Pitch shifter ---------------------------------------------------------------------------------

TEST_F (GeneratorModuleTest, PitchShifterLanesHoldTheirOffsetsAtEveryMoment)
{
    PitchShifterMidiModule module (&context, nullptr);
    // Seven int32s fill the shifter's 28-byte settings block, one semitone offset per lane.
    module.loadModuleData (int32Block ({ 12, -12, 0, 0, 0, 0, 7 }));

    // The shifter refuses a clocked progression, so asking for one leaves the type static.
    auto progression = module.getProgression();
    progression.type = progressionClocked;
    module.setProgression (progression, true);
    EXPECT_EQ (module.getProgression().type, progressionStatic);

    module.setRunStateRunning();
    // Neither clock advances nor note-ons move the lanes, so each pass expects the loaded offsets
    // unchanged.
    for (int block = 0; block < 3; ++block)
    {
        module.advanceClock (100000, true);
        module.onIncomingNoteOn (noteOn (1, 60));
        EXPECT_EQ (laneValues (module), (std::vector<double> { 12.0, -12.0, 0, 0, 0, 0, 7.0 }));
    }
    // Lane indices outside 0 to 6 read as 0.
    EXPECT_EQ (module.getLaneValue (7), 0.0);
    EXPECT_EQ (module.getLaneValue (-1), 0.0);
}

TEST_F (GeneratorModuleTest, PitchShifterParametersScaleByTheRangeFlag)
{
    // The cases fit a span of 24 when the flag is true and 48 when it is false, with the result
    // truncated from span times x plus 0.5, then minus half the span. For example, 0.75 without
    // the flag gives 48 × 0.75 + 0.5 = 36.5, truncated to 36, minus 24, which is 12.
    struct Case { int index; float x; bool rangeFlag; int lane; int expected; };
    const Case cases[] = {
        { 0, 1.0f, true, 0, 12 },   { 0, 0.0f, true, 0, -12 },  { 3, 0.5f, true, 3, 0 },
        { 6, 1.0f, false, 6, 24 },  { 6, 0.0f, false, 6, -24 }, { 2, 0.75f, false, 2, 12 },
        { 1, 0.52f, true, 1, 0 },   // 24 x 0.52 + 0.5 = 12.98, truncated to 12
        { 1, 0.53f, false, 1, 1 },  // 48 x 0.53 + 0.5 = 25.94, truncated to 25
        { 4, 2.0f, true, 4, 12 },   // beyond 0..1: the end of the range
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "index " << c.index << " x " << c.x << " flag " << c.rangeFlag);
        // A new module for each case, so the lane read reflects only this case's parameter.
        PitchShifterMidiModule module (&context, nullptr);
        module.setParameter (c.index, c.x, c.rangeFlag);
        EXPECT_EQ (module.getLaneValue (c.lane), c.expected);
    }

    // Index 7, index -1 and a NaN value all leave the settings alone, so the block stays at its
    // default of seven zero offsets.
    PitchShifterMidiModule module (&context, nullptr);
    module.setParameter (7, 1.0f, true);
    module.setParameter (-1, 1.0f, true);
    module.setParameter (0, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ (module.serialiseModuleData(), juce::MemoryBlock (28, true));

    const auto names = module.getParameterNames (false);
    ASSERT_EQ (names.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (names[(size_t) i], std::make_pair (i, "Pitch " + juce::String (i + 1)));
    // The shifter's name list does not depend on the include-mode-settings flag.
    EXPECT_EQ (module.getParameterNames (true), names);
    EXPECT_EQ (module.getSupportedSequencerModes(), std::vector<int> { GENERATE });
}

// Every type: a block of another size changes nothing; a block of the right size comes back byte
// for byte; a clone is of the same type.
TEST_F (GeneratorModuleTest, BlocksRoundTripExactlyAndOtherSizesAreIgnored)
{
    StepSequencerBlock step;
    for (int i = 0; i < 16; ++i)
    {
        // The fields vary per step: pitches run from -20 to 25, every third step is off, steps
        // with i % 4 == 1 are locked, and both multipliers are binary fractions. Because they are
        // exact, a byte-for-byte comparison after loading and serialising is exact too.
        step.steps[(size_t) i] = { i * 3 - 20, i % 3 != 0, i % 4 == 1, 0.25 * i, 2.0 - 0.125 * i };
    }
    step.length = 12;
    // All offsets and positions are below the length of 12, so neither loader resets them.
    step.startOffsets = { 0, 1, 2, 3, 11, 5, 6 };
    step.positions = { 11, 0, 4, 9, 2, 7, 1 };

    struct Case { int type; size_t size; juce::MemoryBlock block; };
    const Case cases[] = {
        { 1, 28, int32Block ({ 5, -7, 24, -24, 0, 1, 2 }) },
        { 2, 32, int32Block ({ 3, -4, 60, -36, 0, 0, 91, 100 }) },
        { 3, 448, step.write() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type);
        auto module = createBuiltInModule (c.type, &context, nullptr);
        ASSERT_NE (module, nullptr);
        const auto defaults = module->serialiseModuleData();
        EXPECT_EQ (defaults.getSize(), c.size);

        // A block one byte short, one byte long or empty must be ignored by both loaders, so the
        // serialised data stays equal to the defaults.
        for (const auto size : { c.size - 1, c.size + 1, (size_t) 0 })
        {
            module->loadModuleData (resized (c.block, size));
            module->loadSequencePosition (resized (c.block, size));
            EXPECT_EQ (module->serialiseModuleData(), defaults);
        }

        // The right-size block goes through both loaders because the step sequencer's settings
        // loader does not take positions; only the position loader does. Only then does
        // serialising reproduce the block.
        module->loadModuleData (c.block);
        module->loadSequencePosition (c.block);
        EXPECT_EQ (module->serialiseModuleData(), c.block);

        // Only the dynamic type of the clone is checked here. What a clone's settings hold is
        // tested separately.
        const auto copy = module->clone();
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (typeid (*copy), typeid (*module));
    }
}

TEST_F (GeneratorModuleTest, FactoryMakesTheThreeTypesWithTheirInitialProgressions)
{
    struct Case { int type; int progressionType; };
    // Each type has its own starting progression. getModuleXml already has 16 children before
    // anything is changed.
    for (const auto c : { Case { 1, progressionStatic }, Case { 2, progressionNoteTriggered }, Case { 3, progressionClocked } })
    {
        auto module = createBuiltInModule (c.type, &context, nullptr);
        ASSERT_NE (module, nullptr);
        EXPECT_EQ (module->getProgression().type, c.progressionType);
        // The saved state is complete from the start.
        EXPECT_EQ (module->getModuleXml().getNumChildElements(), 16);
    }
    EXPECT_NE (dynamic_cast<PitchShifterMidiModule*> (createBuiltInModule (1, &context, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<MidiControllerMidiModule*> (createBuiltInModule (2, &context, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<StepSequencerMidiModule*> (createBuiltInModule (3, &context, nullptr).get()), nullptr);
    // Type numbers 0 and 14 produce no module.
    EXPECT_EQ (createBuiltInModule (0, &context, nullptr), nullptr);
    EXPECT_EQ (createBuiltInModule (14, &context, nullptr), nullptr);

    // The manager puts a type-3 module in slot 0. changeModuleType then turns that slot into a
    // pitch shifter.
    PitchSequencerManager manager;
    ASSERT_TRUE (manager.addModule (3));
    EXPECT_NE (dynamic_cast<StepSequencerMidiModule*> (manager.slots[0].module.get()), nullptr);
    ASSERT_TRUE (manager.changeModuleType (1, 0, false));
    EXPECT_NE (dynamic_cast<PitchShifterMidiModule*> (manager.slots[0].module.get()), nullptr);
}

TEST_F (GeneratorModuleTest, ProgressionSupportPerTypeAndMode)
{
    PitchShifterMidiModule shifter (&context, nullptr);
    MidiControllerMidiModule controller (&context, nullptr);
    StepSequencerMidiModule sequencer (&context, nullptr);

    // The tables are indexed by progression type 0 to 3. The shifter supports only type 0 and the
    // controller only type 3.
    const std::vector<bool> shifterSupports { true, false, false, false };
    const std::vector<bool> controllerSupports { false, false, false, true };
    const std::vector<bool> sequencerSupports { false, true, true, true };
    const std::vector<bool> addingSupports { false, false, true, false };
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE (type);
        EXPECT_EQ (shifter.isProgressionTypeSupported (type), shifterSupports[(size_t) type]);
        EXPECT_EQ (controller.isProgressionTypeSupported (type), controllerSupports[(size_t) type]);
        EXPECT_EQ (sequencer.isProgressionTypeSupported (type), sequencerSupports[(size_t) type]);
    }

    // Adding mode narrows the step sequencer to a single progression type, type 2.
    sequencer.setSequencerMode (ADDING, true);
    for (int type = 0; type < 4; ++type)
        EXPECT_EQ (sequencer.isProgressionTypeSupported (type), addingSupports[(size_t) type]) << type;

    EXPECT_EQ (controller.getSupportedSequencerModes(), std::vector<int> { GENERATE });
    EXPECT_EQ (sequencer.getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY, ADDING }));
}

// MIDI controller -------------------------------------------------------------------------------

TEST_F (GeneratorModuleTest, ControllerLanesFollowTheNotesOfTheirChannel)
{
    MidiControllerMidiModule module (&context, nullptr);
    auto progression = module.getProgression();
    // Lane 0 is moved to channel 2, so it ignores the first note, which is on channel 1.
    progression.laneChannels[0] = 2;
    module.setProgression (progression, true);

    // Lane values are the note minus the default base note of 36. Note 48 gives 12 on lanes 1 to
    // 6, and note 30 on channel 2 gives -6 on every lane.
    module.onIncomingNoteOn (noteOn (1, 48));
    EXPECT_EQ (laneValues (module), (std::vector<double> { 0, 12, 12, 12, 12, 12, 12 }));

    const auto lanes = module.onIncomingNoteOn (noteOn (2, 30));
    EXPECT_EQ (laneValues (module), (std::vector<double> { -6, -6, -6, -6, -6, -6, -6 }));
    // The base's answer: every lane matches channel 2.
    EXPECT_EQ (lanes, (std::array<bool, 7> { true, true, true, true, true, true, true }));

    // A note-on of velocity 0 is a note-off: nothing moves.
    module.onIncomingNoteOn (noteOn (1, 100, 0));
    module.onIncomingNoteOn (juce::MidiMessage::noteOff (1, 100));
    EXPECT_EQ (module.getLaneValue (1), -6.0);
    EXPECT_EQ (module.getLaneValue (7), 0.0);
}

TEST_F (GeneratorModuleTest, ControllerLoadersTakeOnlyTheirOwnFields)
{
    MidiControllerMidiModule module (&context, nullptr);

    // The first seven ints of a settings block do not set lane values. The eighth is the base
    // note, so a later note 64 reads 64 - 60 = 4.
    module.loadModuleData (int32Block ({ 1, 2, 3, 4, 5, 6, 7, 60 }));
    EXPECT_EQ (laneValues (module), std::vector<double> (7, 0.0));
    EXPECT_EQ (module.baseNote, 60);
    module.onIncomingNoteOn (noteOn (1, 64));
    EXPECT_EQ (module.getLaneValue (0), 4.0);

    // Base notes outside 0 to 127 are rejected and 60 is kept. 127, the top of the range, is
    // accepted.
    for (const auto badNote : { -1, 128, 100000 })
    {
        module.loadModuleData (int32Block ({ 0, 0, 0, 0, 0, 0, 0, badNote }));
        EXPECT_EQ (module.baseNote, 60) << badNote;
    }
    module.loadModuleData (int32Block ({ 0, 0, 0, 0, 0, 0, 0, 127 }));
    EXPECT_EQ (module.baseNote, 127);

    // The position loader takes the first seven ints as lane values and leaves the base note
    // alone.
    module.loadSequencePosition (int32Block ({ 9, 8, 7, 6, 5, 4, 3, 0 }));
    EXPECT_EQ (laneValues (module), (std::vector<double> { 9, 8, 7, 6, 5, 4, 3 }));
    EXPECT_EQ (module.baseNote, 127);
}

TEST_F (GeneratorModuleTest, ShifterAndControllerClonesStartFromDefaults)
{
    // Clones start from default settings rather than the source's: zero offsets for the shifter
    // and base note 36 for the controller.
    PitchShifterMidiModule shifter (&context, nullptr);
    shifter.loadModuleData (int32Block ({ 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (shifter.clone()->serialiseModuleData(), juce::MemoryBlock (28, true));

    MidiControllerMidiModule controller (&context, nullptr);
    controller.loadModuleData (int32Block ({ 0, 0, 0, 0, 0, 0, 0, 50 }));
    EXPECT_EQ (controller.clone()->serialiseModuleData(), int32Block ({ 0, 0, 0, 0, 0, 0, 0, 36 }));
}

// Step sequencer --------------------------------------------------------------------------------

TEST_F (GeneratorModuleTest, StepSequencerLanesWalkTheSequenceAndWrap)
{
    StepSequencerMidiModule module (&context, nullptr);
    EXPECT_EQ (module.getSequenceLength(), 8);
    for (int step = 0; step < 8; ++step)
        module.steps[(size_t) step].pitch = step * 2;

    // Lane 3 reads pitches 0, 2, …, 14 and wraps after eight advances. Advance 9, for example,
    // reads (9 % 8) × 2 = 2.
    for (int advance = 0; advance < 20; ++advance)
    {
        EXPECT_EQ (module.getLaneValue (3), (advance % 8) * 2) << advance;
        module.advanceLane (3);
    }

    module.positions[2] = 6;
    // Shortening the sequence to 4 pulls positions at or past the new end back to step 3. Lane 2
    // goes from 6 to 3, and lane 3, after 20 advances, was at 20 % 8 = 4.
    module.setSequenceLength (4);
    EXPECT_EQ (module.positions[2], 3);
    EXPECT_EQ (module.positions[3], 3); // was 4
    // Lengths 0 and 17 lie outside 1 to 16 and are ignored, so the length stays 4.
    module.setSequenceLength (0);
    module.setSequenceLength (17);
    EXPECT_EQ (module.getSequenceLength(), 4);

    module.startOffsets = { 0, 1, 2, 3, 0, 0, 0 };
    // resetPositions copies each lane's start offset into its position.
    module.resetPositions();
    EXPECT_EQ (module.positions, (std::array<std::int32_t, 7> { 0, 1, 2, 3, 0, 0, 0 }));
}

TEST_F (GeneratorModuleTest, StepSequencerPositionsOutsideTheSequenceAreNeverUsedAsSteps)
{
    StepSequencerMidiModule module (&context, nullptr);
    for (int step = 0; step < 16; ++step)
        module.steps[(size_t) step].pitch = step + 1;

    // A position beyond the end or below the start wraps to the first step on its next advance.
    for (const auto stray : { 8, 12, 15, 16, 1000, -1, -100000, std::numeric_limits<std::int32_t>::max() })
    {
        SCOPED_TRACE (stray);
        module.positions[0] = stray;
        // A stray position inside the 16 stored steps still reads that step's pitch, even past the
        // length of 8; 12, for example, reads 13. Anything else reads 0. Each advance then
        // restarts at 0.
        const auto expected = (stray >= 0 && stray < 16) ? (double) stray + 1 : 0.0;
        EXPECT_EQ (module.getLaneValue (0), expected);
        module.advanceLane (0);
        EXPECT_EQ (module.positions[0], 0);
    }

    module.positions[0] = 40;
    // A position outside the steps gives a zero gate, zero velocity and a disabled step.
    EXPECT_EQ (module.getGateMultiplier(), 0.0);
    EXPECT_EQ (module.getVelocityMultiplier(), 0.0);
    EXPECT_FALSE (module.isCurrentStepEnabled());

    // Positions loaded from a block: out of the block's sequence they start it again.
    StepSequencerBlock block;
    // Against the block's length of 6, positions 0 to 5 are kept. 6, -1, 16 and 1000 become 0.
    block.length = 6;
    block.positions = { 5, 6, -1, 16, 1000, 0, 3 };
    StepSequencerMidiModule loaded (&context, nullptr);
    loaded.loadSequencePosition (block.write());
    EXPECT_EQ (loaded.positions, (std::array<std::int32_t, 7> { 5, 0, 0, 0, 0, 0, 3 }));
}

TEST_F (GeneratorModuleTest, StepSequencerStateRestoresPositionsAgainstItsOwnLength)
{
    StepSequencerMidiModule source (&context, nullptr);
    source.setSequenceLength (16);
    source.positions = { 12, 15, 0, 9, 3, 8, 10 };
    source.steps[12].pitch = 7;
    // writeModuleState produces the text that getStateText returns. Restoring applies the saved
    // length of 16 before the positions, so 12 and 15 survive and lane 0 reads step 12's pitch of
    // 7.
    source.writeModuleState();

    // A fresh module has length 8; the state's length 16 keeps positions 8..15.
    StepSequencerMidiModule restored (&context, nullptr);
    restored.loadFromXmlText (source.getStateText());
    EXPECT_EQ (restored.getSequenceLength(), 16);
    EXPECT_EQ (restored.positions, source.positions);
    EXPECT_EQ (restored.getLaneValue (0), 7.0);
}

TEST_F (GeneratorModuleTest, StepSequencerLoadKeepsEachLaneRelativeToItsStart)
{
    StepSequencerMidiModule module (&context, nullptr);
    module.positions = { 7, 3, 1, 0, 0, 0, 0 };
    // The settings loader moves each lane by the change in its start offset, so lane 1 goes from
    // offset 1 to 4, a shift of 3.
    module.startOffsets = { 0, 1, 0, 0, 0, 0, 0 };

    StepSequencerBlock block;
    block.steps[0].pitch = 5;
    block.startOffsets = { 2, 4, 8, -1, 0, 0, 7 };
    block.positions = { 1, 1, 1, 1, 1, 1, 1 }; // not taken by the settings loader
    module.loadModuleData (block.write());

    // Lane 0: 7 + 2 leaves the sequence, so 0. Lane 1: 3 + 3 = 6. Lanes 2 and 3: offsets out of
    // range, unchanged. Lane 6: 0 + 7 = 7.
    EXPECT_EQ (module.positions, (std::array<std::int32_t, 7> { 0, 6, 1, 0, 0, 0, 7 }));
    // Offsets 8 and -1 fall outside the length-8 sequence, so lanes 2 and 3 keep start offset 0.
    EXPECT_EQ (module.startOffsets, (std::array<std::int32_t, 7> { 2, 4, 0, 0, 0, 0, 7 }));
    EXPECT_EQ (module.getFirstStepPitch(), 5);

    // The position loader takes the positions and the unlocked pitches only.
    StepSequencerBlock next;
    // The next block has length 3, and its positions of 2 lie inside it. Each of its steps is off,
    // locked, pitch 9 and gate 4, so the checks show which of these the position loader takes.
    next.length = 3;
    for (auto& step : next.steps)
        step = { 9, false, true, 4.0, 4.0 };
    next.positions = { 2, 2, 2, 2, 2, 2, 2 };
    // Locking step 1 in the module makes the loader keep its pitch of -3. The module's on flags,
    // lock flags, gates and length stay unchanged.
    module.steps[1].pitchLocked = true;
    module.steps[1].pitch = -3;
    module.loadSequencePosition (next.write());
    EXPECT_EQ (module.positions, (std::array<std::int32_t, 7> { 2, 2, 2, 2, 2, 2, 2 }));
    EXPECT_EQ (module.steps[0].pitch, 9);
    EXPECT_EQ (module.steps[1].pitch, -3);
    EXPECT_TRUE (module.steps[0].on);
    EXPECT_FALSE (module.steps[0].pitchLocked);
    EXPECT_EQ (module.steps[0].gateMultiplier, 1.0);
    EXPECT_EQ (module.getSequenceLength(), 8);
}

TEST_F (GeneratorModuleTest, StepSequencerParameters)
{
    struct Case { int index; float x; bool rangeFlag; int step; int expectedPitch; };
    // Indices 4 to 19 set the pitches of steps 0 to 15 with the shifter's scaling. Index 10 at
    // 0.25 with the flag gives 24 × 0.25 + 0.5 = 6.5, truncated to 6, minus 12, which is -6.
    const Case pitchCases[] = {
        { 4, 1.0f, true, 0, 12 }, { 4, 0.0f, false, 0, -24 }, { 19, 1.0f, false, 15, 24 }, { 10, 0.25f, true, 6, -6 },
    };
    for (const auto& c : pitchCases)
    {
        StepSequencerMidiModule module (&context, nullptr);
        module.setParameter (c.index, c.x, c.rangeFlag);
        EXPECT_EQ (module.steps[(size_t) c.step].pitch, c.expectedPitch) << c.index << " " << c.x;
    }

    struct LengthCase { float x; int length; };
    // The cases fit a length of 1 + 15x rounded half to even, clamped to 1 to 16. Here 0.5 gives
    // 8.5, which rounds to 8; 0.3 gives 5.5, which rounds to 6; and -4 and 9 clamp to the ends.
    for (const auto c : { LengthCase { 0.5f, 8 }, LengthCase { 0.0f, 1 }, LengthCase { 1.0f, 16 }, LengthCase { 0.1f, 2 }, // 2.5 in single precision, to even
                          LengthCase { 0.3f, 6 }, LengthCase { -4.0f, 1 }, LengthCase { 9.0f, 16 } })
    {
        StepSequencerMidiModule module (&context, nullptr);
        module.setParameter (20, c.x, true);
        EXPECT_EQ (module.getSequenceLength(), c.length) << c.x;
    }

    StepSequencerMidiModule module (&context, nullptr);
    // Index 1 sets the generate-mode velocity and index 3 the adding-mode probability. Both are
    // stored as given.
    module.setParameter (1, 0.3f, true);
    module.setParameter (3, 0.6f, true);
    EXPECT_FLOAT_EQ ((float) module.getGateSettings().generateModeVelocity, 0.3f);
    EXPECT_FLOAT_EQ ((float) module.getAddingSettings().addingModeProbability, 0.6f);
    module.setParameter (2, 1.0f, true); // synced: division int(21 + 0.5) = 21
    EXPECT_EQ (module.getProgression().division, 21);
    module.setParameter (0, 0.25f, true); // relative gate length
    EXPECT_DOUBLE_EQ (module.getGateSettings().generateModeGateLengthRelativeLength, 0.25);

    // Index 21 is out of range, and a NaN length or an infinite pitch is refused, so the
    // serialised settings stay the same.
    const auto before = module.serialiseModuleData();
    module.setParameter (21, 1.0f, true);
    module.setParameter (20, std::numeric_limits<float>::quiet_NaN(), true);
    module.setParameter (4, std::numeric_limits<float>::infinity(), true);
    EXPECT_EQ (module.serialiseModuleData(), before);
}

TEST_F (GeneratorModuleTest, StepSequencerParameterListFollowsModeAndProgression)
{
    const auto indices = [] (StepSequencerMidiModule& module, bool includeModeSettings)
    {
        std::vector<int> result;
        for (const auto& [index, name] : module.getParameterNames (includeModeSettings))
            result.push_back (index);
        return result;
    };
    // Every list ends with the length (index 20) followed by the 16 step pitches (4 to 19). Only
    // the leading mode-dependent entries differ.
    const auto tail = [] (std::vector<int> head)
    {
        head.push_back (20);
        for (int i = 4; i <= 19; ++i)
            head.push_back (i);
        return head;
    };

    StepSequencerMidiModule module (&context, nullptr);
    // Without mode settings only the speed (index 2) leads the list.
    EXPECT_EQ (indices (module, true), tail ({ 0, 1, 2 }));
    EXPECT_EQ (indices (module, false), tail ({ 2 }));

    auto progression = module.getProgression();
    progression.type = progressionPerLoopCycle;
    module.setProgression (progression, true);
    // Under per-loop-cycle progression the speed, index 2, drops out of the list.
    EXPECT_EQ (indices (module, true), tail ({ 0, 1 }));

    module.setSequencerMode (ADDING, true);
    // Adding mode lists speed and probability (2 and 3). Modify mode lists only the speed.
    EXPECT_EQ (indices (module, true), tail ({ 2, 3 }));
    module.setSequencerMode (MODIFY, true);
    EXPECT_EQ (indices (module, true), tail ({ 2 }));

    const auto names = module.getParameterNames (false);
    EXPECT_EQ (names[1], std::make_pair (20, juce::String ("Sequence length")));
    EXPECT_EQ (names[2], std::make_pair (4, juce::String ("Step 1 pitch")));
    EXPECT_EQ (names.back(), std::make_pair (19, juce::String ("Step 16 pitch")));
}

TEST_F (GeneratorModuleTest, StepSequencerStepSwitchesNotifyAtOnce)
{
    std::vector<juce::String> reasons;
    // The callback records each reason as it arrives, with the step numbered as index + 1: index
    // 16 gives "#17" and -1 gives "#0". Of the 16 stored steps only step 2 changes.
    StepSequencerMidiModule module (&context, [&reasons] (const juce::String&, const juce::String& reason) { reasons.push_back (reason); });

    module.setStepEnabled (2, false);
    module.setStepEnabled (16, true);
    module.setStepEnabled (-1, false);
    EXPECT_EQ (reasons, (std::vector<juce::String> { "Step stage #3 off", "Step stage #17 on", "Step stage #0 off" }));
    EXPECT_FALSE (module.steps[2].on);
    for (int step = 0; step < 16; ++step)
        EXPECT_EQ (module.steps[(size_t) step].on, step != 2) << step;

    // isCurrentStepEnabled reads the step at lane 0's position.
    module.positions[0] = 2;
    EXPECT_FALSE (module.isCurrentStepEnabled());
    module.positions[0] = 3;
    EXPECT_TRUE (module.isCurrentStepEnabled());
}

TEST_F (GeneratorModuleTest, StepSequencerCurrentStepFollowsTheLastBranchInAddingMode)
{
    StepSequencerMidiModule module (&context, nullptr);
    module.steps[0].gateMultiplier = 0.5;
    module.steps[4].gateMultiplier = 1.5;
    module.steps[4].velocityMultiplier = 0.25;
    // Outside adding mode the gate and velocity multipliers come from the step at lane 0's
    // position, here step 4.
    module.positions[0] = 4;
    EXPECT_EQ (module.getGateMultiplier(), 1.5);
    EXPECT_EQ (module.getVelocityMultiplier(), 0.25);

    module.setSequencerMode (ADDING, true);
    // Adding mode builds ten branch clones. After the switch the module reads 0.5, step 0's gate,
    // and no longer its own lane 0 at step 4.
    ASSERT_EQ (module.branches.size(), 10u);
    auto& branch = dynamic_cast<StepSequencerMidiModule&> (*module.branches[3].clone);
    // Clones carry the steps but start at their start offsets.
    EXPECT_EQ (branch.steps[4].gateMultiplier, 1.5);
    EXPECT_EQ (branch.positions[0], 0);
    EXPECT_EQ (module.getGateMultiplier(), 0.5);

    // Once branch 3 sits on step 4 and is the last branch, the module reads 1.5. An index beyond
    // the ten branches reads 0.5 again.
    branch.positions[0] = 4;
    module.lastBranchIndex = 3;
    EXPECT_EQ (module.getGateMultiplier(), 1.5);
    module.lastBranchIndex = 57;
    EXPECT_EQ (module.getGateMultiplier(), 0.5);
}

TEST_F (GeneratorModuleTest, ClockedStepSequencerMovesEveryLaneOneStepPerStepLength)
{
    context.setSampleRate (48000.0);
    context.setTempo (120.0);
    StepSequencerMidiModule module (&context, nullptr);
    for (const auto [step, pitch] : { std::pair { 0, 0 }, std::pair { 1, 3 }, std::pair { 2, 7 }, std::pair { 3, 12 } })
        module.steps[(size_t) step].pitch = pitch;
    module.setSequenceLength (4);
    module.setRunStateRunning();

    // Division 9 is a quarter bar: 24000 samples at 120 bpm and 48 kHz.
    const int expected[] = { 0, 3, 7, 12, 0, 3 };
    // Fifty blocks of 480 samples make 24000, one step, so each pass reads the next pitch from
    // lane 5. After four steps the sequence wraps back to 0.
    for (int step = 0; step < 6; ++step)
    {
        EXPECT_EQ (module.getOutputPitch (5), expected[step]) << step;
        for (int block = 0; block < 24000 / 480; ++block)
            module.advanceClock (480, false);
    }
}
} // namespace

namespace
{
// Note length and sequence speed come from a knob of 0..1; a value beyond it from the link takes
// the nearer end, so every length stays one the module can use.
TEST (GeneratorModuleParameters, NoteLengthAndSpeedBeyondZeroToOneTakeTheNearerEnd)
{
    SequencerContext context;
    struct Case { float x; float clamped; };
    const Case cases[] = { { 2.0f, 1.0f }, { 1.0e10f, 1.0f }, { -1.0f, 0.0f }, { -1.0e10f, 0.0f } };

    // These types all accept parameter 0 as the gate length and parameter 2 as the speed. The
    // length used depends on the gate length type (3 for synced steps, 2 for seconds), and the
    // speed sets the division when synced and seconds when not.
    for (const auto type : { 3, 4, 5, 6, 7, 11 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << ", x " << c.x);
            // With clamped x of 1 this gives int(21.5) = 21. With 0 it gives 0.
            const auto syncedSteps = (int) (21.0f * c.clamped + 0.5f);
            // The seconds run from 0.01 at 0 to 60.0 at 1.
            const auto seconds = c.clamped * 59.99 + 0.01;

            auto module = createBuiltInModule (type, &context, nullptr);
            GateSettings gate;
            gate.generateModeGateLengthType = 3;
            module->setGateSettings (gate);
            module->setParameter (0, c.x, true);
            EXPECT_EQ (module->getGateSettings().generateModeGateLengthSyncedLength, syncedSteps);

            gate.generateModeGateLengthType = 2;
            module->setGateSettings (gate);
            module->setParameter (0, c.x, true);
            EXPECT_DOUBLE_EQ (module->getGateSettings().generateModeGateLengthSecondsLength, seconds);

            module->setParameter (2, c.x, true);
            EXPECT_EQ (module->getProgression().division, syncedSteps);
            auto progression = module->getProgression();
            progression.synced = false;
            // Turning sync off makes parameter 2 set the progression's seconds rather than its
            // division.
            module->setProgression (progression, true);
            module->setParameter (2, c.x, true);
            EXPECT_DOUBLE_EQ (module->getProgression().seconds, seconds);
        }
    }
}
} // namespace
