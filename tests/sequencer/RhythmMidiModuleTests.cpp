#include "sequencer/ModuleFactory.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/SequencerRandom.h"
#include "tests/sequencer/FreeClockTestSupport.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleBlockBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace
{
using namespace velmarin::test;

std::set<int> stepsOn (const RhythmMidiModule& module)
{
    std::set<int> on;
    for (int i = 0; i < RhythmMidiModule::numSteps; ++i)
        if (module.steps[(size_t) i].on)
            on.insert (i);
    return on;
}

void advanceCycles (RhythmMidiModule& module, int cycles)
{
    for (int i = 0; i < cycles * module.length; ++i)
        module.advanceLane (0);
}

class RhythmModuleTest : public testing::Test
{
protected:
    RhythmModuleTest() { context.outputChannelRef = &outputChannel; }

    // A clocked, running module whose step is exactly 1000 samples.
    void makeClocked (RhythmMidiModule& module)
    {
        context.setSampleRate (1000.0);
        velmarin::test::runOnFreeClock (module, progressionClocked, 1.0);
    }

    std::atomic<float> outputChannel { 1.0f };
    SequencerContext context;
    RhythmMidiModule rhythm { &context, nullptr };
};

struct EuclidCase
{
    int length;
    int pulses;
    int rotation;
    std::set<int> on;
};

TEST_F (RhythmModuleTest, EuclidPatternsSpreadPulsesEvenlyAndRotate)
{
    constexpr auto maxInt = std::numeric_limits<int>::max();
    constexpr auto minInt = std::numeric_limits<int>::min();

    // Step 31 is on before each fill: only a fill over all 32 steps touches it.
    const EuclidCase cases[] = {
        { 8, 3, 0, { 0, 3, 6, 31 } },
        { 8, 3, 1, { 1, 4, 7, 31 } },
        { 8, 3, 7, { 7, 2, 5, 31 } },
        { 16, 5, 0, { 0, 4, 7, 10, 13, 31 } },
        { 12, 4, 0, { 0, 3, 6, 9, 31 } },
        { 5, 5, 2, { 0, 1, 2, 3, 4, 31 } },
        { 1, 1, 0, { 0, 31 } },
        { 32, 2, 0, { 0, 16 } },
        { 32, 3, 31, { 31, 10, 21 } },
        // Rotations outside 0..L-1 are reduced modulo L first.
        { 8, 3, -1, { 7, 2, 5, 31 } },
        { 8, 3, 15, { 7, 2, 5, 31 } },
        { 8, 3, maxInt, { 7, 2, 5, 31 } }, // 2^31 - 1 = 7 (mod 8)
        { 8, 3, minInt, { 0, 3, 6, 31 } },
    };

    for (const auto& c : cases)
    {
        RhythmMidiModule module { &context, nullptr };
        for (auto& step : module.steps)
            step.on = false;
        module.steps[31].on = true;

        module.fillEuclidPattern (c.length, c.pulses, c.rotation);
        EXPECT_EQ (stepsOn (module), c.on) << c.length << ", " << c.pulses << ", " << c.rotation;
        EXPECT_EQ (module.length, c.length);
        EXPECT_EQ (module.pulses, c.pulses);
        EXPECT_EQ (module.rotation, c.rotation);
    }
}

TEST_F (RhythmModuleTest, EuclidFillRefusesImpossibleShapesAndKeepsHandSetSteps)
{
    const int refused[][2] = { { 33, 3 }, { 40, 40 }, { 8, 0 }, { 8, 9 }, { 0, 1 }, { -1, 1 }, { 8, -2 } };
    for (const auto& shape : refused)
    {
        rhythm.fillEuclidPattern (shape[0], shape[1], 1);
        EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 3, 6 })) << shape[0] << ", " << shape[1];
        EXPECT_EQ (rhythm.length, 8);
        EXPECT_EQ (rhythm.pulses, 3);
        EXPECT_EQ (rhythm.rotation, 0);
    }

    // A pattern set by hand keeps its steps; the shape is still stored.
    rhythm.patternFollowsEuclid = false;
    rhythm.fillEuclidPattern (12, 5, 2);
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 3, 6 }));
    EXPECT_EQ (rhythm.length, 12);
    EXPECT_EQ (rhythm.pulses, 5);
    EXPECT_EQ (rhythm.rotation, 2);
}

