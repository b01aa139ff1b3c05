#include "sequencer/ModuleFactory.h"
#include "sequencer/TimingMidiModule.h"
#include "tests/sequencer/FreeClockTestSupport.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleBlockBytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace velmarin::test;

constexpr double sampleRate = 48000.0;
constexpr int samplesPerMillisecond = 48;

class TimingModuleTest : public testing::Test
{
protected:
    TimingModuleTest()
    {
        context.setTempo (120.0);
        context.setSampleRate (sampleRate);
    }

    // Step delays (ms) over a sequence of the given length.
    void useStepDelays (std::initializer_list<std::int32_t> delays, std::int32_t length, int progressionType)
    {
        ModuleBlockBytes block (88);
        block.int32At (0, TimingMidiModule::stepDelays).int32At (4, 2).int32At (20, length);
        size_t offset = 24;
        for (const auto delay : delays)
        {
            block.int32At (offset, delay);
            offset += 4;
        }
        timing.loadModuleData (block.get());

        auto progression = timing.getProgression();
        progression.type = progressionType;
        progression.synced = false;
        progression.seconds = 0.5; // 24000 samples
        timing.setProgression (progression, true);
        ASSERT_EQ (timing.getProgression().type, progressionType);
    }

    std::vector<MidiEvent> block (std::int64_t start, int numSamples, const std::vector<MidiEvent>& input)
    {
        juce::MidiBuffer midi;
        for (const auto& e : input)
            addEvent (midi, e, (int) (e.time - start));
        timing.processBlock (midi, numSamples, start, 0, false);
        return heardEventsOf (midi, start);
    }

    SequencerContext context;
    TimingMidiModule timing { &context, nullptr };
};

TEST_F (TimingModuleTest, SwingDelaysNotesOnOddGridSlotsAndTheirNoteOffsAcrossBlocks)
{
    // Sixteenths at 120 bpm and 48 kHz: a grid of 6000 samples; half of it is 3000.
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();

    const std::vector<MidiEvent> input {
        noteOn (100, 1, 60, 100),   noteOff (700, 1, 60),   // even slot: at once
        noteOn (6100, 1, 62, 90),   noteOff (7000, 1, 62),  // odd slot: 3000 late, note-off too
        noteOn (12050, 2, 64, 80),  noteOff (12100, 2, 64), // even again
        noteOn (23000, 1, 65, 70),  noteOff (30000, 1, 65), // odd; the note-off comes after it sounded
    };
    const std::vector<MidiEvent> expected {
        noteOn (100, 1, 60, 100),  noteOff (700, 1, 60),   noteOn (9100, 1, 62, 90), noteOff (10000, 1, 62),
        noteOn (12050, 2, 64, 80), noteOff (12100, 2, 64), noteOn (26000, 1, 65, 70), noteOff (30000, 1, 65),
    };
    EXPECT_EQ (runTimeline (timing, input, 32768, 512), expected);
}

TEST_F (TimingModuleTest, ANoteDelayedWithinItsBlockSoundsThereAndSoDoesItsNoteOff)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();
    const auto output = runTimeline (timing, { noteOn (6100, 1, 62, 90), controller (6200, 1, 1, 5), noteOff (6600, 1, 62) }, 12000, 12000);
    const std::vector<MidiEvent> expected { controller (6200, 1, 1, 5), noteOn (9100, 1, 62, 90), noteOff (9600, 1, 62) };
    EXPECT_EQ (output, expected);
}

TEST_F (TimingModuleTest, StepDelaysAlternateAsTheClockMovesTheStep)
{
    useStepDelays ({ 0, 100 }, 2, progressionClocked);
    timing.setRunStateRunning();

    const std::vector<MidiEvent> input {
        noteOn (100, 1, 60, 100),   noteOff (1100, 1, 60),  noteOn (24100, 1, 61, 100), noteOff (25100, 1, 61),
        noteOn (48100, 1, 62, 100), noteOff (49100, 1, 62), noteOn (72100, 1, 63, 100), noteOff (73100, 1, 63),
    };
    constexpr int delay = 100 * samplesPerMillisecond;
    const std::vector<MidiEvent> expected {
        noteOn (100, 1, 60, 100),   noteOff (1100, 1, 60),  noteOn (24100 + delay, 1, 61, 100), noteOff (25100 + delay, 1, 61),
        noteOn (48100, 1, 62, 100), noteOff (49100, 1, 62), noteOn (72100 + delay, 1, 63, 100), noteOff (73100 + delay, 1, 63),
    };
    EXPECT_EQ (runTimeline (timing, input, 98304, 512), expected);
}

