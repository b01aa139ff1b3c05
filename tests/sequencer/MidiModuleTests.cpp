/*
 * Tests the sequencer module's shared engine through SequencerTestModule by setting its clock,
 * lanes and settings directly and checking the result of each call. Covered are step boundaries,
 * clock advance, run states, repeat limits and step-length floors, then note-triggered channel
 * filters, output pitch, gate-type adjustment, mode switches, knob mappings and the module id.
 * MidiModuleTest holds one context and a module that points at it. makeClocked turns the sample
 * rate into the step length. NoticeDebounceTest records each change notice with its time and
 * thread, and its tests pump the message loop so JUCE timers can fire.
 */
#include "sequencer/NoteDivisions.h"
#include "sequencer/SequencerRandom.h"
#include "tests/sequencer/SequencerTestModule.h"

#include "tests/sequencer/FreeClockTestSupport.h"
#include "tests/sequencer/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using velmarin::test::pumpMessages;
using velmarin::test::SequencerTestModule;

class MidiModuleTest : public testing::Test
{
protected:
    // A clocked, running module whose step is exactly stepLength samples.
    void makeClocked (double stepLength)
    {
        // The step runs on a free clock with a value of 1.0, so a sample rate equal to stepLength
        // gives steps of exactly that many samples: 1000.0 gives 1000-sample steps.
        context.setSampleRate (stepLength);
        velmarin::test::runOnFreeClock (module, progressionClocked, 1.0);
    }

    // Declared before module because members are built in declaration order, and the module takes
    // this context's address.
    SequencerContext context;
    // The module gets no change callback, so notices from it go nowhere.
    SequencerTestModule module { &context, nullptr };
};

// One row of the boundary table: a step length and a clock position in samples (negative means the
// first step is still ahead), the block size, the boundary offsets expected in the block, and the
// step count and return value expected from advanceClock.
struct BoundaryCase
{
    double stepLength;
    double clock;
    bool atStepStart;
    int numSamples;
    std::vector<int> boundaries;
    double clockAfter;
    int stepsTaken;
    bool advanceResult;
};

TEST_F (MidiModuleTest, StepBoundariesAndClockAdvanceFollowTheStepLength)
{
    // First row: a 1000-sample step at 900, already at a step start, with a 300-sample block gives
    // boundary 0 and a boundary at 100, where 900 + 100 reaches 1000, and takes one step. From
    // -100.5 the clock reaches 0 inside the block, yet no step is counted.
    const BoundaryCase cases[] = {
        { 1000.0, 900.0, true, 300, { 0, 100 }, 1200.0, 1, true },
        { 1000.0, 900.0, false, 300, { 100 }, 1200.0, 1, true },
        { 1000.0, -100.5, true, 512, { 100 }, 411.5, 0, true },     // a start in the future
        { 100.0, 0.0, true, 512, { 0, 100, 200, 300, 400, 500 }, 512.0, 5, true },
        { 100.0, 0.0, true, 500, { 0, 100, 200, 300, 400 }, 500.0, 5, true }, // 500 starts the next block
        { 1000.0, 100.0, false, 300, {}, 400.0, 0, false },
        { 1000.0, 999.5, false, 10, { 1 }, 1009.5, 1, true },
        { 1000.0, -2000.0, true, 512, {}, -1488.0, 0, true },      // still far in the future
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "step " << c.stepLength << " clock " << c.clock << " n " << c.numSamples);
        // Resets steps and positions left by the previous row before its clock and step-start flag
        // are written by hand.
        module.resetClock (false);
        makeClocked (c.stepLength);
        module.clockPosition = c.clock;
        module.atStepStart = c.atStepStart;

        EXPECT_EQ (module.computeStepBoundaries (c.numSamples), c.boundaries);
        EXPECT_EQ (module.advanceClock (c.numSamples, false), c.advanceResult);
        // The clock moves by exactly numSamples in every row, however many steps it crosses.
        EXPECT_DOUBLE_EQ (module.clockPosition, c.clock + c.numSamples);
        EXPECT_EQ (module.stepCount, c.stepsTaken);
        // After the reset every lane follows the one clock, so each lane position equals the step
        // count.
        for (const auto position : module.positions)
            EXPECT_EQ (position, c.stepsTaken);
    }
}