TEST_F (RhythmModuleTest, ParametersReshapeThePatternUntilAStepIsSwitchedByHand)
{
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 3, 6 }));

    rhythm.setParameter (37, 1.0f, false); // "Euclid rotation": r = 7
    EXPECT_EQ (rhythm.rotation, 7);
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 7, 2, 5 }));

    rhythm.setParameter (36, 1.0f, false); // "Euclid steps": k = 8
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    rhythm.setParameter (36, 0.0f, false); // k = 1, still rotated by 7
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 7 }));

    rhythm.setParameter (4, 1.0f, false); // "Step 2 note on"
    EXPECT_FALSE (rhythm.patternFollowsEuclid);
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 1, 7 }));

    rhythm.setParameter (36, 0.5f, false); // k = int(7 x 0.5 + 1) = 4: stored, steps unchanged
    EXPECT_EQ (rhythm.pulses, 4);
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 1, 7 }));

    rhythm.setParameter (10, 0.4f, false); // "Step 8 note on" below one half: off
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 1 }));
    rhythm.setParameter (3 + 10, 1.0f, false); // "Step 11 note on": past the length, ignored
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 1 }));
}

TEST_F (RhythmModuleTest, SequenceLengthWrapsTheCurrentStepAndRefillsAFollowingPattern)
{
    rhythm.setParameter (35, 1.0f, false);
    EXPECT_EQ (rhythm.length, 32);
    rhythm.setParameter (35, 0.0f, false);
    EXPECT_EQ (rhythm.length, 1);
    EXPECT_EQ (rhythm.pulses, 1);
    EXPECT_EQ (rhythm.rotation, 0);

    RhythmMidiModule module { &context, nullptr };
    module.setParameter (35, 1.0f, false);
    module.currentStep = 9;
    module.setParameter (35, 3.0f / 31.0f, false); // L = 4
    EXPECT_EQ (module.length, 4);
    EXPECT_EQ (module.currentStep, 1);
    // Refilled as (4, 3, 0): steps 0, 2, 3; steps from 4 on keep what the 32-step fill left.
    EXPECT_EQ (module.pulses, 3);
    EXPECT_TRUE (module.steps[0].on && ! module.steps[1].on && module.steps[2].on && module.steps[3].on);

    // A hand-set pattern only changes length.
    module.setParameter (4, 1.0f, false);
    const auto before = stepsOn (module);
    module.setParameter (35, 7.0f / 31.0f, false);
    EXPECT_EQ (module.length, 8);
    EXPECT_EQ (stepsOn (module), before);
}

TEST_F (RhythmModuleTest, ParameterListAndMutationSettings)
{
    auto names = rhythm.getParameterNames (true);
    ASSERT_EQ (names.size(), 40u);
    EXPECT_EQ (names[0], (std::pair<int, juce::String> { 0, "Note length" }));
    EXPECT_EQ (names[2], (std::pair<int, juce::String> { 2, "Sequence speed" }));
    EXPECT_EQ (names[3], (std::pair<int, juce::String> { 35, "Sequence length" }));
    EXPECT_EQ (names[7], (std::pair<int, juce::String> { 39, "Frequency of changes" }));
    EXPECT_EQ (names[8], (std::pair<int, juce::String> { 3, "Step 1 note on" }));
    EXPECT_EQ (names[39], (std::pair<int, juce::String> { 34, "Step 32 note on" }));
    EXPECT_EQ (rhythm.getParameterNames (false).size(), 38u);

    rhythm.setParameter (38, 0.5f, false); // int(8 x 0.5 + 0.5)
    EXPECT_EQ (rhythm.numberOfChanges, 4);
    rhythm.setParameter (39, 1.0f, false);
    EXPECT_EQ (rhythm.mutationPeriod, 8);
    rhythm.setParameter (39, 0.0f, false);
    EXPECT_EQ (rhythm.mutationPeriod, 1);
    rhythm.setParameter (39, 2.0f / 7.0f, false);
    EXPECT_EQ (rhythm.mutationPeriod, 3);
}

