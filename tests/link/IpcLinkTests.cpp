/*
 * Tests how IpcLink turns incoming messages into callback calls, first by driving a bare link
 * directly and then with a prepared processor and a companion on the real pipes. DispatchTest
 * starts a link with SlotRecorder's callbacks, each of which appends a string to one vector, so
 * each test compares the whole ordered list of calls. It feeds messages either straight to
 * handleMessage or as framed packets to the manager's messageReceived. The pipe tests follow one
 * order: wait for the manager's pipe name, connect, sayHello, wait until the link is up, and only
 * then send. The last tests check that a restored instance id names the pipe, and that traffic
 * during audio blocks stays sound.
 */
#include <gtest/gtest.h>

#include "link/IpcLink.h"
#include "link/LinkClientConnection.h"
#include "link/OstrelMessageFormat.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "tests/support/Eventually.h"
#include "tests/support/SteadyLoopTestSupport.h"

#include <chrono>
#include <thread>
#include <vector>

using velmarin::test::Engine;
using velmarin::test::eventually;

namespace
{
// Records which slot each message reached, with the values it carried.
struct SlotRecorder
{
    // One entry per callback invocation, in call order; comparing the whole vector fails on a
    // missing call and on an extra one.
    std::vector<juce::String> calls;

    // The ten callbacks are passed in the order link.start takes them, after the id and two empty
    // arguments, and each captures this so its string lands in this recorder. The reverse slot
    // joins modes[0] and modes[6] with no space, so modes {2,1,0,0,0,2,2} record as "reverse 22",
    // and the snapshot slot records whether the sender it got is callable.
    void start (IpcLink& link, std::int32_t instanceId = 77)
    {
        link.start (instanceId, {}, {},
                    [this] (ModulatorAddress address, std::int32_t selector, std::int32_t kind, ModulatorProgression& progression,
                            juce::MemoryBlock data)
                    {
                        // Address, selector, kind, progression type and data size, space
                        // separated: the update case below expects "update 2 5 3 3 12" for address
                        // 2, selector 5, kind 3, progressionNoteTriggered and 12 bytes.
                        calls.push_back ("update " + juce::String ((int) address) + " " + juce::String (selector) + " "
                                         + juce::String (kind) + " " + juce::String (progression.type) + " "
                                         + juce::String ((int) data.getSize()));
                    },
                    [this] (juce::MidiBuffer& midi) { calls.push_back ("midi " + juce::String (midi.getNumEvents())); },
                    [this] (OstrelMessage::ReverseMessage modes) { calls.push_back ("reverse " + juce::String (modes.modes[0]) + juce::String (modes.modes[6])); },
                    [this] (juce::Array<int> pitches) { calls.push_back ("pitches " + juce::String (pitches.size())); },
                    [this] (double seconds) { calls.push_back ("slide " + juce::String (seconds)); },
                    [this] (OstrelMessage::PlaybackMessage::PlaybackStatus status) { calls.push_back ("playback " + juce::String ((int) status)); },
                    [this] (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type) { calls.push_back ("sync " + juce::String ((int) type)); },
                    [this] { calls.push_back ("state request"); },
                    [this] (juce::String name, juce::String xml) { calls.push_back ("preset " + name + " " + xml); },
                    [this] (IpcLink::SyncSender send) { calls.push_back (send ? "snapshot request" : "snapshot request without send"); });
    }
};

// Only the type is set; each test fills in the fields that its type carries.
OstrelMessage messageOf (std::int32_t type)
{
    OstrelMessage message;
    message.type = type;
    return message;
}

// A data packet as the companion frames it.
juce::MemoryBlock dataPacket (const juce::MemoryBlock& messageBytes)
{
    // Frames the bytes as a data packet from the hub role with the other header values zero, so
    // handing it to messageReceived takes the same path as a packet read off the pipe.
    return IpcPacket::make (IpcPacket::data, 0, (std::int32_t) LinkRole::hub, 0, messageBytes).writePacket();
}

class DispatchTest : public testing::Test
{
protected:
    // Declared before link, so it is constructed before the link and destroyed after it.
    velmarin::test::ScopedTemporaryHome home;
    IpcLink link;
    SlotRecorder recorder;
};
} // namespace

