// The companion's library half against a real, prepared processor over the real pipes (two FIFOs
// on Linux): discovery through the registry, requests and their replies, commands that change
// what the loops play, and the instance surviving a bad companion or its own destruction.

#include <gtest/gtest.h>

#include "CompanionCommandLine.h"
#include "CompanionCommands.h"
#include "CompanionConnection.h"
#include "CompanionMessages.h"
#include "InstanceDirectory.h"
#include "ReplyDescription.h"
#include "StepSequenceData.h"

#include "link/IpcManager.h"
#include "link/LinkRegistryFiles.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "tests/support/Eventually.h"
#include "tests/support/SteadyLoopTestSupport.h"

#include <chrono>
#include <cmath>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

using namespace velmarin::companion;
using velmarin::test::Engine;
using velmarin::test::eventually;

namespace
{
// The registry entry of an instance id, once its pipe has been made.
std::optional<InstanceEntry> waitForInstance (int instanceId)
{
    std::optional<InstanceEntry> found;

    eventually ([&]
    {
        juce::String error;
        found = chooseInstance (readInstances(), formatInstanceId (instanceId), LinkRegistryFiles::systemTimeMillis(), error);
        return found.has_value();
    });

    return found;
}

// A prepared processor (so its link is up and its pipe registered) with one long 300 Hz loop
// playing in slot 0 and nothing recording, and a companion attached to it.
class CompanionEndToEnd : public velmarin::test::SteadyLoopTest
{
protected:
    ~CompanionEndToEnd() override
    {
        companion.leave();
    }

    void attach()
    {
        const auto entry = waitForInstance (engine.processor.getInstanceId());
        ASSERT_TRUE (entry.has_value()) << "the instance never registered its pipe";

        juce::String error;
        ASSERT_TRUE (companion.attach (entry->pipeName, error)) << error;
        ASSERT_TRUE (eventually ([this] { return engine.processor.isLinkUp(); }, 5000));
        pipeName = entry->pipeName;
    }

    // Messages are handled one at a time in arrival order, so once a ping sent after them has its
    // pong, the instance has handled them all.
    void waitUntilHandled()
    {
        ASSERT_TRUE (companion.ping (++pingValue).has_value());
    }

    void playLongLoop()
    {
        const auto capacity = slot().buffer->getNumSamples();
        ASSERT_GE (capacity, 96000);
        velmarin::test::playLongSteadyTone (slot());
    }

    // The frequency slot 0 plays, measured over a quarter of a second after a short settling time.
    double loopFrequency()
    {
        engine.run (4096);
        const auto output = engine.run (12288)[0];
        return velmarin::test::measuredFrequency (output, 0, output.size());
    }

    juce::XmlElement requestState()
    {
        const auto reply = companion.request (makeStateRequest(), OstrelMessage::Type::state);
        EXPECT_TRUE (reply.has_value()) << "no state reply";
        auto xml = reply ? juce::parseXML (reply->stateXml) : nullptr;
        EXPECT_NE (xml, nullptr);
        return xml != nullptr ? *xml : juce::XmlElement ("none");
    }