TEST_F (RhythmModuleTest, OneMutationSwitchesOverOnlyUnlockedStepsWithinTheLength)
{
    rhythm.mutationOn = true;
    rhythm.numberOfChanges = 10;
    for (const auto locked : { 0, 2, 4, 6 })
        rhythm.locks[(size_t) locked] = true;
    rhythm.steps[20].on = true; // beyond the length: never a candidate

    rhythm.mutateSteps();
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 1, 5, 6, 7, 20 }));
    EXPECT_FALSE (rhythm.patternFollowsEuclid);

    // Two changes switch over exactly two distinct steps, whatever the draw.
    RhythmMidiModule module { &context, nullptr };
    module.numberOfChanges = 2;
    for (int seed = 0; seed < 20; ++seed)
    {
        sequencerRandom().setSeed (seed);
        const auto before = stepsOn (module);
        module.mutateSteps();
        const auto after = stepsOn (module);
        std::set<int> changed;
        std::set_symmetric_difference (before.begin(), before.end(), after.begin(), after.end(), std::inserter (changed, changed.end()));
        EXPECT_EQ (changed.size(), 2u);
        EXPECT_LT (*changed.rbegin(), 8);
    }

    // Nothing to do with every step locked or no changes.
    module.locks.fill (true);
    const auto locked = stepsOn (module);
    module.mutateSteps();
    EXPECT_EQ (stepsOn (module), locked);
}

TEST_F (RhythmModuleTest, MutationsComeEveryPeriodOfCompletedCyclesAndAResetCounts)
{
    rhythm.mutationOn = true;
    rhythm.numberOfChanges = 10;
    rhythm.mutationPeriod = 3;
    for (const auto locked : { 0, 2, 4, 6 })
        rhythm.locks[(size_t) locked] = true;
    const std::set<int> original { 0, 3, 6 };
    const std::set<int> mutated { 0, 1, 5, 6, 7 };

    advanceCycles (rhythm, 2);
    EXPECT_EQ (stepsOn (rhythm), original);
    EXPECT_EQ (rhythm.cycleCounter, 2);
    advanceCycles (rhythm, 1);
    EXPECT_EQ (stepsOn (rhythm), mutated);
    EXPECT_EQ (rhythm.cycleCounter, 0);

    rhythm.advanceLane (0);
    rhythm.advanceLane (1); // only lane 0 moves the step
    EXPECT_EQ (rhythm.currentStep, 1);
    rhythm.resetPositions();
    rhythm.resetPositions();
    EXPECT_EQ (rhythm.currentStep, 0);
    EXPECT_EQ (stepsOn (rhythm), mutated);
    advanceCycles (rhythm, 1); // the two resets and this cycle make three
    EXPECT_EQ (stepsOn (rhythm), original);

    // Without mutation nothing is counted.
    rhythm.mutationOn = false;
    advanceCycles (rhythm, 5);
    EXPECT_EQ (rhythm.cycleCounter, 0);
    EXPECT_EQ (stepsOn (rhythm), original);
}

TEST_F (RhythmModuleTest, LoadedLengthsAndStepsNeverReachPastTheThirtyTwoSteps)
{
    ModuleBlockBytes block (RhythmMidiModule::dataSize);
    block.int32At (772, 40).byteAt (776, 1).int32At (780, 3).int32At (792, 1).byteAt (796, 1).int32At (797, 40).int32At (801, 1);
    rhythm.loadModuleData (block.get());
    EXPECT_EQ (rhythm.length, 32);
    EXPECT_TRUE (rhythm.mutationOn);

    // A completed cycle mutates: all 32 steps switch over (the block left them off).
    advanceCycles (rhythm, 1);
    EXPECT_EQ (stepsOn (rhythm).size(), 32u);

    rhythm.loadModuleData (ModuleBlockBytes (RhythmMidiModule::dataSize).int32At (772, -5).int32At (792, 1).get());
    EXPECT_EQ (rhythm.length, 1);

    // A loaded step is brought within its block's length.
    struct PositionCase
    {
        std::int32_t step;
        std::int32_t length;
        std::int32_t expected;
    };
    for (const auto& c : { PositionCase { 5, 8, 5 }, PositionCase { 50, 8, 2 }, PositionCase { -3, 8, 0 }, PositionCase { 31, 40, 31 }, PositionCase { 7, 0, 0 } })
    {
        rhythm.loadSequencePosition (ModuleBlockBytes (RhythmMidiModule::headSize).int32At (768, c.step).int32At (772, c.length).get());
        EXPECT_EQ (rhythm.currentStep, c.expected) << c.step << " of " << c.length;
    }
    rhythm.currentStep = 4;
    rhythm.loadSequencePosition (ModuleBlockBytes (RhythmMidiModule::headSize - 1).int32At (768, 2).get());
    EXPECT_EQ (rhythm.currentStep, 4);

    // And a shorter loaded length wraps the current step.
    rhythm.loadModuleData (ModuleBlockBytes (RhythmMidiModule::headSize).int32At (772, 32).get());
    rhythm.currentStep = 30;
    rhythm.loadModuleData (ModuleBlockBytes (RhythmMidiModule::headSize).int32At (772, 8).get());
    EXPECT_EQ (rhythm.currentStep, 6);
}