TEST_F (DispatchTest, EachMessageTypeReachesItsSlotAndTheTypesThisSideSendsReachNone)
{
    recorder.start (link);

    // A null expected means the message must reach no slot at all: that holds for modulatorSync
    // and state, the types this side sends.
    struct Case { OstrelMessage message; const char* expected; };
    std::vector<Case> cases;

    auto update = messageOf (OstrelMessage::Type::modulatorUpdate);
    update.address = 2;
    update.selector = 5;
    update.kind = 3;
    update.progression.type = progressionNoteTriggered;
    update.updateData.setSize (12, true);
    cases.push_back ({ update, "update 2 5 3 3 12" });

    // The snapshot slot must get a callable sender here, or it records "snapshot request without
    // send".
    cases.push_back ({ messageOf (OstrelMessage::Type::modulatorSyncRequest), "snapshot request" });
    cases.push_back ({ messageOf (OstrelMessage::Type::modulatorSync), nullptr });

    auto midi = messageOf (OstrelMessage::Type::midi);
    midi.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    midi.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
    cases.push_back ({ midi, "midi 2" });

    auto reverse = messageOf (OstrelMessage::Type::reverse);
    reverse.reverse = { { 2, 1, 0, 0, 0, 2, 2 } };
    cases.push_back ({ reverse, "reverse 22" });

    // The flag is not passed on: the time alone counts.
    for (const auto flag : { false, true })
    {
        // Two cases, flag false and true, both expect the same string.
        auto slide = messageOf (OstrelMessage::Type::slideTime);
        slide.slideFlag = flag;
        slide.slideTime = 0.25;
        cases.push_back ({ slide, "slide 0.25" });
    }

    auto pitches = messageOf (OstrelMessage::Type::quantizedPitches);
    pitches.pitches = { 0, 4, 7 };
    cases.push_back ({ pitches, "pitches 3" });

    auto playback = messageOf (OstrelMessage::Type::playback);
    playback.playback = OstrelMessage::PlaybackMessage::stop;
    cases.push_back ({ playback, "playback 1" });

    auto sync = messageOf (OstrelMessage::Type::playbackSync);
    sync.playbackSync = OstrelMessage::PlaybackSyncMessage::off;
    cases.push_back ({ sync, "sync 0" });

    cases.push_back ({ messageOf (OstrelMessage::Type::stateRequest), "state request" });
    cases.push_back ({ messageOf (OstrelMessage::Type::state), nullptr });

    auto preset = messageOf (OstrelMessage::Type::loadPreset);
    preset.presetName = "Murky";
    preset.presetXml = "<TOLVelmarin/>";
    cases.push_back ({ preset, "preset Murky <TOLVelmarin/>" });

    for (auto& c : cases)
    {
        // Prints the message type on a failure, so it shows which case broke.
        SCOPED_TRACE (c.message.type);
        // Cleared per case so only this message's calls are compared.
        recorder.calls.clear();
        link.handleMessage (c.message);
        if (c.expected == nullptr)
            EXPECT_TRUE (recorder.calls.empty());
        else
            EXPECT_EQ (recorder.calls, std::vector<juce::String> { c.expected });
    }
}

TEST_F (DispatchTest, MessagesBeforeStartAreDropped)
{
    auto playback = messageOf (OstrelMessage::Type::playback);
    playback.playback = OstrelMessage::PlaybackMessage::stop;
    // Before start the message reaches no slot and does not start the link.
    link.handleMessage (playback);
    EXPECT_FALSE (link.isStarted());

    recorder.start (link);
    // Start itself replays nothing, so the earlier message was dropped rather than queued.
    EXPECT_TRUE (recorder.calls.empty());
    link.handleMessage (playback);
    EXPECT_EQ (recorder.calls, std::vector<juce::String> { "playback 1" });
}