TEST_F (MidiModuleTest, SyncedQuarterAtTheStartGivesOnlyBoundaryZero)
{
    makeClocked (48000.0);
    auto progression = module.getProgression();
    progression.synced = true;
    progression.division = 9;
    module.setProgression (progression, true);
    EXPECT_NEAR (module.getStepLengthSamples(), 41142.857, 0.001);
    // The step is far longer than the block, so only the step start at offset 0 falls inside it.
    EXPECT_EQ (module.computeStepBoundaries (512), std::vector<int> { 0 });
}

TEST_F (MidiModuleTest, ClockStandsStillWhenNotClockedNotRunningOrOutOfRepeats)
{
    makeClocked (100.0);
    module.clockPosition = 50.0;
    module.atStepStart = false;
    EXPECT_FALSE (module.advanceClock (0, false)); // returns atStepStart, nothing else
    EXPECT_EQ (module.clockPosition, 50.0);

    // With a limit of 4, four 100-sample advances each take a step and the fifth is refused,
    // leaving lane 0 at 4.
    module.maxRepeats = 4;
    module.clockPosition = 0.0;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (module.advanceClock (100, false));
    EXPECT_EQ (module.stepCount, 4);
    EXPECT_FALSE (module.advanceClock (100, false));
    EXPECT_EQ (module.positions[0], 4);

    // A count loaded past its limit stops the clock too.
    module.stepCount = 9;
    EXPECT_FALSE (module.advanceClock (100, false));
    // -1 clears the limit again, so the checks below test only the run state and progression type.
    module.maxRepeats = -1;

    module.setRunStateStopped();
    EXPECT_TRUE (module.computeStepBoundaries (512).empty());
    EXPECT_FALSE (module.advanceClock (100, false));
    const auto stepsBefore = module.stepCount;
    module.advanceClock (100, true); // forced steps run whatever the run state
    EXPECT_EQ (module.stepCount, stepsBefore + 1);

    module.setRunStateRunning();
    auto progression = module.getProgression();
    // A note-triggered progression ignores the clock: no boundaries and no advance.
    progression.type = progressionNoteTriggered;
    module.setProgression (progression, true);
    EXPECT_TRUE (module.computeStepBoundaries (512).empty());
    EXPECT_FALSE (module.advanceClock (512, false));
}

TEST_F (MidiModuleTest, StepLengthNeverFallsBelowOneSample)
{
    makeClocked (48000.0);
    // Zero, a tiny value, a negative value and NaN each clamp to a one-sample step.
    for (const auto seconds : { 0.0, 1.0e-9, -3.0, std::nan ("") })
    {
        auto progression = module.getProgression();
        progression.seconds = seconds;
        // Assigning the field directly skips setProgression, so these values reach
        // getStepLengthSamples unchecked.
        module.progression = progression; // as if loaded past the reader's checks
        EXPECT_EQ (module.getStepLengthSamples(), 1.0) << seconds;
    }

    // One-sample steps in a 512-sample block: the boundary list never grows on the audio thread,
    // keeps 0, and the clock still takes every step.
    module.resetClock (false);
    // The capacity is taken first, so the check below shows that 512 one-sample boundaries fit in
    // storage reserved earlier.
    const auto capacity = module.stepBoundaries.capacity();
    const auto& boundaries = module.computeStepBoundaries (512);
    EXPECT_EQ (module.stepBoundaries.capacity(), capacity);
    ASSERT_FALSE (boundaries.empty());
    EXPECT_EQ (boundaries.front(), 0);
    EXPECT_TRUE (std::is_sorted (boundaries.begin(), boundaries.end()));
    EXPECT_TRUE (module.advanceClock (512, false));
    // 512 one-sample steps in a 512-sample block.
    EXPECT_EQ (module.stepCount, 512);

    // A tempo of zero written past the context's guard gives an endless step, not a division by zero.
    module.progression.synced = true;
    module.context->bpm = 0.0;
    EXPECT_TRUE (std::isfinite (module.getStepLengthSamples()));
    module.resetClock (false);
    EXPECT_EQ (module.computeStepBoundaries (512), std::vector<int> { 0 });
}