TEST_F (RhythmModuleTest, BlocksAreReadByFieldsWhileBytesRemain)
{
    rhythm.rhythmMode = RhythmMidiModule::quantiseKeepAll;
    rhythm.mutationOn = true;
    rhythm.numberOfChanges = 5;

    ModuleBlockBytes block (RhythmMidiModule::dataSize);
    block.byteAt (24 * 2, 1).float64At (24 * 2 + 8, 0.5).float64At (24 * 2 + 16, 1.5).byteAt (24 * 9, 1);
    block.int32At (768, 3).int32At (772, 10).byteAt (776, 0).int32At (780, 2).int32At (784, 4);
    block.int32At (792, 2).byteAt (796, 0).int32At (797, 7).int32At (801, 6).byteAt (805 + 3, 1).byteAt (837, 1);

    rhythm.loadModuleData (block.resizedTo (791));
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 0, 3, 6 }));
    EXPECT_EQ (rhythm.length, 8);

    // The raw head alone: the pattern, never the current step; the later fields stay.
    rhythm.currentStep = 1;
    rhythm.loadModuleData (block.resizedTo (792));
    EXPECT_EQ (stepsOn (rhythm), (std::set<int> { 2, 9 }));
    EXPECT_EQ (rhythm.steps[2].gateMultiplier, 0.5);
    EXPECT_EQ (rhythm.steps[2].velocityMultiplier, 1.5);
    EXPECT_EQ (rhythm.currentStep, 1);
    EXPECT_EQ (rhythm.length, 10);
    EXPECT_FALSE (rhythm.patternFollowsEuclid);
    EXPECT_EQ (rhythm.pulses, 2);
    EXPECT_EQ (rhythm.rotation, 4);
    EXPECT_EQ (rhythm.rhythmMode, RhythmMidiModule::quantiseKeepAll);
    EXPECT_TRUE (rhythm.mutationOn);

    // Mode and mutation switch, then a number of changes cut short: not taken.
    rhythm.loadModuleData (block.resizedTo (799));
    EXPECT_EQ (rhythm.rhythmMode, RhythmMidiModule::quantiseKeepLatest);
    EXPECT_FALSE (rhythm.mutationOn);
    EXPECT_EQ (rhythm.numberOfChanges, 5);

    // A rhythm mode of 4 stops the reading there.
    rhythm.mutationOn = true;
    rhythm.loadModuleData (ModuleBlockBytes (block).int32At (792, 4).get());
    EXPECT_EQ (rhythm.rhythmMode, RhythmMidiModule::quantiseKeepLatest);
    EXPECT_TRUE (rhythm.mutationOn);
    EXPECT_EQ (rhythm.numberOfChanges, 5);

    // The whole block.
    rhythm.loadModuleData (block.get());
    EXPECT_EQ (rhythm.numberOfChanges, 7);
    EXPECT_EQ (rhythm.mutationPeriod, 6);
    EXPECT_TRUE (rhythm.locks[3]);
    EXPECT_FALSE (rhythm.locks[2]);
    EXPECT_TRUE (rhythm.playLastReceivedNote);
}