TEST_F (TimingModuleTest, EachNoteOffBelongsToItsOwnDelayedNote)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();

    // Two short notes of the same number, both still waiting when their note-offs come.
    const std::vector<MidiEvent> input { noteOn (6100, 1, 60, 100), noteOff (6200, 1, 60), noteOn (6300, 1, 60, 90), noteOff (6400, 1, 60) };
    const std::vector<MidiEvent> expected { noteOn (9100, 1, 60, 100), noteOff (9200, 1, 60), noteOn (9300, 1, 60, 90), noteOff (9400, 1, 60) };
    EXPECT_EQ (runTimeline (timing, input, 12288, 512), expected);
    for (const auto& slot : timing.delayedNotes)
        EXPECT_FALSE (slot.taken);
}

TEST_F (TimingModuleTest, ARepeatedNoteCutsItsStillSoundingDelayedCopy)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();

    // The copy sounds from 14000 and would end at 14500; the new note at 14200 cuts it 16 earlier.
    const std::vector<MidiEvent> input { noteOn (11000, 1, 60, 100), noteOff (11500, 1, 60), noteOn (14200, 1, 60, 90), noteOff (15000, 1, 60) };
    const std::vector<MidiEvent> expected { noteOn (14000, 1, 60, 100), noteOff (14184, 1, 60), noteOn (14200, 1, 60, 90), noteOff (15000, 1, 60) };
    EXPECT_EQ (runTimeline (timing, input, 16384, 512), expected);
}

TEST_F (TimingModuleTest, ACutOnTheBlocksFirstSampleMovesTheNewNoteOnLater)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();

    // 14336 starts a block of 512.
    const std::vector<MidiEvent> input { noteOn (11000, 1, 60, 100), noteOff (11500, 1, 60), noteOn (14336, 1, 60, 90) };
    const std::vector<MidiEvent> expected { noteOn (14000, 1, 60, 100), noteOff (14336, 1, 60), noteOn (14344, 1, 60, 90) };
    EXPECT_EQ (runTimeline (timing, input, 16384, 512), expected);
}

TEST_F (TimingModuleTest, ADelayedEventScheduledForAnEarlierNoteNeverActsOnTheSlotsNextNote)
{
    // Under note triggers every note-on moves the step: delays alternate 100 ms, none, 100 ms.
    useStepDelays ({ 0, 100 }, 2, progressionNoteTriggered);
    timing.setRunStateRunning();

    // The first note sounds at 4800; its note-off (received at 4000) falls due at 8800, in the
    // next block, where the slot has meanwhile been cut and taken by a later note.
    EXPECT_EQ (block (0, 6000, { noteOn (0, 1, 60, 100), noteOff (4000, 1, 60) }), std::vector<MidiEvent> { noteOn (4800, 1, 60, 100) });

    const std::vector<MidiEvent> expected { noteOff (6984, 1, 60), noteOn (7000, 1, 60, 90), noteOn (12300, 1, 62, 80), noteOff (13000, 1, 62) };
    EXPECT_EQ (block (6000, 14000, { noteOn (7000, 1, 60, 90), noteOn (7500, 1, 62, 80), noteOff (13000, 1, 62) }), expected);
}

