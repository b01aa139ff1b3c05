/*
 * Tests how the processor answers each callback the link delivers: reverse modes, MIDI, playback
 * status, sync type, pitch lists, slide times, presets and snapshot requests. A fixture built on
 * the steady-loop support gives a prepared engine with the sequencer host reachable through
 * host(). It puts a first module in place either through the host or through the link's module
 * callback, and which of the two was used decides whether that chain drives the loops while
 * isLinkUp() is false. Most tests call an onPeer method and then check the host's shared state
 * (manager, pending MIDI, scale context, slide flags) or how far a loop moves in one 512-sample
 * block. Some of these values are only taken up by the next audio block, so the tests run a block
 * between a callback and its check.
 */
#include <gtest/gtest.h>

#include "sequencer/StepSequencerMidiModule.h"
#include "tests/support/SteadyLoopTestSupport.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using velmarin::test::Engine;

namespace
{
// A prepared processor with one long 300 Hz loop in slot 0 that nothing else changes, and helpers
// to give the sequencer a first module either as the link does or by calling the host directly
// (which the block treats as linked while the chain holds a module).
class LinkCallbackTest : public velmarin::test::SteadyLoopTest
{
protected:
    void playLongLoop (int slotIndex = 0)
    {
        // The same long tone the fixture describes for slot 0 can be put in any slot, so a test
        // can compare two loops side by side.
        velmarin::test::playLongSteadyTone (slot (slotIndex));
    }

    static ModulatorProgression progressionOf (int type)
    {
        // Only the type is changed from the default, so each chain differs only in how its module
        // is triggered: static, clocked or note-triggered.
        auto progression = ModulatorProgression::defaultProgression();
        progression.type = type;
        return progression;
    }

    // A one-step sequencer at `pitch` semitones, put in place by calling the host directly.
    void chainFromHost (int pitch, int progressionType = progressionStatic)
    {
        // The kind 3 given here is the value the snapshot test later reads back as the first
        // module's kind.
        host().applyModulatorUpdate (firstModuleAddress, 0, 3, progressionOf (progressionType), velmarin::test::stepSequencerData ({ pitch }));
        // Playback is started once the module is in place, so each test begins with a manager that
        // is already playing.
        host().startPlayback();
    }

    // The same, as the link's module data callback delivers it.
    void chainFromLink (int pitch, int progressionType = progressionStatic)
    {
        auto progression = progressionOf (progressionType);
        // This goes through the processor's link callback rather than the host's own update, which
        // marks the chain as built by the link.
        processor().onPeerModuleData (firstModuleAddress, 0, 3, progression, velmarin::test::stepSequencerData ({ pitch }));
        host().startPlayback();
    }

    // Sample positions the loop in `slotIndex` moves through during one block.
    double advanceOfOneBlock (int slotIndex = 0)
    {
        // The advance is the change in position over one 512-sample block. At a ratio of 1 going
        // forward it is 512, an octave up it is 1024, and backwards the sign flips, so -1024 is an
        // octave up in reverse.
        const auto before = processor().getLooper (slotIndex)->position;
        engine.run (512);
        return processor().getLooper (slotIndex)->position - before;
    }

    PellitonV1AudioProcessor& processor() { return engine.processor; }
};

// Channel 1 and velocity 100 are fixed; only the note number and the position matter to these
// tests.
juce::MidiMessage noteOn (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }

// Note numbers and positions of a buffer, in its order.
std::vector<std::pair<int, int>> notesOf (const juce::MidiBuffer& buffer)
{
    // Pairs of note number and sample position are collected in the buffer's own order, so
    // comparing whole vectors also checks the ordering.
    std::vector<std::pair<int, int>> notes;
    for (const auto metadata : buffer)
        notes.emplace_back (metadata.getMessage().getNoteNumber(), metadata.samplePosition);
    return notes;
}
} // namespace