TEST_F (RhythmModuleTest, AWrittenBlockLoadsBackToTheSameModule)
{
    rhythm.steps[5] = { true, 0.25, 1.75 };
    rhythm.patternFollowsEuclid = false;
    rhythm.currentStep = 5;
    rhythm.length = 12;
    rhythm.pulses = 5;
    rhythm.rotation = 2;
    rhythm.rhythmMode = 3;
    rhythm.mutationOn = true;
    rhythm.numberOfChanges = 4;
    rhythm.mutationPeriod = 6;
    rhythm.locks[31] = true;
    rhythm.playLastReceivedNote = true;

    const auto data = rhythm.serialiseModuleData();
    ASSERT_EQ (data.getSize(), (size_t) RhythmMidiModule::dataSize);
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    ModuleBlockBytes copy (RhythmMidiModule::dataSize);
    for (size_t i = 0; i < data.getSize(); ++i)
        copy.byteAt (i, bytes[i]);
    EXPECT_EQ (copy.int32At (768), 5);
    EXPECT_EQ (copy.int32At (772), 12);
    EXPECT_EQ (copy.int32At (792), 3);
    EXPECT_EQ (copy.int32At (797), 4);
    EXPECT_EQ (copy.int32At (801), 6);
    EXPECT_EQ (bytes[24 * 5], 1);
    EXPECT_EQ (bytes[796], 1);
    EXPECT_EQ (bytes[805 + 31], 1);
    EXPECT_EQ (bytes[837], 1);

    RhythmMidiModule loaded { &context, nullptr };
    loaded.loadSequencePosition (data);
    loaded.loadModuleData (data);
    EXPECT_EQ (loaded.serialiseModuleData(), data);

    // Through the module state as well.
    RhythmMidiModule restored { &context, nullptr };
    rhythm.writeModuleState();
    restored.loadFromXmlText (rhythm.getStateText());
    EXPECT_EQ (restored.serialiseModuleData(), data);
}

TEST_F (RhythmModuleTest, GenerateModePlaysTheDefaultPatternWithEachStepsMultipliers)
{
    makeClocked (rhythm);
    rhythm.steps[3].velocityMultiplier = 0.5;
    rhythm.steps[6].gateMultiplier = 0.5;

    // Velocity 0.8 x 127 = 101; a full gate ends 16 samples before the next step.
    const std::vector<MidiEvent> expected {
        noteOn (0, 1, 0, 101),   noteOff (984, 1, 0), noteOn (3000, 1, 0, 50), noteOff (3984, 1, 0),
        noteOn (6000, 1, 0, 101), noteOff (6500, 1, 0), noteOn (8000, 1, 0, 101),
    };
    EXPECT_EQ (runTimeline (rhythm, {}, 8192, 256), expected);
    EXPECT_EQ (rhythm.currentStep, 0);
}

TEST_F (RhythmModuleTest, GenerateModeCanPlayTheLastReceivedNote)
{
    makeClocked (rhythm);
    rhythm.playLastReceivedNote = true;

    const std::vector<MidiEvent> input { noteOn (1500, 3, 64, 90), noteOff (1700, 3, 64) };
    const std::vector<MidiEvent> expected { noteOn (0, 1, 0, 101),  noteOff (984, 1, 0),   noteOn (1500, 3, 64, 90),
                                            noteOff (1700, 3, 64), noteOn (3000, 3, 64, 90), noteOff (3984, 3, 64) };
    EXPECT_EQ (runTimeline (rhythm, input, 4096, 256), expected);
}

TEST_F (RhythmModuleTest, AStopEndsTheSoundingNoteInItsOwnBlock)
{
    makeClocked (rhythm);
    const auto output = runTimeline (rhythm, {}, 2048, 256, [&] (std::int64_t start) {
        if (start == 512)
            rhythm.setRunStateStopAndReset();
    });
    EXPECT_EQ (output, (std::vector<MidiEvent> { noteOn (0, 1, 0, 101), noteOff (512, 1, 0) }));
    EXPECT_EQ (rhythm.getRunState(), 1);
    EXPECT_TRUE (rhythm.soundingNotes.empty());
}

TEST_F (RhythmModuleTest, GateModeLetsNotesThroughOnlyOnStepsThatAreOn)
{
    makeClocked (rhythm);
    rhythm.setSequencerMode (MODIFY, true);

    const std::vector<MidiEvent> input { noteOn (100, 5, 60, 100), noteOff (500, 5, 60), noteOn (1100, 5, 62, 100),
                                         noteOff (1200, 5, 62),    controller (1300, 5, 7, 1) };
    const std::vector<MidiEvent> expected { noteOn (100, 1, 60, 100), noteOff (500, 1, 60), controller (1300, 5, 7, 1) };
    EXPECT_EQ (runTimeline (rhythm, input, 2048, 256), expected);
}