TEST_F (MidiModuleTest, NoteTriggeredLanesFollowTheirChannelFiltersAfterTheFirstTrigger)
{
    auto progression = module.getProgression();
    progression.type = progressionNoteTriggered;
    // Lane 0 listens only to channel 1 and lane 2 only to channel 2. A filter of 0 lets every
    // channel through, as the two lane sets below show.
    progression.laneChannels = { 1, 0, 2, 0, 0, 0, 0 };
    module.setProgression (progression, true);
    module.resetClock (false);

    using Lanes = std::array<bool, numLanes>;
    const Lanes channelTwo { false, true, true, true, true, true, true };
    const Lanes channelOne { true, true, false, true, true, true, true };

    // Right after a reset the matching trigger only starts the sequence.
    EXPECT_EQ (module.onIncomingNoteOn (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100)), channelTwo);
    EXPECT_FALSE (module.firstTriggerPending);
    // The first matching note-on clears the pending flag but leaves every lane at 0.
    EXPECT_EQ (module.positions, (std::array<int, numLanes> {}));

    EXPECT_EQ (module.onIncomingNoteOn (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100)), channelTwo);
    EXPECT_EQ (module.positions, (std::array<int, numLanes> { 0, 1, 1, 1, 1, 1, 1 }));

    EXPECT_EQ (module.onIncomingNoteOn (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)), channelOne);
    // A channel-1 note moves lane 0 and every lane on filter 0, but not lane 2.
    EXPECT_EQ (module.positions, (std::array<int, numLanes> { 1, 2, 1, 2, 2, 2, 2 }));

    // Note-offs, note-ons of velocity 0 and other messages trigger nothing.
    for (const auto& message : { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), juce::MidiMessage::noteOff (1, 60),
                                 juce::MidiMessage::controllerEvent (1, 7, 100) })
        EXPECT_EQ (module.onIncomingNoteOn (message), Lanes {});
    // Lane 0 kept the 1 it had before the non-triggering messages.
    EXPECT_EQ (module.positions[0], 1);

    // A channel filter no note matches leaves the first trigger pending.
    module.resetClock (false);
    // Every lane now listens to channel 5 only, so a channel-2 note matches none of them.
    module.progression.laneChannels.fill (5);
    EXPECT_EQ (module.onIncomingNoteOn (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100)), Lanes {});
    EXPECT_TRUE (module.firstTriggerPending);

    module.progression.type = progressionClocked;
    // A clocked progression ignores note-ons, even on a channel every lane accepts.
    EXPECT_EQ (module.onIncomingNoteOn (juce::MidiMessage::noteOn (5, 60, (juce::uint8) 100)), Lanes {});
}

TEST_F (MidiModuleTest, OutputPitchUsesRootOctaveOrTheFixedNote)
{
    context.Octave = 3;
    EXPECT_EQ (module.getOutputPitch (0), 60);
    module.positions[2] = 4;
    context.RootNote = 2;
    // Lane 2 sits at position 4 and the root is 2: the 60 of octave 3, plus 2, plus 4.
    EXPECT_EQ (module.getOutputPitch (2), 66);
    context.QuantizedPitches = { 0, 7 };
    EXPECT_EQ (module.getOutputPitch (2), 67); // 66 folds to 6, nearest of {0, 7} is 7

    // All twelve pitch classes are allowed, so quantising changes nothing here.
    context.QuantizedPitches = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    module.pitchOffset = 2;
    module.fixedNote = { true, 60 };
    module.setSequencerMode (MODIFY, true);
    module.setTransposeType (1, true);
    EXPECT_EQ (module.getOutputPitch (5), 63); // degree 2 is 3.5 semitones: 63.5 rounds down to 63
    module.setTransposeType (0, true);
    // With transpose type 0 the offset counts semitones: fixed note 60 + 2 = 62.
    EXPECT_EQ (module.getOutputPitch (5), 62);
}