//==============================================================================
TEST_F (LinkCallbackTest, ReverseModesReachTheFiveSlotsAndOutOfRangeValuesLeaveASlotAlone)
{
    // Seven entries arrive, but only the first five reach the slots; the trailing 2, 2 are not
    // kept.
    processor().onPeerReverse ({ { 2, 1, 0, 0, 0, 2, 2 } });
    EXPECT_EQ (host().incomingPeerReverse, (std::array<int, 5> { 2, 1, 0, 0, 0 }));

    // Mode values 3, -1 and 7 are refused, so slots 0, 1 and 4 keep 2, 1 and 0. Slots 2 and 3 take
    // the valid modes 1 and 2.
    processor().onPeerReverse ({ { 3, -1, 1, 2, 7, 0, 0 } });
    EXPECT_EQ (host().incomingPeerReverse, (std::array<int, 5> { 2, 1, 1, 2, 0 }));
}

TEST_F (LinkCallbackTest, APeerReverseModePlaysItsSlotBackwardsWhileLinkedAfterOneCrossfadeBlock)
{
    playLongLoop (0);
    playLongLoop (1);
    // A pitch of 0 keeps the ratio at 1, so any change in the advance comes from direction alone.
    // A chain built through the host counts as linked.
    chainFromHost (0);
    engine.run (2048);

    // Mode 2 is given to slot 0 only; slot 1 stays at mode 0, which follows the reversePlayback
    // parameter.
    processor().onPeerReverse ({ { 2, 0, 0, 0, 0, 0, 0 } });
    engine.run (512); // the block that crossfades the two directions
    // At a ratio of 1 a backward block moves about -512 samples, so -500 leaves room for rounding.
    EXPECT_LT (advanceOfOneBlock (0), -500.0) << "slot 0 plays backwards";
    EXPECT_GT (advanceOfOneBlock (1), 500.0) << "slot 1 follows the parameter (forward)";

    // Mode 1 is forward whatever the parameter says.
    engine.set ("reversePlayback", 1.0f);
    processor().onPeerReverse ({ { 1, 0, 0, 0, 0, 0, 0 } });
    engine.run (1024);
    // With the parameter now asking for reverse, slot 0 in mode 1 still goes forward, while slot 1
    // in mode 0 follows the parameter and goes backwards.
    EXPECT_GT (advanceOfOneBlock (0), 500.0);
    EXPECT_LT (advanceOfOneBlock (1), -500.0);
}

// The decision on "while linked": a chain the link built drives nothing once the link is down
// (the pitch knob is back), and the companion's reverse modes are not used then either.
TEST_F (LinkCallbackTest, AChainTheLinkBuiltDrivesNothingWhileTheLinkIsDown)
{
    playLongLoop (0);
    chainFromLink (12);
    processor().onPeerReverse ({ { 2, 2, 2, 2, 2, 0, 0 } });
    // The link is not up in this fixture, so the chain built through the link callback must be
    // ignored here.
    ASSERT_FALSE (processor().isLinkUp());

    engine.run (1024);
    // An exact 512 means ratio 1 forwards. Neither the octave-up chain nor the reverse mode 2 sent
    // just above has any effect.
    EXPECT_NEAR (advanceOfOneBlock (0), 512.0, 1.0e-6) << "the Pitch parameter's ratio, forwards";
    engine.run (8192); // room to play backwards without wrapping

    // Built by the host's own operations instead, the same chain plays an octave up, backwards.
    chainFromHost (12);
    // The chain before this one came from the link, so the flag is cleared here to make the
    // host-built chain count as linked.
    host().chainBuiltByLink = false;
    engine.run (1024); // the block that crossfades the directions, then one more
    // -1024 is the octave up doubling 512, made negative by the mode 2 sent earlier, which now
    // applies.
    EXPECT_NEAR (advanceOfOneBlock (0), -1024.0, 1.0e-6);
}

//==============================================================================
TEST_F (LinkCallbackTest, MidiIsQueuedAtItsPositionsAfterEventsAlreadyDueThen)
{
    chainFromHost (0, progressionNoteTriggered);
    auto& pending = host().manager.pendingMidi;
    pending.add (noteOn (60), 0.0);
    pending.add (noteOn (62), 100.0);

    juce::MidiBuffer buffer;
    buffer.addEvent (noteOn (61), 0);
    buffer.addEvent (noteOn (63), 100);
    // The queue already holds 60 at 0 and 62 at 100; this adds 61 at 0 and 63 at 100.
    processor().onPeerMidi (buffer);

    ASSERT_EQ (pending.size(), 4);
    juce::MidiBuffer taken;
    PendingMidiQueue::reserveFor (taken);
    pending.take (512, taken);
    // Events with equal due times come out in arrival order, so each incoming note lands after the
    // queued note at the same position.
    EXPECT_EQ (notesOf (taken), (std::vector<std::pair<int, int>> { { 60, 0 }, { 61, 0 }, { 62, 100 }, { 63, 100 } }));
}