// From the packet to the slot, as the reading thread delivers it: a malformed packet or message
// never reaches a slot, and a good one after it still does.
TEST_F (DispatchTest, MalformedPacketsAndMessagesAreDroppedWhole)
{
    recorder.start (link);
    auto* manager = link.getManager();
    ASSERT_NE (manager, nullptr);

    auto good = messageOf (OstrelMessage::Type::slideTime);
    good.slideTime = 0.5;
    const auto goodBytes = writeOstrelMessage (good);

    auto pitches = messageOf (OstrelMessage::Type::quantizedPitches);
    pitches.pitches = { 1, 2, 3 };
    auto truncatedPitches = writeOstrelMessage (pitches);
    // Two bytes short of what the three pitches need.
    truncatedPitches.setSize (truncatedPitches.getSize() - 2);

    juce::MemoryBlock unknownType;
    // Four bytes this test uses as a message of unknown type.
    unknownType.append ("\x0c\x00\x00\x00", 4);

    auto badUpdate = messageOf (OstrelMessage::Type::modulatorUpdate);
    badUpdate.address = 1;
    auto badUpdateBytes = writeOstrelMessage (badUpdate);
    badUpdateBytes[4] = 9; // address 9

    auto packetPastItsEnd = dataPacket (goodBytes);
    // One byte cut from the framed packet, so its contents run past its end.
    packetPastItsEnd.setSize (packetPastItsEnd.getSize() - 1);

    // An empty message, a truncated one, an unknown type, a bad address and a short packet all
    // arrive first; none may reach a slot.
    for (const auto& packet : { dataPacket ({}), dataPacket (truncatedPitches), dataPacket (unknownType),
                                dataPacket (badUpdateBytes), packetPastItsEnd })
        manager->messageReceived (packet);
    EXPECT_TRUE (recorder.calls.empty());

    // A good message after the bad ones still gets through, so the bad ones left nothing half-read
    // behind.
    manager->messageReceived (dataPacket (goodBytes));
    EXPECT_EQ (recorder.calls, std::vector<juce::String> { "slide 0.5" });
}

// Every full preparation starts the link again: the first callbacks stay, so none is replaced while
// the reading thread may be running it.
TEST_F (DispatchTest, CallbacksAreSetOnceByTheFirstStart)
{
    recorder.start (link, 1);
    SlotRecorder second;
    // Same link, second start with another id: its callbacks are not taken.
    second.start (link, 2);

    link.handleMessage (messageOf (OstrelMessage::Type::stateRequest));
    EXPECT_EQ (recorder.calls, std::vector<juce::String> { "state request" });
    EXPECT_TRUE (second.calls.empty());
}

TEST_F (DispatchTest, AfterStopNothingIsDispatchedOrSent)
{
    recorder.start (link);
    // Stop drops the manager, so afterwards the link has no pipe to send on and nothing is
    // dispatched.
    link.stop();
    EXPECT_EQ (link.getManager(), nullptr);
    EXPECT_FALSE (link.isLinked());

    link.handleMessage (messageOf (OstrelMessage::Type::stateRequest));
    // The sync sender takes five kind/bytes pairs and then the looper count.
    link.sendModulatorSync (1, {}, 0, {}, 0, {}, 0, {}, 0, {}, 3); // dropped without a pipe
    EXPECT_TRUE (recorder.calls.empty());
}

//==============================================================================
// Over the real pipes: a companion asks for the module snapshot and gets it before anything else.
TEST_F (DispatchTest, ASnapshotRequestIsAnsweredOverThePipe)
{
    const juce::MemoryBlock first ("abc", 3), second ("wxyz", 4);
    // Only the last slot, the snapshot request, is filled; it sends kinds 7, 1 and 2 with "abc",
    // nothing and "wxyz", then two empty entries and looper count 4.
    link.start (5, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                [&] (IpcLink::SyncSender send) { send (7, first, 1, {}, 2, second, 0, {}, 0, {}, 4); });

    auto* manager = link.getManager();
    // The pipe name stays empty until the manager has made the pipe, so the test polls for it.
    ASSERT_TRUE (eventually ([&] { return manager->getPipeName().isNotEmpty(); }));

    LinkClientConnection companion;
    ASSERT_TRUE (companion.connect (manager->getPipeName()));
    ASSERT_TRUE (companion.sayHello());
    // The welcome packet answers the hello within 5000 ms; only after that can the link report
    // itself linked.
    ASSERT_TRUE (companion.waitForPacketOfType (IpcPacket::welcome, 5000).has_value());
    ASSERT_TRUE (eventually ([&] { return link.isLinked(); }));

    ASSERT_TRUE (companion.sendMessage (messageOf (OstrelMessage::Type::modulatorSyncRequest)));
    const auto reply = companion.waitForMessage (OstrelMessage::Type::modulatorSync, 5000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->syncEntries[0].kind, 7);
    EXPECT_EQ (reply->syncEntries[0].bytes, first);
    EXPECT_EQ (reply->syncEntries[1].kind, 1);
    EXPECT_EQ (reply->syncEntries[2].bytes, second);
    EXPECT_EQ (reply->syncLooperCount, 4);

    companion.disconnect (true);
    // After the companion disconnects, the link reports itself unlinked.
    EXPECT_TRUE (eventually ([&] { return ! link.isLinked(); }));
}