TEST_F (MidiModuleTest, ProgressionAndGateSettingsAdjustTheGateType)
{
    struct Case { int progressionType; int gateBefore; int gateAfter; };
    // Progression type 2 turns gate types 4 and 5 into 1 and keeps 2. Type 3 turns 1 into 4 and
    // keeps 2. Types 0 and 1 leave the gate type as it is.
    const Case cases[] = { { 2, 4, 1 }, { 2, 5, 1 }, { 2, 2, 2 }, { 3, 1, 4 }, { 3, 2, 2 }, { 0, 4, 4 }, { 1, 1, 1 } };
    for (const auto& c : cases)
    {
        module.progression.type = c.progressionType;
        GateSettings gate;
        gate.generateModeGateLengthType = c.gateBefore;
        module.setGateSettings (gate);
        EXPECT_EQ (module.getGateSettings().generateModeGateLengthType, c.gateAfter)
            << c.progressionType << " " << c.gateBefore;
    }

    // setProgression adjusts with the new type; an unsupported type is not taken.
    SequencerTestModule stepOnly (&context, nullptr, 2, { 2, 3 });
    GateSettings gate;
    gate.generateModeGateLengthType = 1;
    stepOnly.setGateSettings (gate);
    auto progression = stepOnly.getProgression();
    progression.type = progressionNoteTriggered;
    progression.division = 3;
    stepOnly.setProgression (progression, true);
    EXPECT_EQ (stepOnly.getProgression(), progression);
    // The gate type is adjusted to the new progression type, as setGateSettings adjusts it in the
    // table above.
    EXPECT_EQ (stepOnly.getGateSettings().generateModeGateLengthType, 4);

    auto unsupported = progression;
    unsupported.type = progressionStatic;
    unsupported.division = 5;
    stepOnly.setProgression (unsupported, true);
    // A refused progression is dropped whole, its division included.
    EXPECT_EQ (stepOnly.getProgression(), progression);
}

TEST_F (MidiModuleTest, ModeChangesEndNotesAndAddingModeKeepsTenClones)
{
    module.soundingNotes.push_back (initNoteRecord (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));
    module.heldInputNotes.push_back (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90));
    // One sounding note, one held input note and a note-triggered progression: switching to ADDING
    // must end both notes and force the clocked progression.
    module.progression.type = progressionNoteTriggered;

    std::vector<juce::String> reasons;
    SequencerTestModule notifying (&context, [&] (const juce::String&, const juce::String& reason) { reasons.push_back (reason); });

    module.setSequencerMode (ADDING, true);
    EXPECT_EQ (module.getSequencerMode(), ADDING);
    EXPECT_EQ (module.branches.size(), 10u);
    for (const auto& branch : module.branches)
        ASSERT_NE (branch.clone, nullptr);
    EXPECT_EQ (module.getProgression().type, progressionClocked);
    EXPECT_TRUE (module.soundingNotes.empty());
    EXPECT_TRUE (module.heldInputNotes.empty());
    // Each ended note gets its own pending note-off. The held note's entry keeps its channel and
    // pitch, with velocity 0.
    ASSERT_EQ (module.pendingNoteOffs.size(), 2u);
    EXPECT_EQ (module.pendingNoteOffs[1].sounding.note, 64);
    EXPECT_EQ (module.pendingNoteOffs[1].sounding.channel, 3);
    EXPECT_EQ (module.pendingNoteOffs[1].sounding.velocity, 0);

    // Stop requests reach the clones in ADDING mode.
    module.setRunStateStopAndReset();
    for (const auto& branch : module.branches)
        EXPECT_EQ (branch.clone->getRunState(), 3);

    // ADDING again only forces the clocked progression.
    module.progression.type = progressionNoteTriggered;
    // Asking for ADDING a second time keeps the same ten clones.
    module.setSequencerMode (ADDING, true);
    EXPECT_EQ (module.branches.size(), 10u);
    EXPECT_EQ (module.getProgression().type, progressionClocked);

    module.lastBranchIndex = 4;
    module.setSequencerMode (MODIFY, true);
    EXPECT_TRUE (module.branches.empty());
    // MODIFY drops every clone and resets the branch index.
    EXPECT_EQ (module.lastBranchIndex, 0);

    // Notices go out at once, after the lock, unless told not to.
    notifying.setSequencerMode (MODIFY, false);
    notifying.setTransposeType (0, false);
    notifying.setTransposeType (1, true);
    // Only the calls with false send a notice, so the reasons list holds the mode change and the
    // first transpose change, in call order.
    EXPECT_EQ (reasons, (std::vector<juce::String> { "sequencer mode", "transpose settings" }));
}