TEST_F (LinkCallbackTest, MidiPositionsAreClampedAndTheQueueIsCapped)
{
    chainFromHost (0, progressionNoteTriggered);
    auto& pending = host().manager.pendingMidi;

    juce::MidiBuffer buffer;
    buffer.addEvent (noteOn (61), -50);
    buffer.addEvent (noteOn (62), std::numeric_limits<int>::max());
    // A negative position is raised to 0. The largest int is lowered to the longest MIDI delay in
    // seconds times this fixture's 48000 rate.
    processor().onPeerMidi (buffer);
    ASSERT_EQ (pending.size(), 2);
    EXPECT_EQ (pending.dueTimeAt (0), 0.0);
    EXPECT_EQ (pending.dueTimeAt (1), PellitonV1AudioProcessor::longestMidiDelaySeconds * 48000.0);

    juce::MidiBuffer burst;
    for (int i = 0; i < PendingMidiQueue::capacity + 100; ++i)
        burst.addEvent (noteOn (i % 128), i);
    // This burst holds capacity + 100 events; whatever the queue already holds, its size stops at
    // the capacity.
    processor().onPeerMidi (burst);
    EXPECT_EQ (pending.size(), PendingMidiQueue::capacity);
}

// Only a linked, note-triggered first module consumes link MIDI: for any other the events would
// pile up and fire long after they were sent.
TEST_F (LinkCallbackTest, MidiIsKeptOnlyWhenANoteTriggeredModuleWillConsumeIt)
{
    juce::MidiBuffer buffer;
    buffer.addEvent (noteOn (61), 10);

    struct Case { const char* what; std::function<void()> setUp; int kept; };
    // The cases run in order on one fixture, each set-up replacing the chain of the one before.
    // The empty chain must therefore come first.
    const Case cases[] = {
        { "empty chain", [] {}, 0 },
        { "clocked module", [this] { chainFromHost (0, progressionClocked); }, 0 },
        { "note-triggered module the link built, link down", [this] { chainFromLink (0, progressionNoteTriggered); }, 0 },
        { "note-triggered module, linked", [this] { chainFromHost (0, progressionNoteTriggered); host().chainBuiltByLink = false; }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        // The queue is emptied before each send so the count reflects only this case's one event.
        host().manager.pendingMidi.clear();
        processor().onPeerMidi (buffer);
        EXPECT_EQ (host().manager.pendingMidi.size(), c.kept);
    }
}

//==============================================================================
TEST_F (LinkCallbackTest, PlaybackStatusesStartStopAndStopWithReset)
{
    chainFromHost (0, progressionNoteTriggered);
    auto& manager = host().manager;
    auto& module = *host().getFirstModule();
    const auto queueOne = [&] { manager.pendingMidi.add (noteOn (60), 5.0); };

    using Status = OstrelMessage::PlaybackMessage::PlaybackStatus;
    processor().onPeerPlayback (Status::stop);
    EXPECT_FALSE (manager.playing);
    // The module's run state goes 2 on stop, 0 on start and 3 on stop-and-reset.
    EXPECT_EQ (module.getRunState(), 2);

    processor().onPeerPlayback (Status::start);
    EXPECT_TRUE (manager.playing);
    EXPECT_EQ (module.getRunState(), 0);

    queueOne();
    processor().onPeerPlayback ((Status) 9); // no such status: nothing changes
    EXPECT_TRUE (manager.playing);
    EXPECT_EQ (manager.pendingMidi.size(), 1);

    processor().onPeerPlayback (Status::stopAndReset);
    EXPECT_FALSE (manager.playing);
    EXPECT_EQ (module.getRunState(), 3);
    // Stop-and-reset also empties the queue, which the out-of-range status had left holding one
    // event.
    EXPECT_EQ (manager.pendingMidi.size(), 0);
}

TEST_F (LinkCallbackTest, SyncTypesSetThePlaybackSyncingAndOthersAreIgnored)
{
    using Type = OstrelMessage::PlaybackSyncMessage::PlaybackSyncType;
    auto& syncing = host().manager.playbackSyncing;
    // The order 0, 2, 1 ends on 1, so the two refused types below can be seen to leave 1 in place.
    for (const auto type : { 0, 2, 1 })
    {
        processor().onPeerSyncType ((Type) type);
        EXPECT_EQ (syncing.load(), type);
    }
    processor().onPeerSyncType ((Type) 3);
    processor().onPeerSyncType ((Type) -1);
    EXPECT_EQ (syncing.load(), 1);
}

TEST_F (LinkCallbackTest, PitchListsReachTheSequencerScale)
{
    // The list comes back sorted, and the 40 is not kept.
    processor().onPeerPitches ({ 7, 0, 4, 40 });
    EXPECT_EQ (host().manager.context.QuantizedPitches, (juce::Array<int> { 0, 4, 7 }));
}

//==============================================================================
// After the next linked block every pitch smoother glides over floor(seconds x rate) samples.
TEST_F (LinkCallbackTest, ASlideTimeSetsEveryPitchRampAtTheNextLinkedBlock)
{
    processor().onPeerSlideTime (0.25);
    engine.run (512);
    // With no module yet the block is not linked, so the slide stays pending until a linked block
    // applies it.
    EXPECT_TRUE (host().slidePending.load()) << "an unlinked block leaves it pending";

    chainFromHost (0);
    engine.run (512);
    EXPECT_FALSE (host().slidePending.load());

    // Indices 0 to 4 are the five loopers and index 5 is the recorder: all six smoothers get the
    // ramp.
    for (int index = 0; index < 6; ++index)
    {
        SCOPED_TRACE (index);
        auto& smoother = index < 5 ? processor().getLooper (index)->ratioSmoother : processor().getRecorder()->ratioSmoother;
        smoother.setTargetValue (smoother.getCurrentValue() + 1.0);
        // 0.25 s at 48000 is 12000 steps. After 11999 the smoother is still moving; one more skip
        // ends it exactly.
        smoother.skip (11999);
        EXPECT_TRUE (smoother.isSmoothing());
        smoother.skip (1);
        EXPECT_FALSE (smoother.isSmoothing());
    }
}

TEST_F (LinkCallbackTest, UnusableSlideTimesCountAsNoGlideAndHugeOnesAreClamped)
{
    for (const auto seconds : { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -1.0 })
    {
        SCOPED_TRACE (seconds);
        processor().onPeerSlideTime (seconds);
        // NaN, both infinities and negative times all become 0, yet each still marks a slide as
        // pending, so a zero-length ramp is applied.
        EXPECT_EQ (host().peerSlideTime.load(), 0.0);
        EXPECT_TRUE (host().slidePending.load());
    }

    processor().onPeerSlideTime (1.0e300);
    // 1e300 is held at the maximum slide time rather than stored as given.
    EXPECT_EQ (host().peerSlideTime.load(), ModulatorHost::maximumSlideSeconds);

    // The conversion itself never leaves the int range, whatever it is given.
    EXPECT_EQ (ModulatorHost::slideStepsAt (0.25, 48000), 12000);
    EXPECT_EQ (ModulatorHost::slideStepsAt (1.0e300, 192000), (int) (ModulatorHost::maximumSlideSeconds * 192000));
    EXPECT_EQ (ModulatorHost::slideStepsAt (std::nan (""), 48000), 0);
    EXPECT_EQ (ModulatorHost::slideStepsAt (-3.0, 48000), 0);
}

// A link-down while the loop glides to an octave up: from the next block the ratio is at its
// target on every sample.
TEST_F (LinkCallbackTest, ALinkDownEndsEveryGlideAtTheNextSample)
{
    playLongLoop (0);
    processor().onPeerSlideTime (1.0);
    chainFromHost (12);
    // This is the first linked block, which applies the one-second slide to the octave-up target.
    engine.run (512);
    const auto gliding = advanceOfOneBlock (0);
    EXPECT_GT (gliding, 512.0);
    // Over 512 samples of a 48000-step glide the ratio has moved only a little above 1, so the
    // advance lies just above 512.
    EXPECT_LT (gliding, 540.0) << "a one-second glide has barely begun";

    // This is the link-down step: every glide jumps to its target.
    processor().resetPeerPitchRamps();
    // Exactly 1024 means a ratio of 2 on every sample of the block.
    EXPECT_NEAR (advanceOfOneBlock (0), 1024.0, 1.0e-6);
    EXPECT_FALSE (processor().getLooper (0)->ratioSmoother.isSmoothing());
    EXPECT_EQ (host().peerSlideTime.load(), 1.0) << "the slide time itself stays";
}

TEST_F (LinkCallbackTest, PitchKnobFlagsFollowTheLatestLinkEdge)
{
    auto& flags = processor().uiFlags;
    // Marking the link's UI as dirty asks for the pitch knob to be disabled.
    processor().markLinkUiDirty();
    EXPECT_TRUE (UiFlags::get (flags.disablePitchKnob));

    processor().resetPeerPitchRamps();
    // A reset asks for the knob to be enabled and withdraws any pending disable, so only the
    // latest edge's flag stands.
    EXPECT_TRUE (UiFlags::get (flags.enablePitchKnob));
    EXPECT_FALSE (UiFlags::get (flags.disablePitchKnob)) << "a knob left disabled while the link is down";

    processor().markLinkUiDirty();
    // Each call likewise clears the opposite flag.
    EXPECT_TRUE (UiFlags::get (flags.disablePitchKnob));
    EXPECT_FALSE (UiFlags::get (flags.enablePitchKnob));
}

//==============================================================================
TEST_F (LinkCallbackTest, APresetFromTheLinkChangesParametersButNoLoopRecordingOrHoldOff)
{
    engine.set ("recordingEnabled", 1.0f);
    engine.set ("thresholdVolumeDb", -40.0f);
    playLongLoop (1);
    // A burst from sample 1024 on starts a recording above the -40 dB threshold, while the loop in
    // slot 1 plays.
    engine.run (4096, velmarin::test::sineBurst (1024, 48000, 200.0, 0.5f));
    ASSERT_TRUE (processor().isRecording());
    // The hold-off and the recorder's position are taken before the preset, to show a preset from
    // the link leaves both untouched.
    const auto holdOff = processor().getHoldOffSamples();
    const auto recordingPosition = processor().getRecorder()->position;

    auto preset = processor().getStateXml();
    for (auto* child : preset.getChildIterator())
        if (child->getStringAttribute ("id") == "dryVolumePercent")
            child->setAttribute ("value", 20.0);

    // The parameter change travels as a whole state document, sent as the link's preset text.
    processor().onPeerPreset ("From the companion", preset.toString());

    EXPECT_FLOAT_EQ (processor().getParameterState().getRawParameterValue ("dryVolumePercent")->load(), 20.0f);
    EXPECT_EQ (processor().getPresets().getCurrentPresetName(), juce::String ("From the companion"));
    EXPECT_TRUE (processor().isRecording());
    EXPECT_EQ (processor().getHoldOffSamples(), holdOff);
    EXPECT_EQ (processor().getRecorder()->position, recordingPosition);

    // One more block of signal keeps the same recording going, and slot 1's loop still plays.
    engine.run (512, velmarin::test::sineBurst (0, 512, 200.0, 0.5f));
    EXPECT_TRUE (processor().isRecording());
    EXPECT_EQ (processor().getLooper (1)->getState(), Looper::playing);
}

TEST_F (LinkCallbackTest, OversizedOrDeeplyNestedPresetTextsAreNotParsed)
{
    auto& dry = *processor().getParameterState().getRawParameterValue ("dryVolumePercent");
    // Builds a single-line state text with the dry value set and the extra text inserted just
    // before the root's closing tag.
    const auto presetWith = [this] (float dryValue, const juce::String& extra)
    {
        auto preset = processor().getStateXml();
        for (auto* child : preset.getChildIterator())
            if (child->getStringAttribute ("id") == "dryVolumePercent")
                child->setAttribute ("value", (double) dryValue);
        auto text = preset.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return text.replace ("</TOLVelmarin>", extra + "</TOLVelmarin>");
    };

    // Within the limits the same texts load.
    processor().onPeerPreset ("small", presetWith (10.0f, juce::String::repeatedString ("<a>", 20) + juce::String::repeatedString ("</a>", 20)));
    // Twenty nested levels and the text's size are within the limits, so the preset loads.
    ASSERT_FLOAT_EQ (dry.load(), 10.0f);

    // The first text is too long, the second has 40 levels where 20 loaded, and the third is
    // nested very deep.
    const juce::String refused[] = {
        presetWith (30.0f, "<!--" + juce::String::repeatedString (" ", (int) Presets::maximumPresetTextBytes) + "-->"),
        presetWith (30.0f, juce::String::repeatedString ("<a>", 40) + juce::String::repeatedString ("</a>", 40)),
        // Deep enough to exhaust the stack of a recursive parser.
        presetWith (30.0f, juce::String::repeatedString ("<a>", 200000)),
    };
    for (const auto& text : refused)
    {
        processor().onPeerPreset ("refused", text);
        EXPECT_FLOAT_EQ (dry.load(), 10.0f);
        // A refused text leaves the dry value at 10, yet the preset name given with it is still
        // taken.
        EXPECT_EQ (processor().getPresets().getCurrentPresetName(), juce::String ("refused"));
    }
}

TEST (PresetLimits, CountElementLevelsWithoutBeingFooledByQuotesCommentsOrStrayClosings)
{
    const auto nested = [] (int depth) { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };
    const auto limit = Presets::maximumPresetNesting;

    struct Case { juce::String text; bool accepted; };
    // These cases show how levels are counted. One self-closing element counts a single level
    // however many sit side by side. A "/>" inside a quote does not close the root, so root plus
    // the limit is one over. A quoted <a> is not counted, and neither is anything inside comments
    // or CDATA. Stray closings do not lower the count. The declaration and doctype add no level.
    const Case cases[] = {
        { nested (limit), true },
        { nested (limit + 1), false },
        { "<r>" + juce::String::repeatedString ("<a/>", 1000) + "</r>", true },
        { "<r x=\"/>\">" + nested (limit) + "</r>", false },
        { "<r x='<a>'>" + nested (limit - 1) + "</r>", true },
        { "<r><!-- <a><a><a> -->" + nested (limit - 1) + "</r>", true },
        { "<r><![CDATA[<a><a>]]>" + nested (limit - 1) + "</r>", true },
        { juce::String::repeatedString ("</a>", 100) + nested (limit + 1), false },
        { "<?xml version=\"1.0\"?><!DOCTYPE r>" + nested (limit), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Presets::isWithinPresetLimits (c.text), c.accepted) << c.text.substring (0, 80);

    // Every stock preset is well within them.
    Presets presets (nullptr, {});
    for (const auto& preset : presets.stockPresets())
        EXPECT_TRUE (Presets::isWithinPresetLimits (preset.xml)) << preset.name;
}

//==============================================================================
TEST_F (LinkCallbackTest, ASnapshotRequestSendsTheChainAndTheLooperCount)
{
    struct Snapshot { std::int32_t firstKind = -1; size_t firstSize = 0; std::int32_t looperCount = -1; int sends = 0; };
    Snapshot snapshot;
    // The sender receives five kind and data pairs plus a looper count. Only the first pair and
    // the count are kept, with the number of calls.
    const auto send = [&snapshot] (std::int32_t kind0, const juce::MemoryBlock& data0, std::int32_t, const juce::MemoryBlock&,
                                   std::int32_t, const juce::MemoryBlock&, std::int32_t, const juce::MemoryBlock&,
                                   std::int32_t, const juce::MemoryBlock&, std::int32_t looperCount)
    {
        snapshot = { kind0, data0.getSize(), looperCount, snapshot.sends + 1 };
    };

    // The looper count reported is the looperBufferNumber parameter, here 4.
    engine.set ("looperBufferNumber", 4.0f);
    processor().onPeerSyncPayload (send);
    EXPECT_EQ (snapshot.sends, 1);
    EXPECT_EQ (snapshot.firstKind, 0) << "no module";
    EXPECT_EQ (snapshot.firstSize, 0u);
    EXPECT_EQ (snapshot.looperCount, 4);

    chainFromLink (5);
    engine.set ("looperBufferNumber", 2.0f);
    processor().onPeerSyncPayload (send);
    // After the link-built step sequencer, the first kind is 3 and the data is the same size as
    // that module's serialised data.
    EXPECT_EQ (snapshot.firstKind, 3);
    EXPECT_EQ (snapshot.firstSize, velmarin::test::stepSequencerData ({ 5 }).getSize());
    EXPECT_EQ (snapshot.looperCount, 2);
}

//==============================================================================
// Link traffic from another thread, as the link's reading thread delivers it, while the audio
// thread renders linked blocks and an editor-like thread reads what the link writes. Its worth is
// under ThreadSanitizer, which fails it on any data race.
TEST (LinkTraffic, CallbacksFromTheLinkThreadDuringAudioBlocksAreRaceFree)
{
    Engine engine;
    // The input is not heard, only the loops.
    engine.hearLoopsOnly();
    engine.set ("thresholdVolumeDb", -40.0f);
    engine.prepare (48000.0, 256);
    auto& processor = engine.processor;
    auto& host = processor.getModulatorHost();
    // Empty module data is enough; the check below needs only a host-built first module, which
    // counts as linked.
    host.applyModulatorUpdate (firstModuleAddress, 0, 3, ModulatorProgression::defaultProgression(), {});
    ASSERT_TRUE (processor.isSequencerLinked());

    // The preset text is read once, before the threads start, so the link thread keeps re-sending
    // the same document.
    const auto presetText = processor.getStateXml().toString();
    std::atomic<bool> done { false };
    std::atomic<int> rounds { 0 };

    std::thread link ([&]
    {
        using Status = OstrelMessage::PlaybackMessage::PlaybackStatus;
        using Sync = OstrelMessage::PlaybackSyncMessage::PlaybackSyncType;
        const auto ignoreSnapshot = [] (std::int32_t, const juce::MemoryBlock&, std::int32_t, const juce::MemoryBlock&,
                                        std::int32_t, const juce::MemoryBlock&, std::int32_t, const juce::MemoryBlock&,
                                        std::int32_t, const juce::MemoryBlock&, std::int32_t) {};
        // Each round calls every link callback, cycling statuses and sync types through 0 to 2.
        // Round 0 always sends a preset, since 0 % 8 is 0.
        for (int round = 0; ! done; ++round)
        {
            juce::MidiBuffer midi;
            midi.addEvent (noteOn (60 + round % 12), round % 300);
            processor.onPeerMidi (midi);
            processor.onPeerReverse ({ { round % 3, (round + 1) % 3, 0, 2, 1, 0, 0 } });
            processor.onPeerPitches ({ 0, 2, 4, 5, 7, 9, 11 });
            processor.onPeerSlideTime (0.001 * (round % 50));
            processor.onPeerPlayback ((Status) (round % 3));
            processor.onPeerSyncType ((Sync) (round % 3));
            processor.onPeerSyncPayload (ignoreSnapshot);
            // What a state request reads (with no companion attached its send would only wait).
            juce::ignoreUnused (processor.getStateMessageText());
            if (round % 8 == 0)
                processor.onPeerPreset ("Round " + juce::String (round), presetText);
            if (round % 5 == 0)
            {
                processor.markLinkUiDirty();
                processor.resetPeerPitchRamps();
            }
            ++rounds;
        }
    });

    // This thread reads what the link writes (preset name, knob flag, link state) the way an
    // editor would.
    std::thread editor ([&]
    {
        while (! done)
        {
            const auto name = processor.getPresets().getCurrentPresetName();
            juce::ignoreUnused (name, UiFlags::get (processor.uiFlags.enablePitchKnob), processor.isLinkUp());
            std::this_thread::yield();
        }
    });

    float largest = 0.0f;
    // At least 400 blocks run, and more until the link thread has finished 20 rounds, so the
    // callbacks overlap the audio blocks.
    for (int block = 0; block < 400 || rounds < 20; ++block)
    {
        // A burst starting at 0 and lasting 1 << 30 samples keeps the input a steady tone
        // throughout.
        const auto out = engine.run (256, velmarin::test::sineBurst (0, 1 << 30, 220.0, 0.3f));
        for (const auto& channel : out)
            for (const auto sample : channel)
            {
                ASSERT_TRUE (std::isfinite (sample));
                largest = juce::jmax (largest, std::abs (sample));
            }
    }

    done = true;
    link.join();
    editor.join();

    EXPECT_GT (rounds.load(), 0);
    EXPECT_LE (largest, 1.0f) << "the limiter still holds the output";
    // The name left at the end is one the link thread sent, so its presets were applied while the
    // audio ran.
    EXPECT_TRUE (processor.getPresets().getCurrentPresetName()->startsWith ("Round "));
}