TEST_F (TimingModuleTest, AStopEndsSoundingCopiesAndKeepsWaitingNotesUnlessItResets)
{
    for (const auto reset : { false, true })
    {
        TimingMidiModule module { &context, nullptr };
        module.swingAmount = 0.5;
        module.setRunStateRunning();

        // A sounds from 9100 until its delayed note-off at 10000; B waits until 10500.
        const std::vector<MidiEvent> input { noteOn (6100, 1, 60, 100), noteOff (7000, 1, 60), noteOn (7500, 1, 64, 100), noteOff (8000, 1, 64) };
        const auto stopAt = 9216;
        const auto output = runTimeline (module, input, 12288, 512, [&] (std::int64_t start) {
            if (start == stopAt)
            {
                if (reset)
                    module.setRunStateStopAndReset();
                else
                    module.setRunStateStopped();
            }
            else if (start == stopAt + 512)
            {
                module.setRunStateRunning();
            }
        });

        std::vector<MidiEvent> expected { noteOn (9100, 1, 60, 100), noteOff (stopAt, 1, 60) };
        if (! reset)
        {
            expected.push_back (noteOn (10500, 1, 64, 100));
            expected.push_back (noteOff (11000, 1, 64));
        }
        EXPECT_EQ (output, expected) << (reset ? "stop and reset" : "stop");
        EXPECT_EQ (module.getRunState(), 0);
        if (reset)
        {
            for (const auto& slot : module.delayedNotes)
                EXPECT_FALSE (slot.taken);
        }
    }
}

// A note of the same key comes on the first sample of the block that performs a stop: the
// sounding copy's note-off goes out before the new note-on, so the new note is not cut.
TEST_F (TimingModuleTest, AStopEndsTheSoundingCopyBeforeANewNoteOfItsKeyOnTheSameSample)
{
    for (const auto reset : { false, true })
    {
        TimingMidiModule module { &context, nullptr };
        module.swingAmount = 0.5;
        module.setRunStateRunning();

        // 60 sounds from 9100 until its delayed note-off at 10000; the stop comes at 9216.
        const auto stopAt = 9216;
        const std::vector<MidiEvent> input { noteOn (6100, 1, 60, 100), noteOff (7000, 1, 60), noteOn (stopAt, 1, 60, 90),
                                             noteOff (stopAt + 100, 1, 60) };
        const auto output = runTimeline (module, input, 12288, 512, [&] (std::int64_t start) {
            if (start == stopAt)
                reset ? module.setRunStateStopAndReset() : module.setRunStateStopped();
        });

        const std::vector<MidiEvent> expected { noteOn (9100, 1, 60, 100), noteOff (stopAt, 1, 60), noteOn (stopAt, 1, 60, 90),
                                                noteOff (stopAt + 100, 1, 60) };
        EXPECT_EQ (output, expected) << (reset ? "stop and reset" : "stop");
    }
}

// The note-off of a note still waiting for its delay comes in the very block that performs a
// stop: a plain stop keeps the note, which then sounds and ends after the same delay; a stop with
// reset drops it, and the note-off passes with nothing left to end.
TEST_F (TimingModuleTest, ANoteOffInTheStoppingBlockStillReachesItsWaitingNote)
{
    for (const auto reset : { false, true })
    {
        TimingMidiModule module { &context, nullptr };
        module.swingAmount = 0.5;
        module.setRunStateRunning();

        // 62 comes in an odd grid slot: due at 9100. The stop is performed by the block from 6656.
        const std::vector<MidiEvent> input { noteOn (6100, 1, 62, 90), noteOff (6700, 1, 62) };
        const auto output = runTimeline (module, input, 12288, 512, [&] (std::int64_t start) {
            if (start == 6656)
                reset ? module.setRunStateStopAndReset() : module.setRunStateStopped();
            else if (start == 7168)
                module.setRunStateRunning();
        });

        const auto expected = reset ? std::vector<MidiEvent> { noteOff (6700, 1, 62) }
                                    : std::vector<MidiEvent> { noteOn (9100, 1, 62, 90), noteOff (9700, 1, 62) };
        EXPECT_EQ (output, expected) << (reset ? "stop and reset" : "stop");
    }
}