//==============================================================================
// A prepared processor with a companion attached over the real pipes.
class LinkedProcessorTest : public testing::Test
{
protected:
    LinkedProcessorTest()
    {
        // Set before prepare, so the prepared processor starts with these values.
        engine.hearLoopsOnly();
        engine.set ("recordingEnabled", 0.0f);
        engine.set ("decayRateSeconds", 1.0e9f);
        engine.prepare (48000.0, 512);
    }

    void attach()
    {
        // Connects only once a pipe name exists, then waits until the processor reports the link
        // up before keep-alives start.
        auto* manager = engine.processor.getLink().getManager();
        ASSERT_TRUE (eventually ([&] { return manager->getPipeName().isNotEmpty(); }));
        ASSERT_TRUE (companion.connect (manager->getPipeName()));
        ASSERT_TRUE (companion.sayHello());
        ASSERT_TRUE (eventually ([&] { return engine.processor.isLinkUp(); }));
        companion.startKeepAlive (500);
    }

    Engine engine;
    LinkClientConnection companion;
};

TEST_F (LinkedProcessorTest, ASnapshotRequestEndsWithTheLooperCount)
{
    // Set before attaching, so the snapshot reply already carries 4 as the looper count.
    engine.set ("looperBufferNumber", 4.0f);
    attach();

    ASSERT_TRUE (companion.sendMessage (messageOf (OstrelMessage::Type::modulatorSyncRequest)));
    const auto reply = companion.waitForMessage (OstrelMessage::Type::modulatorSync, 5000);
    ASSERT_TRUE (reply.has_value());
    // No update has arrived, so the first entry is kind 0 with no bytes.
    EXPECT_EQ (reply->syncEntries[0].kind, 0) << "no module yet";
    EXPECT_EQ (reply->syncEntries[0].bytes.getSize(), 0u);
    EXPECT_EQ (reply->syncLooperCount, 4);
}

// Link up greys the pitch knob and makes the blocks linked: the companion's reverse mode plays
// its slot backwards. Goodbye gives the knob back and the loop follows its own direction again.
TEST_F (LinkedProcessorTest, TheLinkDecidesWhetherPeerReverseModesApply)
{
    auto& looper = *engine.processor.getLooper (0);
    // The looper gets a steady tone and 8192 samples of blocks, so it has a loop to play before
    // the link comes up.
    velmarin::test::playSteadyTone (looper, 150000);
    engine.run (8192);

    attach();
    EXPECT_TRUE (eventually ([&] { return UiFlags::get (engine.processor.uiFlags.disablePitchKnob); }));

    auto reverse = messageOf (OstrelMessage::Type::reverse);
    // Mode 2 on slot 0 only, the slot of looper 0.
    reverse.reverse = { { 2, 0, 0, 0, 0, 0, 0 } };
    ASSERT_TRUE (companion.sendMessage (reverse));
    auto& host = engine.processor.getModulatorHost();
    ASSERT_TRUE (eventually ([&] { const juce::ScopedLock sl (host.linkLock); return host.incomingPeerReverse[0] == 2; }));

    // One run first, so the reverse mode takes effect before the measured block.
    engine.run (1024);
    auto before = looper.position;
    engine.run (512);
    // Backwards playback: a 512-sample block moves the position by -512.
    EXPECT_NEAR (looper.position - before, -512.0, 1.0e-6);

    companion.stopKeepAlive();
    companion.disconnect (true);
    ASSERT_TRUE (eventually ([&] { return ! engine.processor.isLinkUp(); }));
    // Losing the link raises the enable flag for the pitch knob, and the loop then moves forward
    // by +512 per block.
    EXPECT_TRUE (eventually ([&] { return UiFlags::get (engine.processor.uiFlags.enablePitchKnob); }));

    engine.run (1024);
    before = looper.position;
    engine.run (512);
    EXPECT_NEAR (looper.position - before, 512.0, 1.0e-6);
}