TEST_F (RhythmModuleTest, QuantisedNotesWaitForTheNextStepAndKeepTheirLengthAfterIt)
{
    makeClocked (rhythm);
    rhythm.setSequencerMode (MODIFY, true);
    rhythm.rhythmMode = RhythmMidiModule::quantiseKeepAll;

    // 60 comes on the off step 1 and is released before step 3 sounds it: it keeps its 100
    // samples after 3000. 64 comes exactly on step 6 and sounds at once, its release 50 later
    // in the same block. 67 waits from 3500 to step 6 and is still held at step 7's start.
    const std::vector<MidiEvent> input { noteOn (1200, 1, 60, 100), noteOff (1300, 1, 60), noteOn (3500, 2, 67, 90),
                                         noteOn (6000, 1, 64, 80),  noteOff (6050, 1, 64), noteOff (8000, 2, 67) };
    const std::vector<MidiEvent> expected { noteOn (3000, 1, 60, 100), noteOff (3100, 1, 60), noteOn (6000, 2, 67, 90),
                                            noteOn (6000, 1, 64, 80),  noteOff (6050, 1, 64), noteOff (6984, 2, 67) };
    EXPECT_EQ (runTimeline (rhythm, input, 8192, 256), expected);
}

// A quantised note's length is its held duration, counted from when it sounds, whatever the
// host's block size: also when the next step start, which would end it, falls in the same block.
TEST_F (RhythmModuleTest, QuantisedNotesKeepTheirLengthWhateverTheBlockSize)
{
    // 60 comes on the off step 1 and is held 900 samples; it sounds at step 3 (3000) and so ends
    // at 3900, before step 4 begins at 4000.
    const std::vector<MidiEvent> input { noteOn (1200, 1, 60, 100), noteOff (2100, 1, 60) };
    const std::vector<MidiEvent> expected { noteOn (3000, 1, 60, 100), noteOff (3900, 1, 60) };
    for (const auto blockSize : { 64, 128, 500, 512, 1000, 4096, 8192 })
    {
        RhythmMidiModule module { &context, nullptr };
        makeClocked (module);
        module.setSequencerMode (MODIFY, true);
        module.rhythmMode = RhythmMidiModule::quantiseKeepAll;
        EXPECT_EQ (runTimeline (module, input, 8192, blockSize), expected) << blockSize;
    }
}

// Switched from a quantise mode to gate mode while quantised notes sound: gate mode ends a note
// only by its note-off, so one whose note-off came already ends at the switch, and one still held
// ends with its note-off as in gate mode.
TEST_F (RhythmModuleTest, SwitchingFromQuantiseToGateLeavesNoQuantisedNoteSounding)
{
    makeClocked (rhythm);
    rhythm.setSequencerMode (MODIFY, true);
    rhythm.rhythmMode = RhythmMidiModule::quantiseKeepAll;
    RhythmMidiModule gateSettings { &context, nullptr };
    gateSettings.rhythmMode = RhythmMidiModule::gate;

    // Both wait from step 1 and sound at step 3 (3000); 60 was released at 2900, to last 1700
    // samples; 64 is still held. The switch comes with the block from 3072.
    const std::vector<MidiEvent> input { noteOn (1200, 1, 60, 100), noteOn (1300, 1, 64, 90), noteOff (2900, 1, 60),
                                         noteOff (3500, 1, 64) };
    const std::vector<MidiEvent> expected { noteOn (3000, 1, 60, 100), noteOn (3000, 1, 64, 90), noteOff (3072, 1, 60),
                                            noteOff (3500, 1, 64) };
    EXPECT_EQ (runTimeline (rhythm, input, 8192, 256, [&] (std::int64_t start) {
                   if (start == 3072)
                       rhythm.loadModuleData (gateSettings.serialiseModuleData());
               }),
               expected);
    EXPECT_EQ (rhythm.rhythmMode, RhythmMidiModule::gate);
    EXPECT_TRUE (rhythm.soundingNotes.empty());
}