// A note-off first ends a note of its own channel, waiting or already out, before one waiting on
// another channel; and a cut or a delayed note-off never comes ahead of the note it ends.
TEST_F (TimingModuleTest, NoteOffsEndTheirOwnNotesAndNeverComeAheadOfThem)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();

    // Odd slot (6000..12000): every event 3000 late. 64 on channel 1 sounds at 9100; 64 on
    // channel 2 at 9107 cuts it, at its start (16 earlier would be before it). Both 66 wait when
    // channel 2's note-off comes: it takes channel 2's note, though channel 1's waits first.
    const std::vector<MidiEvent> input { noteOn (6100, 1, 64, 100), noteOn (6107, 2, 64, 90), noteOff (6200, 1, 64),
                                         noteOn (6300, 1, 66, 80),  noteOn (6310, 2, 66, 70), noteOff (6400, 2, 66),
                                         noteOff (6500, 1, 66),     noteOff (6600, 2, 64) };
    const std::vector<MidiEvent> expected {
        noteOn (9100, 1, 64, 100), noteOff (9100, 1, 64), noteOn (9107, 2, 64, 90), //
        noteOn (9300, 1, 66, 80),  noteOff (9300, 1, 66), noteOn (9310, 2, 66, 70), //
        noteOff (9400, 2, 66),     noteOff (9600, 2, 64),
    };
    EXPECT_EQ (runTimeline (timing, input, 12288, 512), expected);
}

TEST_F (TimingModuleTest, StopAndResetStartsTheSwingGridAgain)
{
    timing.swingAmount = 0.5;
    timing.setRunStateRunning();
    block (0, 7000, {}); // into the odd slot
    EXPECT_EQ (timing.swingParity, 1);

    timing.setRunStateStopAndReset();
    block (7000, 512, {});
    EXPECT_EQ (timing.swingParity, 0);
    EXPECT_EQ (timing.swingPhase, 0.0);
    timing.setRunStateRunning();
    EXPECT_EQ (block (7512, 512, { noteOn (7600, 1, 60, 100) }), std::vector<MidiEvent> { noteOn (7600, 1, 60, 100) });
}

TEST_F (TimingModuleTest, HumanizeDelaysByWholeMillisecondsFromTheModulesOwnGenerator)
{
    timing.timingType = TimingMidiModule::humanize;
    timing.humanizeMilliseconds = 25;
    timing.random.setSeed (1234);
    juce::Random reference (1234);

    std::vector<MidiEvent> input;
    std::vector<MidiEvent> expected;
    for (int i = 0; i < 12; ++i)
    {
        const auto time = 5000 * i + 17;
        const auto milliseconds = reference.nextInt (25);
        input.push_back (noteOn (time, 1, 60 + i, 100));
        input.push_back (noteOff (time + 3000, 1, 60 + i));
        expected.push_back (noteOn (time + milliseconds * samplesPerMillisecond, 1, 60 + i, 100));
        expected.push_back (noteOff (time + 3000, 1, 60 + i)); // after the delayed note-on: passes straight
    }
    EXPECT_EQ (runTimeline (timing, input, 61440, 512), expected);
}

TEST_F (TimingModuleTest, AHumanizeOutsideItsRangeIsClampedBeforeTheDraw)
{
    timing.timingType = TimingMidiModule::humanize;

    timing.humanizeMilliseconds = -5;
    EXPECT_EQ (timing.computeDelay(), 0);
    timing.humanizeMilliseconds = 0;
    EXPECT_EQ (timing.computeDelay(), 0);

    timing.humanizeMilliseconds = 100000;
    timing.random.setSeed (99);
    juce::Random reference (99);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (timing.computeDelay(), reference.nextInt (500) * samplesPerMillisecond);

    // Loaded values are brought into range as well.
    timing.loadModuleData (ModuleBlockBytes (88).int32At (0, 2).int32At (4, 2).int32At (16, -40).get());
    EXPECT_EQ (timing.humanizeMilliseconds, 0);
    timing.loadModuleData (ModuleBlockBytes (88).int32At (0, 2).int32At (4, 2).int32At (16, 9999).get());
    EXPECT_EQ (timing.humanizeMilliseconds, 500);
}