TEST_F (MidiModuleTest, TurningOffKeepOriginalNotesReleasesHeldNotes)
{
    module.heldInputNotes.push_back (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 90));
    GateSettings gate;
    gate.generateModeKeepOriginalNotes = true;
    module.setGateSettings (gate);
    // While original notes are kept, held notes stay held.
    EXPECT_EQ (module.heldInputNotes.size(), 1u);

    gate.generateModeKeepOriginalNotes = false;
    module.setGateSettings (gate);
    EXPECT_TRUE (module.heldInputNotes.empty());
    ASSERT_EQ (module.pendingNoteOffs.size(), 1u);
    EXPECT_EQ (module.pendingNoteOffs[0].sounding.note, 50);
    // Switching the option off releases each held note through a pending note-off with a gate
    // factor of 1.0.
    EXPECT_EQ (module.pendingNoteOffs[0].gateFactor, 1.0);
}

TEST_F (MidiModuleTest, GateLengthAndSequenceSpeedMapTheirKnob)
{
    struct GateCase { int gateType; float x; double relative; double seconds; int synced; };
    // Each gate type maps the knob onto one field only, and the others keep their defaults of 1.0,
    // 1.0 and 9. The seconds scale runs from 0.01 to 60, so 0.5 gives 30.005. Type 4 maps onto
    // none of them.
    const GateCase gateCases[] = {
        { 1, 0.25f, 0.25, 1.0, 9 },
        { 2, 0.5f, 1.0, 0.5 * 59.99 + 0.01, 9 },
        { 3, 0.5f, 1.0, 1.0, 11 },  // int(21 x 0.5 + 0.5) = 11
        { 3, 1.0f, 1.0, 1.0, 21 },
        { 4, 0.7f, 1.0, 1.0, 9 },
    };
    for (const auto& c : gateCases)
    {
        // Each case starts from the static progression, because the progression type can rewrite
        // the gate type, as the previous test shows.
        module.progression.type = progressionStatic;
        GateSettings gate;
        gate.generateModeGateLengthType = c.gateType;
        module.setGateSettings (gate);
        module.setGateLength (c.x);
        const auto& after = module.getGateSettings();
        EXPECT_NEAR (after.generateModeGateLengthRelativeLength, c.relative, 1.0e-6) << c.gateType;
        EXPECT_NEAR (after.generateModeGateLengthSecondsLength, c.seconds, 1.0e-5) << c.gateType;
        EXPECT_EQ (after.generateModeGateLengthSyncedLength, c.synced) << c.gateType;
    }

    module.setSequenceSpeed (0.2f);
    EXPECT_EQ (module.getProgression().division, 4);
    module.progression.synced = false;
    module.setSequenceSpeed (0.0f);
    // Unsynced, a speed of 0 gives the shortest step of 0.01 seconds.
    EXPECT_NEAR (module.getProgression().seconds, 0.01, 1.0e-9);
}