    CompanionConnection companion;
    juce::String pipeName;
    int pingValue = 100;
};

TEST_F (CompanionEndToEnd, APreparedInstanceIsListedAndTheChoiceFindsItByItsId)
{
    const auto id = engine.processor.getInstanceId();
    const auto entry = waitForInstance (id);
    ASSERT_TRUE (entry.has_value());

    // The pipe name carries the product and the id; the line was refreshed just now.
    EXPECT_EQ (entry->product, "velmarin");
    EXPECT_EQ (entry->instanceId, id);
    EXPECT_TRUE (entry->pipeName.startsWith ("tolvanesound_velmarin_" + juce::String (id) + "_2_"));
    EXPECT_FALSE (entry->isStale (LinkRegistryFiles::systemTimeMillis()));

    // With no target the freshest live instance is chosen, and it is this one.
    juce::String error;
    const auto chosen = chooseInstance (readInstances(), {}, LinkRegistryFiles::systemTimeMillis(), error);
    ASSERT_TRUE (chosen.has_value()) << error;
    EXPECT_EQ (chosen->pipeName, entry->pipeName);

    ASSERT_NO_FATAL_FAILURE (attach());
    EXPECT_EQ (companion.getPeerRole(), (int) LinkRole::plugin);
}

TEST_F (CompanionEndToEnd, AStateRequestIsAnsweredWithTheTwentySixParametersAndNoInstanceId)
{
    engine.set ("thresholdVolumeDb", -12.0f);
    ASSERT_NO_FATAL_FAILURE (attach());

    const auto state = requestState();
    EXPECT_EQ (state.getTagName(), "TOLVelmarin");
    EXPECT_EQ (state.getNumChildElements(), 26);
    EXPECT_FALSE (state.hasAttribute ("ostrelId"));

    juce::StringArray ids;
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        ids.addIfNotAlreadyThere (param->getStringAttribute ("id"));
    EXPECT_EQ (ids.size(), 26) << "each parameter once";

    const auto* threshold = state.getChildByAttribute ("id", "thresholdVolumeDb");
    ASSERT_NE (threshold, nullptr);
    EXPECT_NEAR (threshold->getDoubleAttribute ("value"), -12.0, 1.0e-3);

    // Printed as the companion prints it.
    OstrelMessage reply;
    reply.type = OstrelMessage::Type::state;
    reply.stateXml = state.toString();
    EXPECT_TRUE (describeMessage (reply).startsWith ("state: TOLVelmarin with 26 parameters\n"));
}

TEST_F (CompanionEndToEnd, AStepSequencerFromTheCompanionMovesTheLoopsPitch)
{
    playLongLoop();
    ASSERT_NO_FATAL_FAILURE (attach());
    engine.run (1024);
    EXPECT_NEAR (loopFrequency() / 300.0, 1.0, 0.02) << "before any module the loop plays at its own pitch";

    // One step at +7 semitones, clocked but not started: the lanes stay on that step.
    companion.sendMessage (makeModuleUpdate (firstModuleAddress, 0, stepSequencerModuleType,
                                             ModulatorProgression::defaultProgression(), makeStepSequenceData ({ 7 })));
    waitUntilHandled();
    EXPECT_NEAR (loopFrequency() / (300.0 * velmarin::test::pitchRatio (7)), 1.0, 0.02);

    // The snapshot now names the step sequencer and carries its data as sent.
    const auto snapshot = companion.request (makeSnapshotRequest(), OstrelMessage::Type::modulatorSync);
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_EQ (snapshot->syncEntries[0].kind, stepSequencerModuleType);
    EXPECT_EQ (snapshot->syncEntries[0].bytes, makeStepSequenceData ({ 7 }));

    // A later update replaces the steps, and the loop follows it.
    companion.sendMessage (makeModuleUpdate (firstModuleAddress, 0, stepSequencerModuleType,
                                             ModulatorProgression::defaultProgression(), makeStepSequenceData ({ -5, -5 })));
    waitUntilHandled();
    EXPECT_NEAR (loopFrequency() / (300.0 * velmarin::test::pitchRatio (-5)), 1.0, 0.02);
}

TEST_F (CompanionEndToEnd, MidiNotesFromTheCompanionPlayANoteDrivenModule)
{
    playLongLoop();
    ASSERT_NO_FATAL_FAILURE (attach());

    // A MIDI controller stepped by notes: each lane takes the last note minus its base note, 36.
    juce::MemoryOutputStream controller;
    for (int lane = 0; lane < 7; ++lane)
        controller.writeInt (0);
    controller.writeInt (36);
    auto notes = ModulatorProgression::defaultProgression();
    notes.type = progressionNoteTriggered;
    companion.sendMessage (makeModuleUpdate (firstModuleAddress, 0, 2, notes, controller.getMemoryBlock()));
    companion.sendMessage (makeMidi ({ NoteEvent { 43, 100, 1, 0 } }));
    waitUntilHandled();
    EXPECT_NEAR (loopFrequency() / (300.0 * velmarin::test::pitchRatio (7)), 1.0, 0.02);

    // A note-off changes nothing; the next note-on does.
    companion.sendMessage (makeMidi ({ NoteEvent { 43, 0, 1, 0 }, NoteEvent { 31, 90, 1, 100 } }));
    waitUntilHandled();
    EXPECT_NEAR (loopFrequency() / (300.0 * velmarin::test::pitchRatio (-5)), 1.0, 0.02);
}

TEST_F (CompanionEndToEnd, ReverseModesTurnEachSlotTheWayTheCompanionSays)
{
    playLongLoop();
    ASSERT_NO_FATAL_FAILURE (attach());
    engine.run (2048);

    const auto movement = [this]
    {
        const auto before = slot().position;
        engine.run (512);
        return slot().position - before;
    };

    EXPECT_GT (movement(), 0.0) << "forward on its own";

    companion.sendMessage (makeReverse ({ 2, 1, 0, 0, 0, 0, 0 }));
    waitUntilHandled();
    engine.run (1024); // the change crossfades over one block
    EXPECT_LT (movement(), 0.0) << "reversed by the companion";
    EXPECT_EQ (engine.processor.getModulatorHost().committedPeerReverse[0], 2);
    EXPECT_EQ (engine.processor.getModulatorHost().committedPeerReverse[1], 1);

    // Mode 0 follows the processor's own Reverse switch again, which is off.
    companion.sendMessage (makeReverse ({ 0, 0, 0, 0, 0, 0, 0 }));
    waitUntilHandled();
    engine.run (1024);
    EXPECT_GT (movement(), 0.0);
}

TEST_F (CompanionEndToEnd, APresetLoadChangesTheParametersAndLeavesTheLoopsPlaying)
{
    playLongLoop();
    ASSERT_NO_FATAL_FAILURE (attach());
    engine.run (2048);
    const auto length = slot().length;
    const auto* buffer = slot().buffer.get();

    auto preset = engine.processor.getStateXml();
    preset.removeAttribute ("ostrelId");
    auto* threshold = preset.getChildByAttribute ("id", "thresholdVolumeDb");
    ASSERT_NE (threshold, nullptr);
    threshold->setAttribute ("value", -42.0);

    companion.sendMessage (makePresetLoad ("From the companion", preset.toString()));

    // The load is done on the link's thread before the next message, so the state that answers
    // the very next request already holds it.
    const auto state = requestState();
    const auto* loaded = state.getChildByAttribute ("id", "thresholdVolumeDb");
    ASSERT_NE (loaded, nullptr);
    EXPECT_NEAR (loaded->getDoubleAttribute ("value"), -42.0, 1.0e-3);

    const auto before = slot().position;
    engine.run (2048);
    EXPECT_EQ (slot().getState(), Looper::playing);
    EXPECT_EQ (slot().length, length);
    EXPECT_EQ (slot().buffer.get(), buffer);
    EXPECT_GT (slot().position, before);
    EXPECT_NEAR (loopFrequency() / 300.0, 1.0, 0.02);
}

// A companion refuses an instance another companion has claimed in the lock file, unless told to
// ignore the claim; the other's claim stays as it is until the instance drops it.
TEST_F (CompanionEndToEnd, AClaimedInstanceIsRefusedUnlessTheClaimIsIgnored)
{
    const auto entry = waitForInstance (engine.processor.getInstanceId());
    ASSERT_TRUE (entry.has_value());
    LinkRegistryFiles files;
    files.addLockEntry (entry->pipeName);
    const auto target = formatInstanceId (engine.processor.getInstanceId()).toStdString();

    {
        const char* argv[] = { "velmarin-companion", "--to", target.c_str(), "ping", "5" };
        std::ostringstream out, err;
        EXPECT_EQ (runCompanionCommand (5, argv, out, err), 1);
        EXPECT_NE (err.str().find ("is claimed by another companion"), std::string::npos) << err.str();
        EXPECT_NE (err.str().find ("--ignore-claim"), std::string::npos) << err.str();
        EXPECT_EQ (out.str(), "");
        EXPECT_FALSE (engine.processor.isLinkUp());
        EXPECT_EQ (files.readLockEntries(), juce::StringArray { entry->pipeName });
    }
    {
        const char* argv[] = { "velmarin-companion", "--ignore-claim", "--to", target.c_str(), "ping", "5" };
        std::ostringstream out, err;
        EXPECT_EQ (runCompanionCommand (6, argv, out, err), 0) << err.str();
        EXPECT_NE (out.str().find ("pinged with 5: pong 5"), std::string::npos) << out.str();
    }

    // Its goodbye made the instance drop the claim, so the next companion is welcome.
    EXPECT_TRUE (eventually ([&] { return files.readLockEntries().isEmpty(); }));
    const char* argv[] = { "velmarin-companion", "--to", target.c_str(), "ping", "6" };
    std::ostringstream out, err;
    EXPECT_EQ (runCompanionCommand (5, argv, out, err), 0) << err.str();
}

// A frame the instance cannot read ends that companion's link; the instance stays reachable for
// the next one.
struct BadFrame
{
    const char* name;
    std::vector<std::uint8_t> bytes;
};

void PrintTo (const BadFrame& frame, std::ostream* out)
{
    *out << frame.name;
}

class CompanionBadFrame : public CompanionEndToEnd, public testing::WithParamInterface<BadFrame>
{
};

TEST_P (CompanionBadFrame, LeavesTheInstanceReachable)
{
    ASSERT_NO_FATAL_FAILURE (attach());

    const auto& bytes = GetParam().bytes;
    companion.getClient().sendRawBytes (juce::MemoryBlock (bytes.data(), bytes.size()));
    EXPECT_TRUE (eventually ([this] { return ! engine.processor.isLinkUp(); }, 5000)) << "the link stays up";
    companion.close();

    // Attach again, through the registry, as a new companion would.
    CompanionConnection next;
    juce::String error;
    const auto reached = eventually ([&]
    {
        const auto entry = waitForInstance (engine.processor.getInstanceId());
        return entry.has_value() && next.attach (entry->pipeName, error);
    }, 10000);
    ASSERT_TRUE (reached) << error;

    EXPECT_TRUE (eventually ([this] { return engine.processor.isLinkUp(); }, 5000));
    const auto reply = next.request (makeStateRequest(), OstrelMessage::Type::state);
    ASSERT_TRUE (reply.has_value());
    EXPECT_TRUE (reply->stateXml.startsWith ("<?xml") || reply->stateXml.contains ("<TOLVelmarin"));
    next.leave();
}

INSTANTIATE_TEST_SUITE_P (Frames, CompanionBadFrame,
                          testing::Values (BadFrame { "WrongMagic", { 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', 1, 2, 3, 4 } },
                                           // The right magic and a length of 2 GiB - 1, with no bytes behind it.
                                           BadFrame { "HugeLength", { 0x2C, 0x9E, 0xB4, 0xF2, 0xFF, 0xFF, 0xFF, 0x7F } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CompanionShutdown, DestroyingAnInstanceWhileACompanionIsAttachedFinishesPromptly)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0, 512);
    const auto entry = waitForInstance (engine->processor.getInstanceId());
    ASSERT_TRUE (entry.has_value());

    CompanionConnection companion;
    juce::String error;
    ASSERT_TRUE (companion.attach (entry->pipeName, error)) << error;
    ASSERT_TRUE (eventually ([&] { return engine->processor.isLinkUp(); }, 5000));

    // A hang here is the fault; the limit only keeps the test from waiting for ever.
    auto destroyed = std::async (std::launch::async, [&engine] { engine.reset(); });
    ASSERT_EQ (destroyed.wait_for (std::chrono::seconds (15)), std::future_status::ready) << "destruction hangs";

    // Nobody serves the pipe any more: a companion that only waits notices the silence.
    companion.stayAttached (60000);
    EXPECT_FALSE (companion.isUsable());
    EXPECT_FALSE (companion.ping (1).has_value());
    EXPECT_FALSE (companion.leave()) << "a goodbye nobody can receive is no goodbye";
}

TEST (CompanionStepSequence, TheDataBlockIsWhatAStepSequencerLoadsAndWritesBack)
{
    const auto data = makeStepSequenceData ({ 0, 3, 7, 12, -24 });
    ASSERT_EQ (data.getSize(), 448u);

    StepSequencerMidiModule module (nullptr, nullptr);
    module.loadModuleData (data);
    EXPECT_EQ (module.getSequenceLength(), 5);
    EXPECT_EQ (module.steps[2].pitch, 7);
    EXPECT_EQ (module.steps[4].pitch, -24);
    EXPECT_EQ (module.steps[5].pitch, 0);
    EXPECT_TRUE (module.steps[4].on);
    EXPECT_EQ (module.serialiseModuleData(), data);

    EXPECT_EQ (makeStepSequenceData ({}).getSize(), 0u);
    EXPECT_EQ (makeStepSequenceData (std::vector<int> (17, 0)).getSize(), 0u);
}

TEST (CompanionInstanceChoice, PicksByPipeNameOrIdAndPrefersTheFreshestLine)
{
    const std::int64_t now = 1'700'000'000'000;
    std::vector<InstanceEntry> entries;

    for (const auto& [name, time] : std::vector<std::pair<const char*, std::int64_t>> {
             { "tolvanesound_velmarin_4660_2_100", now - 50000 },
             { "tolvanesound_velmarin_4660_2_200", now - 1000 },      // the same instance, prepared again
             { "tolvanesound_velmarin_255_2_300", now - 500 },
             { "tolvanesound_othersynth_77_2_400", now - 10 },        // another product
             { "tolvanesound_velmarin_9_2_500", now - 200000 } })     // stale
    {
        InstanceEntry entry;
        entry.pipeName = name;
        entry.refreshedAt = time;
        parsePipeName (entry);
        entries.push_back (entry);
    }

    EXPECT_EQ (entries[3].product, "othersynth");
    EXPECT_EQ (entries[0].instanceId, 4660);

    juce::String error;
    EXPECT_EQ (chooseInstance (entries, "001234", now, error)->pipeName, "tolvanesound_velmarin_4660_2_200");
    EXPECT_EQ (chooseInstance (entries, "tolvanesound_velmarin_4660_2_100", now, error)->pipeName,
               "tolvanesound_velmarin_4660_2_100");
    EXPECT_EQ (chooseInstance (entries, {}, now, error)->pipeName, "tolvanesound_velmarin_255_2_300");

    EXPECT_FALSE (chooseInstance (entries, "00ABCD", now, error).has_value());
    EXPECT_TRUE (error.contains ("00ABCD"));
    EXPECT_FALSE (chooseInstance ({ entries[4] }, {}, now, error).has_value()) << "a stale line is no running instance";
}

// A line outlives its instance; with no target, the freshest line whose pipe exists is chosen, and
// only when no live line has a pipe (an instance making its pipe afresh has none for a moment) the
// freshest line all the same. A target is taken as it is.
TEST (CompanionInstanceChoice, PassesOverLinesWhosePipeIsMissing)
{
    const std::int64_t now = 1'700'000'000'000;
    std::vector<InstanceEntry> entries;

    for (const auto& [name, time, missing] : std::vector<std::tuple<const char*, std::int64_t, bool>> {
             { "tolvanesound_velmarin_1_2_100", now - 3000, false },
             { "tolvanesound_velmarin_2_2_200", now - 2000, false },
             { "tolvanesound_velmarin_3_2_300", now - 1000, true } }) // unloaded a moment ago
    {
        InstanceEntry entry;
        entry.pipeName = name;
        entry.refreshedAt = time;
        entry.pipeMissing = missing;
        parsePipeName (entry);
        entries.push_back (entry);
    }

    juce::String error;
    EXPECT_EQ (chooseInstance (entries, {}, now, error)->pipeName, "tolvanesound_velmarin_2_2_200");
    EXPECT_EQ (chooseInstance (entries, "000003", now, error)->pipeName, "tolvanesound_velmarin_3_2_300");
    EXPECT_EQ (chooseInstance ({ entries[0], entries[2] }, {}, now, error)->pipeName, "tolvanesound_velmarin_1_2_100");

    entries[0].pipeMissing = entries[1].pipeMissing = true;
    EXPECT_EQ (chooseInstance (entries, {}, now, error)->pipeName, "tolvanesound_velmarin_3_2_300");
}

// Two instances, the later one unloaded: its line stays, fresher than the other's, but the
// companion attaches to the one still running, and lists the other as having no pipe.
TEST (CompanionInstanceChoice, TheDefaultChoiceAttachesToARunningInstanceNotAFresherOneThatUnloaded)
{
    Engine running; // its own HOME, which the other instance and the companion share
    running.prepare (48000.0, 512);
    const auto live = waitForInstance (running.processor.getInstanceId());
    ASSERT_TRUE (live.has_value());

    // Made a moment later, so its line is the fresher.
    juce::Thread::sleep (20);
    const auto unloadedId = (running.processor.getInstanceId() + 1) & 0xFFFFFF;
    std::optional<InstanceEntry> gone;
    {
        IpcManager unloaded ([] (OstrelMessage) {});
        unloaded.start (unloadedId, {}, {});
        gone = waitForInstance (unloadedId);
        ASSERT_TRUE (gone.has_value());
    }
    ASSERT_GT (gone->refreshedAt, live->refreshedAt);
    ASSERT_TRUE (waitForInstance (unloadedId).has_value()) << "the registry keeps the line";

    const char* argv[] = { "velmarin-companion", "ping", "7" };
    std::ostringstream out, err;
    EXPECT_EQ (runCompanionCommand (3, argv, out, err), 0) << err.str();
    EXPECT_NE (out.str().find ("Attached to " + live->pipeName.toStdString()), std::string::npos) << out.str();
    EXPECT_NE (out.str().find ("pong 7"), std::string::npos) << out.str();

    const char* listArgv[] = { "velmarin-companion", "list" };
    std::ostringstream listed, listErrors;
    ASSERT_EQ (runCompanionCommand (2, listArgv, listed, listErrors), 0) << listErrors.str();
    const auto lineOf = [&listed] (const juce::String& pipeName)
    {
        const auto text = listed.str();
        const auto start = text.find (pipeName.toStdString());
        return start == std::string::npos ? std::string() : text.substr (start, text.find ('\n', start) - start);
    };
    EXPECT_NE (lineOf (gone->pipeName).find (", no pipe"), std::string::npos) << listed.str();
    EXPECT_EQ (lineOf (live->pipeName).find (", no pipe"), std::string::npos) << listed.str();
}

// Bad command lines end with exit code 2 and say what is wrong, before anything touches the link.
struct BadCommandLine
{
    std::vector<std::string> arguments;
    const char* complaint;
};

void PrintTo (const BadCommandLine& commandLine, std::ostream* out)
{
    for (const auto& argument : commandLine.arguments)
        *out << argument << " ";
    *out << "(" << commandLine.complaint << ")";
}

class CompanionArguments : public testing::TestWithParam<BadCommandLine>
{
};

TEST_P (CompanionArguments, AreRefusedWithAReason)
{
    velmarin::test::ScopedTemporaryHome home;
    std::vector<const char*> argv { "velmarin-companion" };
    for (const auto& argument : GetParam().arguments)
        argv.push_back (argument.c_str());

    std::ostringstream out, err;
    EXPECT_EQ (runCompanionCommand ((int) argv.size(), argv.data(), out, err), 2);
    EXPECT_NE (err.str().find (GetParam().complaint), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("Usage:"), std::string::npos);
    EXPECT_EQ (out.str(), "");
}

INSTANTIATE_TEST_SUITE_P (
    CommandLines, CompanionArguments,
    testing::Values (BadCommandLine { {}, "no command given" },
                     BadCommandLine { { "--to" }, "--to needs an INSTANCE" },
                     BadCommandLine { { "dance" }, "unknown command \"dance\"" },
                     BadCommandLine { { "--verbose", "state" }, "unknown option --verbose" },
                     BadCommandLine { { "state", "--timeout", "0" }, "--timeout must be above 0" },
                     BadCommandLine { { "ping" }, "ping needs a VALUE" },
                     BadCommandLine { { "ping", "1.5" }, "the ping value must be a whole number" },
                     BadCommandLine { { "module", "14", "data.bin", "clock" }, "the module type must be a whole number from 1 to 13" },
                     BadCommandLine { { "module", "3", "/nonexistent/steps.bin", "clock" }, "does not exist" },
                     BadCommandLine { { "steps", "0,3", "sometimes" }, "the progression must be static, wrap" },
                     BadCommandLine { { "steps", "0,3", "clock:23" }, "a note division must be a whole number from 0 to 22" },
                     BadCommandLine { { "steps", "0,3", "clock:0s" }, "a clock step in seconds must be above 0" },
                     BadCommandLine { { "steps", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "clock" }, "at most 16 steps" },
                     BadCommandLine { { "steps", "0,,3", "clock" }, "a step pitch must be a whole number" },
                     BadCommandLine { { "midi", "60:128" }, "a velocity must be a whole number from 0 to 127" },
                     BadCommandLine { { "midi", "C4" }, "a MIDI note in \"C4\"" },
                     BadCommandLine { { "midi", "60/17" }, "a MIDI channel must be a whole number from 1 to 16" },
                     BadCommandLine { { "reverse", "backwards" }, "a reverse mode is own, forward or reversed" },
                     BadCommandLine { { "reverse", "0,0,0,0,0,0,0,0" }, "at most seven modes" },
                     BadCommandLine { { "slide", "-1" }, "the slide time must be a number of seconds from 0 to 60" },
                     BadCommandLine { { "slide", "nan" }, "the slide time must be" },
                     BadCommandLine { { "pitches", "0,12" }, "a pitch class must be a whole number from 0 to 11" },
                     BadCommandLine { { "play", "pause" }, "play takes start, stop or reset" },
                     BadCommandLine { { "sync", "always" }, "sync takes off, host or host-reset" },
                     BadCommandLine { { "preset", "Name" }, "preset needs a FILE" },
                     BadCommandLine { { "modulator", "5", "1", "data.bin" }, "the modulator address must be" },
                     BadCommandLine { { "list", "extra" }, "unexpected argument \"extra\" after list" },
                     BadCommandLine { { "--to", "001234", "list" }, "list takes no options" },
                     BadCommandLine { { "make-steps", "0,3" }, "make-steps needs a FILE" }));

TEST (CompanionCommandLine, NoInstanceToTalkToIsARunFailureNotAnArgumentError)
{
    velmarin::test::ScopedTemporaryHome home;
    const char* argv[] = { "velmarin-companion", "--to", "00ABCD", "state" };
    std::ostringstream out, err;
    EXPECT_EQ (runCompanionCommand (4, argv, out, err), 1);
    EXPECT_NE (err.str().find ("no instance \"00ABCD\" is listed"), std::string::npos) << err.str();
    EXPECT_EQ (err.str().find ("Usage:"), std::string::npos);
}

TEST (CompanionCommandLine, ALeftoverRegistryLineWithoutAnInstanceIsReportedAsUnreachable)
{
    velmarin::test::ScopedTemporaryHome home;
    const auto name = "tolvanesound_velmarin_77_2_" + juce::String (juce::Time::currentTimeMillis());
    LinkRegistryFiles().refreshRegistryEntry (name);

    const auto target = name.toStdString();
    const char* argv[] = { "velmarin-companion", "--to", target.c_str(), "state" };
    std::ostringstream out, err;
    EXPECT_EQ (runCompanionCommand (4, argv, out, err), 1);
    EXPECT_NE (err.str().find ("the instance is not running"), std::string::npos) << err.str();
    EXPECT_TRUE (LinkRegistryFiles().readLockEntries().isEmpty()) << "a companion that never attached keeps no claim";
}

TEST (CompanionCommandLine, MakeStepsWritesTheBlockThatStepsWouldSend)
{
    velmarin::test::ScopedTemporaryHome home;
    const auto file = home.folder().getChildFile ("steps.bin");
    const auto path = file.getFullPathName().toStdString();
    const char* argv[] = { "velmarin-companion", "make-steps", "0,3,7,12", path.c_str() };
    std::ostringstream out, err;
    ASSERT_EQ (runCompanionCommand (4, argv, out, err), 0) << err.str();

    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, makeStepSequenceData ({ 0, 3, 7, 12 }));

    // module 3 with that file and steps with those pitches send the same update.
    const auto fromFile = parseCompanionCommandLine ({ "module", "3", path, "clock:5" });
    const auto fromPitches = parseCompanionCommandLine ({ "steps", "0,3,7,12", "clock:5" });
    ASSERT_EQ (fromFile.steps.size(), 1u);
    ASSERT_EQ (fromPitches.steps.size(), 1u);
    EXPECT_EQ (fromFile.steps[0].message.updateData, fromPitches.steps[0].message.updateData);
    EXPECT_EQ (fromFile.steps[0].message.kind, stepSequencerModuleType);
    EXPECT_EQ (fromFile.steps[0].message.progression.division, 5);
    EXPECT_EQ (fromFile.steps[0].message.progression.type, progressionClocked);
}
} // namespace