TEST_F (TimingModuleTest, StepDelaysConvertInSixtyFourBitsAndTheStepIndexStaysWithinTheDelays)
{
    timing.timingType = TimingMidiModule::stepDelays;
    timing.stepDelayMilliseconds[0] = 10;
    timing.stepDelayMilliseconds[5] = 20;

    struct StepCase
    {
        std::int32_t length;
        std::int32_t currentStep;
        std::int32_t expectedStep;
    };
    const StepCase cases[] = { { 8, 5, 5 }, { 8, 20, 0 }, { 8, 8, 0 }, { 40, 20, 0 }, { 40, 15, 15 }, { 40, -3, 0 }, { 0, 0, 0 }, { -4, 2, 0 } };
    for (const auto& c : cases)
    {
        timing.length = c.length;
        timing.currentStep = c.currentStep;
        const auto delay = timing.computeDelay();
        EXPECT_EQ (timing.currentStep, c.expectedStep) << "length " << c.length << ", step " << c.currentStep;
        EXPECT_EQ (delay, timing.stepDelayMilliseconds[(size_t) c.expectedStep] * samplesPerMillisecond);
    }

    // 2^31 - 1 ms is far more samples than an int32 holds: the delay saturates instead of wrapping.
    timing.length = 8;
    timing.currentStep = 0;
    timing.stepDelayMilliseconds[0] = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ (timing.computeDelay(), std::numeric_limits<std::int32_t>::max());
    timing.stepDelayMilliseconds[0] = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ (timing.computeDelay(), std::numeric_limits<std::int32_t>::min());

    // Such a note waits; a negative delay sounds at once.
    timing.stepDelayMilliseconds[0] = std::numeric_limits<std::int32_t>::max();
    EXPECT_TRUE (block (0, 512, { noteOn (10, 1, 60, 100) }).empty());
    EXPECT_TRUE (timing.delayedNotes[0].taken);
    timing.stepDelayMilliseconds[0] = -50;
    EXPECT_EQ (block (512, 512, { noteOn (600, 1, 61, 100) }), std::vector<MidiEvent> { noteOn (600, 1, 61, 100) });
}

TEST_F (TimingModuleTest, ANonFiniteSwingAmountCountsAsNone)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = { { nan, 0.0 }, { infinity, 0.0 }, { -infinity, 0.0 }, { 5.0, 1.0 }, { -0.5, 0.0 }, { 0.3, 0.3 } };
    for (const auto& [loaded, expected] : cases)
    {
        timing.loadModuleData (ModuleBlockBytes (88).int32At (0, 1).int32At (4, 2).float64At (8, loaded).get());
        EXPECT_EQ (timing.swingAmount, expected) << loaded;
    }

    // Even one set directly never reaches the integer conversion.
    timing.swingAmount = nan;
    timing.swingParity = 1;
    EXPECT_EQ (timing.computeDelay(), 0);
    timing.swingAmount = 1.0e300;
    EXPECT_EQ (timing.computeDelay(), 6000);
}

TEST_F (TimingModuleTest, BlocksTakeOnlyKnownTypesAndReadMissingFieldsAsZero)
{
    ModuleBlockBytes written (88);
    written.int32At (0, 3).int32At (4, 1).float64At (8, 0.25).int32At (16, 40).int32At (20, 5);
    for (size_t i = 0; i < 16; ++i)
        written.int32At (24 + 4 * i, (std::int32_t) (i + 1) * 10);
    timing.loadModuleData (written.get());
    EXPECT_EQ (timing.serialiseModuleData(), written.get());

    // Unknown timing type and grid stay; the rest is read.
    timing.loadModuleData (ModuleBlockBytes (88).int32At (0, 7).int32At (4, 0).float64At (8, 0.5).int32At (16, 12).int32At (20, 3).get());
    EXPECT_EQ (timing.timingType, 3);
    EXPECT_EQ (timing.swingGrid, 1);
    EXPECT_EQ (timing.swingAmount, 0.5);
    EXPECT_EQ (timing.humanizeMilliseconds, 12);
    EXPECT_EQ (timing.length, 3);
    EXPECT_EQ (timing.stepDelayMilliseconds[0], 0);

    // A short block: what it lacks reads as 0.
    timing.loadModuleData (ModuleBlockBytes (88).int32At (0, 2).int32At (4, 3).float64At (8, 0.125).int32At (16, 30).int32At (20, 9)
                               .int32At (24, 77)
                               .resizedTo (28));
    EXPECT_EQ (timing.timingType, 2);
    EXPECT_EQ (timing.swingGrid, 3);
    EXPECT_EQ (timing.length, 9);
    EXPECT_EQ (timing.stepDelayMilliseconds[0], 77);
    EXPECT_EQ (timing.stepDelayMilliseconds[1], 0);

    timing.loadModuleData ({});
    EXPECT_EQ (timing.timingType, 2);
    EXPECT_EQ (timing.swingAmount, 0.0);
    EXPECT_EQ (timing.length, 0);
}