TEST_F (MidiModuleTest, ModuleIdIsTheThreadsFirstDraw)
{
    sequencerRandom().setSeed (77);
    juce::Random replay (77);
    SequencerTestModule seeded (&context, nullptr);
    // A generator seeded alike yields the same first nextInt (10000), and the module id is exactly
    // that draw.
    EXPECT_EQ (seeded.moduleId, replay.nextInt (10000));
}

// Three notices in a burst send one, with the last reason, 250 ms after the last call.
class NoticeDebounceTest : public testing::Test
{
protected:
    struct Notice
    {
        juce::String reason;
        juce::uint32 time;
        bool onMessageThread;
    };

    SequencerContext context;
    std::vector<Notice> notices;
    // Each notice must name saveStateProgression. The callback records the reason, the arrival
    // time and whether it ran on the message thread.
    SequencerTestModule module { &context, [this] (const juce::String& text, const juce::String& reason)
                                 {
                                     EXPECT_TRUE (text.contains ("saveStateProgression"));
                                     notices.push_back ({ reason, juce::Time::getMillisecondCounter(),
                                                          juce::MessageManager::existsAndIsCurrentThread() });
                                 } };
};

TEST_F (NoticeDebounceTest, ABurstOnTheMessageThreadSendsOneNoticeWithTheLastReason)
{
    juce::uint32 lastCall = 0;
    module.notifyChangeLater ("first");
    // Timers fire on the message thread while the loop below pumps messages, so the three calls
    // come about 50 ms apart.
    juce::Timer::callAfterDelay (50, [this] { module.notifyChangeLater ("second"); });
    juce::Timer::callAfterDelay (100, [this, &lastCall]
                                 {
                                     // An unsupported type is not taken, but its notice still goes out.
                                     SequencerTestModule* m = &module;
                                     auto progression = m->getProgression();
                                     // 9 is not a type the module accepts, so the progression
                                     // stays clocked, as checked at the end. Its notice still goes
                                     // out with the reason "sequencer progression".
                                     progression.type = 9;
                                     m->setProgression (progression, false);
                                     lastCall = juce::Time::getMillisecondCounter();
                                 });
    // Until the notice arrives (timers run late on a busy machine), then long enough for a second.
    for (int waited = 0; (lastCall == 0 || notices.empty()) && waited < 3000; waited += 10)
        pumpMessages (10);
    EXPECT_TRUE (lastCall != 0 && notices.size() == 1 && notices[0].time >= lastCall) << "nothing before the burst ended";
    pumpMessages (400);

    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].reason, "sequencer progression");
    // Each call restarts the wait, so the delay is measured from the last call, not the first.
    EXPECT_GE (notices[0].time - lastCall, 240u);
    EXPECT_TRUE (notices[0].onMessageThread);
    EXPECT_EQ (module.getProgression().type, progressionClocked);
}

TEST_F (NoticeDebounceTest, ABurstFromAnotherThreadIsSentOnTheMessageThread)
{
    // Calls come 60 ms apart from a thread that is not the message thread, so each falls inside
    // the wait started by the one before it.
    std::thread link ([this]
                      {
                          for (const auto* reason : { "one", "two", "three" })
                          {
                              module.notifyChangeLater (reason);
                              std::this_thread::sleep_for (std::chrono::milliseconds (60));
                          }
                      });
    // The message thread is pumped for longer than the roughly 180 ms burst plus the 250 ms wait.
    pumpMessages (700);
    link.join();

    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].reason, "three");
    EXPECT_TRUE (notices[0].onMessageThread);
}

TEST_F (NoticeDebounceTest, RetiredModulesAndClonesSendNothing)
{
    auto clone = module.clone();
    clone->notifyChangeLater ("from a clone");
    module.notifyChangeLater ("pending");
    module.retire();
    module.notifyChangeLater ("after retiring");
    module.notifyChange ("at once");
    pumpMessages (400);
    // The clone's notice, the notice pending at retirement, and the notices asked for after it,
    // including the immediate one, all yield nothing.
    EXPECT_TRUE (notices.empty());
}
} // namespace