// Under note triggers with notes that last until the next trigger, a trigger within 16 samples
// of the last one ends the last note where it began, never before; two triggers on a block's last
// sample both sound, the second after the first one's note-off. Here for the rhythm module and
// for a step sequencer's engine alike.
TEST_F (RhythmModuleTest, ATriggerRightAfterANoteNeverEndsItBeforeItBegan)
{
    struct TriggerCase
    {
        std::vector<MidiEvent> input;
        std::vector<MidiEvent> expected;
    };
    const TriggerCase cases[] = {
        { { noteOn (100, 1, 60, 100), noteOn (105, 1, 62, 100) }, { noteOn (100, 1, 0, 101), noteOff (100, 1, 0), noteOn (105, 1, 0, 101) } },
        { { noteOn (255, 1, 60, 100), noteOn (255, 1, 64, 100) }, { noteOn (255, 1, 0, 101), noteOff (255, 1, 0), noteOn (255, 1, 0, 101) } },
    };

    for (const auto& c : cases)
    {
        for (const auto type : { 11, 3 })
        {
            auto module = createBuiltInModule (type, &context, nullptr);
            module->setSequencerMode (GENERATE, true);
            velmarin::test::runOnFreeClock (*module, progressionNoteTriggered, 1.0);
            GateSettings gate;
            gate.generateModeGateLengthType = 5;
            gate.generateModeKeepOriginalNotes = false;
            module->setGateSettings (gate);
            module->setParameter (36, 1.0f, true); // the rhythm's steps all on

            EXPECT_EQ (runTimeline (*module, c.input, 512, 256), c.expected) << "type " << type << ", first at " << c.input[0].time;
            EXPECT_EQ (module->soundingNotes.size(), 1u) << "type " << type << ", first at " << c.input[0].time;
        }
    }
}

// Steps shorter than the 16-sample release lead (a loaded speed near 0): a quantised note that
// sounded at the last step start in the same block ends at the next one, never before it began.
TEST_F (RhythmModuleTest, QuantisedNotesOnStepsShorterThanTheReleaseLeadEndAfterTheyBegin)
{
    context.setSampleRate (1000.0);
    velmarin::test::runOnFreeClock (rhythm, progressionClocked, 0.004); // 4-sample steps
    rhythm.setSequencerMode (MODIFY, true);
    rhythm.setParameter (36, 1.0f, true); // the steps all on
    rhythm.rhythmMode = RhythmMidiModule::quantiseKeepAll;

    // 60 waits from sample 1 to the step at 4 and ends at the step at 8, still held.
    const auto output = runTimeline (rhythm, { noteOn (1, 1, 60, 100), noteOff (100, 1, 60) }, 256, 64);
    ASSERT_GE (output.size(), 2u);
    EXPECT_EQ (output[0], noteOn (4, 1, 60, 100));
    EXPECT_EQ (output[1].status, 0x80);
    EXPECT_EQ (output[1].data1, 60);
    EXPECT_GE (output[1].time, 4);
    EXPECT_LE (output[1].time, 8);
    EXPECT_TRUE (rhythm.soundingNotes.empty());
}

TEST_F (RhythmModuleTest, AChordOnAStepStartSoundsWhole)
{
    makeClocked (rhythm);
    rhythm.setSequencerMode (MODIFY, true);
    rhythm.rhythmMode = RhythmMidiModule::quantiseKeepAll;

    const std::vector<MidiEvent> input { noteOn (3000, 1, 60, 100), noteOn (3000, 1, 64, 100), noteOn (3000, 1, 67, 100) };
    const std::vector<MidiEvent> expected { noteOn (3000, 1, 60, 100), noteOn (3000, 1, 64, 100), noteOn (3000, 1, 67, 100),
                                            noteOff (3984, 1, 60),      noteOff (3984, 1, 64),      noteOff (3984, 1, 67) };
    EXPECT_EQ (runTimeline (rhythm, input, 4096, 512), expected);
}