TEST_F (TimingModuleTest, ParametersProgressionsAndFactory)
{
    const auto names = timing.getParameterNames (false);
    ASSERT_EQ (names.size(), 18u);
    EXPECT_EQ (names[0], (std::pair<int, juce::String> { 0, "Swing" }));
    EXPECT_EQ (names[1], (std::pair<int, juce::String> { 1, "Humanize" }));
    EXPECT_EQ (names[17], (std::pair<int, juce::String> { 17, "Step 16 delay" }));

    timing.setParameter (0, 1.0f, false);
    EXPECT_DOUBLE_EQ (timing.swingAmount, 0.8);
    timing.setParameter (0, 0.5f, false);
    EXPECT_DOUBLE_EQ (timing.swingAmount, 0.4);
    timing.setParameter (1, 1.0f, false);
    EXPECT_EQ (timing.humanizeMilliseconds, 500);
    timing.setParameter (1, 0.0499f, false);
    EXPECT_EQ (timing.humanizeMilliseconds, 24);
    timing.setParameter (3, 1.0f, false);
    EXPECT_EQ (timing.stepDelayMilliseconds[1], 250);
    timing.setParameter (17, 0.5f, false);
    EXPECT_EQ (timing.stepDelayMilliseconds[15], 125);
    timing.setParameter (0, std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_DOUBLE_EQ (timing.swingAmount, 0.4);

    EXPECT_TRUE (timing.isProgressionTypeSupported (0));
    EXPECT_FALSE (timing.isProgressionTypeSupported (2));
    timing.timingType = TimingMidiModule::stepDelays;
    EXPECT_FALSE (timing.isProgressionTypeSupported (0));
    EXPECT_TRUE (timing.isProgressionTypeSupported (2));
    EXPECT_TRUE (timing.isProgressionTypeSupported (3));

    auto module = createBuiltInModule (13, &context, nullptr);
    ASSERT_NE (dynamic_cast<TimingMidiModule*> (module.get()), nullptr);
    EXPECT_EQ (module->getProgression().type, progressionStatic);
    EXPECT_EQ (module->getSupportedSequencerModes(), std::vector<int> { MODIFY });
    EXPECT_EQ (module->serialiseModuleData().getSize(), (size_t) TimingMidiModule::dataSize);
}
} // namespace

namespace
{
using namespace velmarin::test;

// Blocks of any content, then a busy engine: never a slot or a delay index out of range, and every
// output event inside its block.
TEST (TimingModuleRobustness, AnyLoadedBlockLeavesAModuleThatRunsSafely)
{
    SequencerContext context;
    context.setTempo (140.0);
    juce::Random random (11);

    for (int round = 0; round < 300; ++round)
    {
        TimingMidiModule module { &context, nullptr };
        juce::MemoryBlock data ((size_t) random.nextInt (120), true);
        random.fillBitsRandomly (data.getData(), data.getSize());
        module.loadModuleData (data);
        module.currentStep = random.nextInt();
        ASSERT_GE (module.humanizeMilliseconds, 0);
        ASSERT_LE (module.humanizeMilliseconds, 500);
        ASSERT_TRUE (module.swingAmount >= 0.0 && module.swingAmount <= 1.0);

        velmarin::test::runOnFreeClock (module, round % 2 == 0 ? progressionClocked : progressionNoteTriggered, 0.01);

        for (int block = 0; block < 30; ++block)
        {
            juce::MidiBuffer midi;
            for (int i = 0; i < 10; ++i)
            {
                const auto on = random.nextBool();
                addEvent (midi, { 0, (on ? 0x90 : 0x80) | random.nextInt (16), random.nextInt (6) + 60, random.nextInt (128) }, random.nextInt (512));
            }
            if (block == 20)
                module.setRunStateStopped();
            if (block == 22)
                module.setRunStateRunning();
            module.processBlock (midi, 512, (std::int64_t) block * 512, 0, false);
            for (const auto& e : heardEventsOf (midi))
                EXPECT_TRUE (e.time >= 0 && e.time < 512);
        }
        EXPECT_EQ (module.serialiseModuleData().getSize(), (size_t) TimingMidiModule::dataSize);
    }
}
} // namespace