// A preset load from the companion is applied before the next message is read: a state request
// right after it answers with the new values.
TEST_F (LinkedProcessorTest, AStateRequestRightAfterAPresetSeesThePreset)
{
    attach();

    // Starts from the processor's own state, so only wetVolumePercent differs, set to 37.
    auto preset = engine.processor.getStateXml();
    for (auto* child : preset.getChildIterator())
        if (child->getStringAttribute ("id") == "wetVolumePercent")
            child->setAttribute ("value", 37.0);

    auto load = messageOf (OstrelMessage::Type::loadPreset);
    load.presetName = "Companion";
    load.presetXml = preset.toString();
    ASSERT_TRUE (companion.sendMessage (load));
    // Sent right after the preset without waiting, so the reply shows whether the preset was
    // applied before the request was read.
    ASSERT_TRUE (companion.sendMessage (messageOf (OstrelMessage::Type::stateRequest)));

    const auto reply = companion.waitForMessage (OstrelMessage::Type::state, 5000);
    ASSERT_TRUE (reply.has_value());
    const auto state = juce::parseXML (reply->stateXml);
    ASSERT_NE (state, nullptr);
    // The state sent to the companion carries no ostrelId attribute.
    EXPECT_FALSE (state->hasAttribute ("ostrelId"));
    auto* wet = state->getChildByAttribute ("id", "wetVolumePercent");
    ASSERT_NE (wet, nullptr);
    EXPECT_DOUBLE_EQ (wet->getDoubleAttribute ("value"), 37.0);
    EXPECT_EQ (engine.processor.getPresets().getCurrentPresetName(), juce::String ("Companion"));
}

// The instance id names the pipe: one restored before preparation names the first pipe, and one
// restored later makes the pipe again under it.
TEST (LinkInstanceId, ARestoredInstanceIdReachesTheLink)
{
    // Round-trips the processor's own saved state through binary XML with only ostrelId changed,
    // then restores it.
    const auto restoreId = [] (PellitonV1AudioProcessor& processor, int id)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml->setAttribute ("ostrelId", id);
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
    };
    const auto pipeNamedFor = [] (PellitonV1AudioProcessor& processor, int id)
    {
        // Polls until the manager's pipe name contains "_velmarin_", the id, "_2_".
        return eventually ([&] { return processor.getLink().getManager()->getPipeName().contains ("_velmarin_" + juce::String (id) + "_2_"); });
    };

    Engine engine;
    // Restored before prepare, so the first pipe is made under 4660.
    restoreId (engine.processor, 4660);
    EXPECT_EQ (engine.processor.getInstanceId(), 4660);
    engine.prepare();
    EXPECT_TRUE (pipeNamedFor (engine.processor, 4660));

    // Restored after prepare: the link takes the new id and makes its pipe again under it.
    restoreId (engine.processor, 1234567);
    EXPECT_EQ (engine.processor.getLink().getManager()->getLinkId(), 1234567);
    EXPECT_TRUE (pipeNamedFor (engine.processor, 1234567));
}