TEST_F (RhythmModuleTest, QuantiseKeepingTheLatestDropsEarlierWaitingNotes)
{
    for (const auto mode : { RhythmMidiModule::quantiseKeepLatest, RhythmMidiModule::quantiseKeepAll })
    {
        RhythmMidiModule module { &context, nullptr };
        makeClocked (module);
        module.setSequencerMode (MODIFY, true);
        module.rhythmMode = mode;

        const std::vector<MidiEvent> input { noteOn (1200, 1, 60, 100), noteOn (1400, 1, 62, 100), noteOn (1500, 1, 62, 100) };
        std::vector<MidiEvent> expected;
        if (mode == RhythmMidiModule::quantiseKeepAll)
            expected.push_back (noteOn (3000, 1, 60, 100));
        expected.push_back (noteOn (3000, 1, 62, 100)); // the repeated 62 waits once
        expected.push_back (noteOff (3984, 1, 62));
        if (mode == RhythmMidiModule::quantiseKeepAll)
            expected.insert (expected.begin() + 2, noteOff (3984, 1, 60));

        EXPECT_EQ (runTimeline (module, input, 4096, 256), expected) << "mode " << mode;
    }
}

TEST_F (RhythmModuleTest, FactoryMakesAClockedGenerateAndModifyModule)
{
    auto module = createBuiltInModule (11, &context, nullptr);
    auto* made = dynamic_cast<RhythmMidiModule*> (module.get());
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (module->getProgression().type, progressionClocked);
    EXPECT_EQ (module->getSupportedSequencerModes(), (std::vector<int> { GENERATE, MODIFY }));
    EXPECT_FALSE (module->isProgressionTypeSupported (0));
    EXPECT_FALSE (module->isProgressionTypeSupported (1));
    EXPECT_TRUE (module->isProgressionTypeSupported (2));
    EXPECT_TRUE (module->isProgressionTypeSupported (3));
    EXPECT_EQ (module->getSequenceLength(), 8);
    EXPECT_EQ (module->getLaneValue (0), 0.0);
    EXPECT_EQ (stepsOn (*made), (std::set<int> { 0, 3, 6 }));

    made->currentStep = 40;
    EXPECT_EQ (module->getGateMultiplier(), 0.0);
    EXPECT_EQ (module->getVelocityMultiplier(), 0.0);
}
} // namespace

namespace
{
using namespace velmarin::test;

juce::MemoryBlock randomBlock (juce::Random& random, size_t size)
{
    juce::MemoryBlock block (size, true);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

juce::MidiBuffer randomNotes (juce::Random& random, int numSamples)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 12; ++i)
    {
        const auto kind = random.nextInt (3);
        const auto status = kind == 0 ? 0x90 : (kind == 1 ? 0x80 : 0xA0);
        addEvent (midi, { 0, status | random.nextInt (16), random.nextInt (128), random.nextInt (128) }, random.nextInt (numSamples));
    }
    return midi;
}

// Blocks of any content, then a busy engine: never an index past the steps or the slots (the
// sanitizer builds check the memory), and the values the engine relies on stay in range.
TEST (RhythmModuleRobustness, AnyLoadedBlockLeavesAModuleThatRunsSafely)
{
    std::atomic<float> channel { 1.0f };
    SequencerContext context;
    context.outputChannelRef = &channel;
    context.setSampleRate (4000.0);
    juce::Random random (7);

    for (int round = 0; round < 300; ++round)
    {
        RhythmMidiModule module { &context, nullptr };
        if (round % 2 == 1)
            module.setSequencerMode (MODIFY, true);

        const auto data = randomBlock (random, (size_t) random.nextInt (900));
        module.loadSequencePosition (data);
        module.loadModuleData (data);
        module.rhythmMode = 1 + round % 3;
        module.playLastReceivedNote = round % 4 == 0;
        module.mutationOn = true;
        module.mutationPeriod = random.nextInt (3) - 1;
        module.numberOfChanges = random.nextInt (70) - 5;
        ASSERT_GE (module.length, 1);
        ASSERT_LE (module.length, 32);
        ASSERT_GE (module.currentStep, 0);
        ASSERT_LT (module.currentStep, 32);

        velmarin::test::runOnFreeClock (module, round % 3 == 0 ? progressionNoteTriggered : progressionClocked, 0.01);

        for (int block = 0; block < 20; ++block)
        {
            auto midi = randomNotes (random, 256);
            module.processBlock (midi, 256, (std::int64_t) block * 256, 0, block == 19);
            for (const auto& e : heardEventsOf (midi))
                EXPECT_TRUE (e.time >= 0 && e.time < 256);
            module.setParameter (3 + random.nextInt (40), random.nextFloat(), false);
        }
        EXPECT_EQ (module.serialiseModuleData().getSize(), (size_t) RhythmMidiModule::dataSize);
    }
}
} // namespace