// Every kind of message over the real pipe while the audio thread renders linked blocks and an
// editor-like thread reads what the link writes. Its worth is under ThreadSanitizer.
TEST (LinkTraffic, MessagesOverThePipeDuringAudioBlocksAreRaceFree)
{
    Engine engine;
    engine.hearLoopsOnly();
    engine.set ("thresholdVolumeDb", -40.0f);
    engine.prepare (48000.0, 256);
    auto& processor = engine.processor;

    // Same attach order as in the fixture: pipe name, connect, hello, keep-alive, link up.
    auto* manager = processor.getLink().getManager();
    ASSERT_TRUE (eventually ([&] { return manager->getPipeName().isNotEmpty(); }));
    LinkClientConnection companion;
    ASSERT_TRUE (companion.connect (manager->getPipeName()));
    ASSERT_TRUE (companion.sayHello());
    companion.startKeepAlive (500);
    ASSERT_TRUE (eventually ([&] { return processor.isLinkUp(); }));

    const auto presetText = processor.getStateXml().toString();
    // done stops the sender and editor threads; rounds counts complete rounds of all ten message
    // types.
    std::atomic<bool> done { false };
    std::atomic<int> rounds { 0 };

    std::thread sender ([&]
    {
        const auto sequence = velmarin::test::stepSequencerData ({ 0, 3, 6, 9 });

        // At most 200 rounds; the sender also ends early on done or on any failed send.
        for (int round = 0; ! done && round < 200; ++round)
        {
            auto update = messageOf (OstrelMessage::Type::modulatorUpdate);
            update.kind = 3;
            // Alternates the progression type each round between note-triggered and clocked.
            update.progression.type = round % 2 == 0 ? progressionNoteTriggered : progressionClocked;
            update.updateData = sequence;

            auto midi = messageOf (OstrelMessage::Type::midi);
            // Since round stays below 200, the note-on's sample offset equals the round.
            midi.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), round % 200);

            auto reverse = messageOf (OstrelMessage::Type::reverse);
            // Slot 0 cycles through modes 0, 1 and 2 across rounds.
            reverse.reverse = { { round % 3, 2, 1, 0, 2, 0, 0 } };

            auto pitches = messageOf (OstrelMessage::Type::quantizedPitches);
            pitches.pitches = { 0, 3, 7 };

            auto slide = messageOf (OstrelMessage::Type::slideTime);
            slide.slideTime = 0.01 * (round % 10);

            auto playback = messageOf (OstrelMessage::Type::playback);
            // round % 3 is cast to a status, so the three values 0, 1 and 2 each recur.
            playback.playback = (OstrelMessage::PlaybackMessage::PlaybackStatus) (round % 3);

            auto sync = messageOf (OstrelMessage::Type::playbackSync);
            sync.playbackSync = (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType) (round % 3);

            auto preset = messageOf (OstrelMessage::Type::loadPreset);
            preset.presetName = "Round " + juce::String (round);
            preset.presetXml = presetText;

            for (const auto& message : { update, midi, reverse, pitches, slide, playback, sync, preset,
                                         messageOf (OstrelMessage::Type::stateRequest),
                                         messageOf (OstrelMessage::Type::modulatorSyncRequest) })
                if (! companion.sendMessage (message))
                    return;
            ++rounds;
        }
    });

    // Reads, without pause, the values the link writes, as an editor would.
    std::thread editor ([&]
    {
        while (! done)
        {
            juce::ignoreUnused (processor.getPresets().getCurrentPresetName(), processor.isLinkUp(),
                                UiFlags::get (processor.uiFlags.disablePitchKnob));
            std::this_thread::yield();
        }
    });

    bool finite = true;
    // At least 600 blocks, and up to 20000 while fewer than 20 rounds have been sent, so a slow
    // sender still gets its rounds in.
    for (int block = 0; block < 600 || (rounds < 20 && block < 20000); ++block)
        for (const auto& channel : engine.run (256, velmarin::test::sineBurst (0, 1 << 30, 220.0, 0.3f)))
            for (const auto sample : channel)
                finite = finite && std::isfinite (sample);

    // Both threads are joined before any check, so none of them reads state that is still
    // changing.
    done = true;
    sender.join();
    editor.join();

    EXPECT_TRUE (finite);
    EXPECT_GE (rounds.load(), 20);
    // The state and snapshot requests got replies, and a link update built the modulator chain.
    EXPECT_TRUE (companion.waitForMessage (OstrelMessage::Type::state, 5000).has_value());
    EXPECT_TRUE (companion.waitForMessage (OstrelMessage::Type::modulatorSync, 5000).has_value());
    EXPECT_TRUE (processor.getModulatorHost().chainBuiltByLink.load());
    companion.stopKeepAlive();
}
