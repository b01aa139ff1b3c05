#include "link/IpcManager.h"
#include "link/LinkClientConnection.h"
#include "link/OstrelMessageFormat.h"
#include "tests/link/HostileNeighbour.h"
#include "tests/link/RawCompanion.h"
#include "tests/support/Eventually.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{
using velmarin::test::Bytes;
using velmarin::test::bytesOf;
using velmarin::test::endsWithin;
using velmarin::test::eventually;
using velmarin::test::HostileNeighbour;
using velmarin::test::RawCompanion;
using Clock = std::chrono::steady_clock;

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

long long elapsedMs (Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - since).count();
}

// One of the FIFOs (end "_in" or "_out") of the pipe of that name.
juce::File fifoOf (const juce::String& pipeName, const char* end)
{
    return juce::File ("/tmp/" + juce::File::createLegalFileName (pipeName) + end);
}

// Short timings keeping the product's proportions where a test depends on them.
LinkTimings shortTimings()
{
    LinkTimings timings;
    timings.keepAliveIntervalMs = 40;
    timings.helloGraceMs = 1500;
    timings.watchdogTimeoutMs = 500;
    timings.registryRefreshIntervalMs = 200;
    timings.sendTimeoutMs = 400;
    timings.frameCompletionTimeoutMs = 500;
    timings.sharedFolderLockWaitMs = 100;
    return timings;
}

// An instance's link with counted notices and the messages it delivered, on a temporary home.
class IpcManagerTest : public ::testing::Test
{
protected:
    velmarin::test::ScopedTemporaryHome home;
    std::atomic<int> ups { 0 }, downs { 0 };
    std::mutex messagesLock;
    std::vector<OstrelMessage> messages;
    std::unique_ptr<IpcManager> manager;

    void SetUp() override { makeManager (shortTimings()); }
    void TearDown() override { manager.reset(); }

    void makeManager (LinkTimings timings)
    {
        manager = std::make_unique<IpcManager> ([this] (OstrelMessage message)
        {
            const std::lock_guard<std::mutex> lock (messagesLock);
            messages.push_back (std::move (message));
        }, timings);
    }

    juce::String startAndWaitForPipe (std::int32_t id)
    {
        manager->start (id, [this] { ++ups; }, [this] { ++downs; });
        EXPECT_TRUE (eventually ([&] { return manager->isPipeOpen() && manager->getPipeId() == id; }));
        return manager->getPipeName();
    }

    juce::File sharedFolder() const
    {
        return home.folder().getChildFile (".config/TolvaneSound/Quorbel");
    }
    juce::File lockFile() const { return sharedFolder().getChildFile (".connections.lock"); }
    juce::File registryFile() const { return sharedFolder().getChildFile (".connections.registry"); }

    juce::StringArray registeredPipes() const
    {
        juce::StringArray names;
        for (const auto& line : LinkRegistryFiles::readLines (registryFile()))
            names.add (LinkRegistryFiles::firstField (line));
        return names;
    }

    // A client that has said hello and had its welcome.
    void attach (LinkClientConnection& client, const juce::String& pipeName)
    {
        ASSERT_TRUE (client.connect (pipeName));
        ASSERT_TRUE (client.sayHello());
        ASSERT_TRUE (client.waitForPacketOfType (IpcPacket::welcome, 5000).has_value());
        ASSERT_TRUE (eventually ([&] { return manager->isLinked(); }));
    }

    void writeLockFile (const juce::String& text)
    {
        sharedFolder().createDirectory();
        ASSERT_TRUE (lockFile().replaceWithText (text));
    }

    // A new companion attaching as the product does, retried until it is welcomed: one that opens
    // the pipe while it is being made afresh reaches the old one and must try again.
    std::unique_ptr<LinkClientConnection> attachAfresh (const juce::String& pipeName)
    {
        std::unique_ptr<LinkClientConnection> welcomed;
        eventually ([&]
        {
            auto client = std::make_unique<LinkClientConnection>();
            if (client->connect (pipeName, 1000) && client->sayHello()
                && client->waitForPacketOfType (IpcPacket::welcome, 1000).has_value())
                welcomed = std::move (client);
            return welcomed != nullptr;
        }, 20000);
        return welcomed;
    }
};

bool writeBytes (juce::NamedPipe& pipe, const Bytes& bytes)
{
    return pipe.write (bytes.data(), (int) bytes.size(), 2000) == (int) bytes.size();
}

bool writeFrame (juce::NamedPipe& pipe, const IpcPacket& packet)
{
    const auto frame = LinkFrame::makeFrame (packet.writePacket());
    return pipe.write (frame.getData(), (int) frame.getSize(), 2000) == (int) frame.getSize();
}

TEST_F (IpcManagerTest, ThePipeIsNamedForTheInstanceAndRegistered)
{
    const auto before = juce::Time::currentTimeMillis();
    const auto name = startAndWaitForPipe (4660);
    const auto after = juce::Time::currentTimeMillis();

    const auto parts = juce::StringArray::fromTokens (name, "_", "");
    ASSERT_EQ (parts.size(), 5) << name;
    EXPECT_EQ (parts[0], "tolvanesound");
    EXPECT_EQ (parts[1], "velmarin");
    EXPECT_EQ (parts[2], "4660");
    EXPECT_EQ (parts[3], "2");
    EXPECT_GE (parts[4].getLargeIntValue(), before);
    EXPECT_LE (parts[4].getLargeIntValue(), after);

    EXPECT_EQ (manager->getRole(), (std::int32_t) LinkRole::plugin);
    EXPECT_EQ (manager->getLinkId(), -1);
    EXPECT_TRUE (eventually ([&] { return registeredPipes() == juce::StringArray { name }; }));

    // The line's time moves on with the refresh job.
    const auto firstLine = registryFile().loadFileAsString();
    EXPECT_TRUE (eventually ([&] { return registryFile().loadFileAsString() != firstLine; }));
    EXPECT_EQ (registeredPipes(), juce::StringArray { name });
}

TEST_F (IpcManagerTest, AnsweringHelloAndPingWithTheInstancesIdentity)
{
    const auto name = startAndWaitForPipe (77);
    LinkClientConnection client;
    ASSERT_TRUE (client.connect (name));

    // Twenty zero bytes are a hello; the answer is welcome {1, link id (-1 before any id was
    // restored), role 1, 0, no payload}.
    ASSERT_TRUE (client.sendRawBytes (LinkFrame::makeFrame (juce::MemoryBlock (20, true))));
    const auto welcome = client.waitForPacketOfType (IpcPacket::welcome, 5000);
    ASSERT_TRUE (welcome.has_value());
    EXPECT_EQ (bytesOf (welcome->writePacket()),
               (Bytes { 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_TRUE (eventually ([&] { return ups.load() == 1; }));

    ASSERT_TRUE (client.sendPing (12345));
    const auto pong = client.waitForPacketOfType (IpcPacket::pong, 5000);
    ASSERT_TRUE (pong.has_value());
    EXPECT_EQ (pong->senderId, -1);
    EXPECT_EQ (pong->role, 1);
    EXPECT_EQ (pong->value, 12345);

    // Refused packets get no answer: a ping of role 4, and a packet of type 7.
    client.clearReceived();
    ASSERT_TRUE (client.sendPacket (IpcPacket::make (IpcPacket::ping, 0, 4, 1)));
    auto bad = IpcPacket::make (IpcPacket::ping, 0, 0, 2);
    bad.type = 7;
    ASSERT_TRUE (client.sendPacket (bad));
    ASSERT_TRUE (client.sendPing (3));
    const auto next = client.waitForPacketOfType (IpcPacket::pong, 5000);
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (next->value, 3);
    EXPECT_FALSE (client.waitForPacketOfType (IpcPacket::pong, 100).has_value());
}

TEST_F (IpcManagerTest, SilenceAfterHelloEndsTheLinkExactlyOnce)
{
    const auto name = startAndWaitForPipe (1);
    writeLockFile (name + "\r\nsomebody_else");
    LinkClientConnection client;
    attach (client, name);
    const auto helloTime = Clock::now();

    // The instance keeps the link alive on its own.
    EXPECT_TRUE (client.waitForPacketOfType (IpcPacket::alive, 2000).has_value());
    EXPECT_TRUE (client.waitForPacketOfType (IpcPacket::alive, 2000).has_value());

    // Grace, then the watchdog's time-out without an alive from us.
    ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }, 10000));
    EXPECT_GE (elapsedMs (helloTime), shortTimings().helloGraceMs + shortTimings().watchdogTimeoutMs - 50);
    EXPECT_FALSE (manager->isLinked());
    EXPECT_EQ (lockFile().loadFileAsString(), "somebody_else");

    // Another watchdog period passes: no second notice, and the keep-alive has stopped.
    sleepMs (2 * shortTimings().watchdogTimeoutMs);
    EXPECT_EQ (downs.load(), 1);
    EXPECT_EQ (ups.load(), 1);

    // The silent companion's session is over: the pipe was made afresh under the same name, so
    // its hello reaches nobody, and the next attach is welcomed.
    client.clearReceived();
    EXPECT_FALSE (client.sayHello() && client.waitForPacketOfType (IpcPacket::welcome, 500).has_value());
    EXPECT_EQ (ups.load(), 1);
    const auto next = attachAfresh (name);
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (manager->getPipeName(), name);
    EXPECT_TRUE (eventually ([&] { return ups.load() == 2; }));
    EXPECT_TRUE (manager->isLinked());
}

TEST_F (IpcManagerTest, GoodbyeEndsTheLinkOnceAndTheWatchdogAddsNothing)
{
    const auto name = startAndWaitForPipe (2);
    writeLockFile (name);
    LinkClientConnection client;
    attach (client, name);

    ASSERT_TRUE (client.sayGoodbye());
    ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }));
    EXPECT_FALSE (manager->isLinked());
    EXPECT_EQ (lockFile().loadFileAsString(), "");

    sleepMs (shortTimings().helloGraceMs + 2 * shortTimings().watchdogTimeoutMs);
    EXPECT_EQ (downs.load(), 1);
    EXPECT_TRUE (manager->isPipeOpen());
}

TEST_F (IpcManagerTest, TwoHellosThenAlivesEveryFourFifthsOfTheTimeOutStayUp)
{
    // Half the product's time-out, so that a loaded machine cannot eat the margin.
    auto timings = shortTimings();
    timings.helloGraceMs = 400;
    timings.watchdogTimeoutMs = 1250;
    makeManager (timings);
    const auto name = startAndWaitForPipe (3);
    LinkClientConnection client;
    attach (client, name);
    ASSERT_TRUE (client.sayHello());
    EXPECT_TRUE (client.waitForPacketOfType (IpcPacket::welcome, 5000).has_value());

    // 2000 ms against 2500 ms in the product.
    client.clearReceived();
    const auto started = Clock::now();
    client.startKeepAlive (timings.watchdogTimeoutMs * 4 / 5);
    sleepMs (timings.helloGraceMs + 4 * timings.watchdogTimeoutMs);
    EXPECT_TRUE (manager->isLinked());
    EXPECT_EQ (ups.load(), 1);
    EXPECT_EQ (downs.load(), 0);

    // One keep-alive for both hellos: alives come no faster than one per interval.
    int alives = 0;
    while (client.waitForPacketOfType (IpcPacket::alive, 0).has_value())
        ++alives;
    EXPECT_GT (alives, 0);
    EXPECT_LE (alives, elapsedMs (started) / timings.keepAliveIntervalMs + 2);

    client.stopKeepAlive();
    ASSERT_TRUE (eventually ([&] { return ! manager->isLinked(); }));
    sleepMs (2 * timings.watchdogTimeoutMs);
    EXPECT_EQ (downs.load(), 1);
}

TEST_F (IpcManagerTest, AnAliveWhileDownLinksAtOnceWithoutTheGrace)
{
    auto timings = shortTimings();
    timings.helloGraceMs = 60000;
    makeManager (timings);
    const auto name = startAndWaitForPipe (4);

    LinkClientConnection client;
    ASSERT_TRUE (client.connect (name));
    ASSERT_TRUE (client.sendAlive());
    ASSERT_TRUE (eventually ([&] { return ups.load() == 1; }));
    const auto linkedAt = Clock::now();

    // No welcome for an alive; the watchdog runs from the start.
    EXPECT_FALSE (client.waitForPacketOfType (IpcPacket::welcome, 100).has_value());
    ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }, 10000));
    EXPECT_LT (elapsedMs (linkedAt), 10000);
    EXPECT_FALSE (manager->isLinked());
}

TEST_F (IpcManagerTest, DataPacketsReachTheCallbackInOrderAndRepliesReachThePeer)
{
    const auto name = startAndWaitForPipe (5);
    LinkClientConnection client;
    attach (client, name);

    OstrelMessage slide;
    slide.type = OstrelMessage::Type::slideTime;
    slide.slideTime = 0.25;
    OstrelMessage request;
    request.type = OstrelMessage::Type::stateRequest;

    ASSERT_TRUE (client.sendMessage (slide));
    ASSERT_TRUE (client.sendData ({}));                                    // empty: dropped
    ASSERT_TRUE (client.sendData (juce::MemoryBlock ("\x63\0\0\0", 4)));   // type 99: dropped
    ASSERT_TRUE (client.sendMessage (request));

    ASSERT_TRUE (eventually ([&] { const std::lock_guard<std::mutex> lock (messagesLock); return messages.size() >= 2; }));
    sleepMs (100);
    {
        const std::lock_guard<std::mutex> lock (messagesLock);
        ASSERT_EQ (messages.size(), 2u);
        EXPECT_EQ (messages[0].type, OstrelMessage::Type::slideTime);
        EXPECT_EQ (messages[0].slideTime, 0.25);
        EXPECT_EQ (messages[1].type, OstrelMessage::Type::stateRequest);
    }

    OstrelMessage state;
    state.type = OstrelMessage::Type::playback;
    manager->sendData (writeOstrelMessage (state));
    const auto reply = client.waitForPacketOfType (IpcPacket::data, 5000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->senderId, 0);
    EXPECT_EQ (reply->role, 0);
    EXPECT_EQ (bytesOf (reply->payload), bytesOf (writeOstrelMessage (state)));
}

TEST_F (IpcManagerTest, ARestoredIdBeforeStartOnlyChangesTheLinkId)
{
    manager->setInstanceId (99);
    EXPECT_EQ (manager->getLinkId(), 99);
    EXPECT_FALSE (manager->isPipeOpen());
    EXPECT_EQ (manager->getPipeName(), "");

    // The first start makes the pipe with the id it is given; welcome carries the link id.
    const auto name = startAndWaitForPipe (99);
    LinkClientConnection client;
    ASSERT_TRUE (client.connect (name));
    ASSERT_TRUE (client.sayHello());
    const auto welcome = client.waitForPacketOfType (IpcPacket::welcome, 5000);
    ASSERT_TRUE (welcome.has_value());
    EXPECT_EQ (welcome->senderId, 99);

    // The id already in use changes nothing.
    manager->setInstanceId (99);
    sleepMs (100);
    EXPECT_EQ (manager->getPipeName(), name);
    EXPECT_TRUE (manager->isLinked());
}

TEST_F (IpcManagerTest, AnIdChangeMovesThePipeAndItsRegistryLine)
{
    const auto oldName = startAndWaitForPipe (10);
    LinkClientConnection client;
    attach (client, oldName);

    manager->setInstanceId (11);
    ASSERT_TRUE (eventually ([&] { return manager->getPipeId() == 11 && manager->isPipeOpen(); }));
    EXPECT_TRUE (eventually ([&] { return downs.load() == 1; }));
    EXPECT_FALSE (manager->isLinked());

    const auto newName = manager->getPipeName();
    EXPECT_TRUE (newName.startsWith ("tolvanesound_velmarin_11_2_")) << newName;
    EXPECT_TRUE (eventually ([&] { return registeredPipes() == juce::StringArray { newName }; }));

    LinkClientConnection second;
    ASSERT_TRUE (second.connect (newName));
    ASSERT_TRUE (second.sayHello());
    const auto welcome = second.waitForPacketOfType (IpcPacket::welcome, 5000);
    ASSERT_TRUE (welcome.has_value());
    EXPECT_EQ (welcome->senderId, 11);
    EXPECT_TRUE (eventually ([&] { return ups.load() == 2; }));
    EXPECT_EQ (downs.load(), 1);
}

TEST_F (IpcManagerTest, AnIdRestoredBetweenStartAndThePipeJobNamesThePipe)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        makeManager (shortTimings());
        manager->start (100 + attempt, {}, {});
        manager->setInstanceId (200 + attempt);

        ASSERT_TRUE (eventually ([&] { return manager->getPipeId() == 200 + attempt && manager->isPipeOpen(); }))
            << "attempt " << attempt << ": pipe id " << manager->getPipeId();
        sleepMs (50);
        EXPECT_EQ (manager->getPipeId(), 200 + attempt);

        const auto name = manager->getPipeName();
        EXPECT_TRUE (registeredPipes().contains (name));
        for (const auto& registered : registeredPipes())
            EXPECT_FALSE (registered.contains ("_" + juce::String (100 + attempt) + "_2_")) << registered;
        manager.reset();
    }
}

TEST_F (IpcManagerTest, NoticesAreTheFirstStartsAndAreKept)
{
    std::atomic<int> laterUps { 0 };
    const auto firstName = startAndWaitForPipe (20);
    manager->start (21, [&] { ++laterUps; }, {});
    ASSERT_TRUE (eventually ([&] { return manager->getPipeId() == 21 && manager->isPipeOpen(); }));
    EXPECT_NE (manager->getPipeName(), firstName);

    LinkClientConnection client;
    attach (client, manager->getPipeName());
    EXPECT_TRUE (eventually ([&] { return ups.load() == 1; }));
    EXPECT_EQ (laterUps.load(), 0);
}

// A frame the instance cannot read counts as a lost companion: the link goes down once, the
// claim is released, and the pipe is made again under the same name so the next attach works.
TEST_F (IpcManagerTest, AMalformedFrameDropsTheLinkAndThePipeIsMadeAgain)
{
    const auto name = startAndWaitForPipe (30);
    writeLockFile (name);

    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        { "bad magic", { 0x2D, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0 } },
        { "2 GiB length", { 0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0x80 } },
        { "just over 16 MiB", { 0x2C, 0x9E, 0xB4, 0xF2, 1, 0, 0, 1 } },
    };

    int expectedDowns = 0;
    for (const auto& c : cases)
    {
        LinkClientConnection client;
        attach (client, name);
        client.startKeepAlive (100);

        ASSERT_TRUE (client.sendRawBytes (juce::MemoryBlock (c.bytes.data(), c.bytes.size())));
        ++expectedDowns;
        ASSERT_TRUE (eventually ([&] { return downs.load() == expectedDowns; })) << c.what;
        EXPECT_FALSE (manager->isLinked());
        EXPECT_EQ (lockFile().loadFileAsString(), "") << c.what;
        client.disconnect (false);

        ASSERT_TRUE (eventually ([&] { return manager->isPipeOpen(); })) << c.what;
        EXPECT_EQ (manager->getPipeName(), name);
        EXPECT_EQ (registeredPipes(), juce::StringArray { name });
        writeLockFile (name);
    }

    LinkClientConnection last;
    attach (last, name);
    sleepMs (shortTimings().watchdogTimeoutMs);
    EXPECT_EQ (downs.load(), expectedDowns);
}

// A peer that attaches and never reads: a send waits at most the send time-out, then the peer
// counts as lost and the pipe is made again.
TEST_F (IpcManagerTest, APeerThatNeverReadsCountsAsLost)
{
    const auto name = startAndWaitForPipe (40);
    writeLockFile (name);

    juce::NamedPipe silent;
    ASSERT_TRUE (silent.openExisting (name));
    const auto hello = LinkFrame::makeFrame (IpcPacket::make (IpcPacket::hello).writePacket());
    ASSERT_EQ (silent.write (hello.getData(), (int) hello.getSize(), 1000), (int) hello.getSize());
    ASSERT_TRUE (eventually ([&] { return manager->isLinked(); }));

    // Far more than the pipe's buffer.
    const auto started = Clock::now();
    manager->sendData (juce::MemoryBlock (1 << 20, true));
    EXPECT_LT (elapsedMs (started), shortTimings().sendTimeoutMs + 2000);

    ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }));
    EXPECT_EQ (lockFile().loadFileAsString(), "");
    ASSERT_TRUE (eventually ([&] { return manager->isPipeOpen(); }));
    silent.close();

    LinkClientConnection client;
    attach (client, name);
    EXPECT_TRUE (eventually ([&] { return ups.load() == 2; }));
}

TEST_F (IpcManagerTest, DestroyingWhileACompanionIsAttachedIsPromptAndSilent)
{
    // The product's timings: nothing may wait for a keep-alive, watchdog or refresh period.
    makeManager ({});
    const auto name = startAndWaitForPipe (50);
    LinkClientConnection client;
    attach (client, name);
    client.startKeepAlive (200);
    ASSERT_TRUE (client.sendPing (1));
    ASSERT_TRUE (client.waitForPacketOfType (IpcPacket::pong, 5000).has_value());

    const auto started = Clock::now();
    manager.reset();
    EXPECT_LT (elapsedMs (started), 1500);
    EXPECT_EQ (downs.load(), 0);

    // The server's FIFOs are gone with it.
    EXPECT_FALSE (fifoOf (name, "_in").exists());
}

// A reply sent from the reading thread to a peer that never reads: destruction waits for that
// thread, which the bounded send releases.
TEST_F (IpcManagerTest, DestroyingDuringAStuckReplyIsBounded)
{
    std::atomic<IpcManager*> replier { nullptr };
    std::atomic<bool> replying { false };
    manager = std::make_unique<IpcManager> ([&] (OstrelMessage)
    {
        replying = true;
        if (auto* target = replier.load())
            target->sendData (juce::MemoryBlock (1 << 20, true));
    }, shortTimings());
    replier = manager.get();
    const auto name = startAndWaitForPipe (51);

    juce::NamedPipe silent;
    ASSERT_TRUE (silent.openExisting (name));
    OstrelMessage request;
    request.type = OstrelMessage::Type::stateRequest;
    for (const auto& packet : { IpcPacket::make (IpcPacket::hello),
                                IpcPacket::make (IpcPacket::data, 0, 3, 0, writeOstrelMessage (request)) })
    {
        const auto frame = LinkFrame::makeFrame (packet.writePacket());
        ASSERT_EQ (silent.write (frame.getData(), (int) frame.getSize(), 1000), (int) frame.getSize());
    }
    ASSERT_TRUE (eventually ([&] { return replying.load(); }));

    const auto started = Clock::now();
    manager.reset();
    EXPECT_LT (elapsedMs (started), shortTimings().sendTimeoutMs + 2000);
    silent.close();
}

// Nothing of one companion's session reaches the next: here the first reads three bytes of its
// welcome and leaves the rest in the pipe, by goodbye or by falling silent. The link's end makes
// the pipe afresh under the same name, so the next companion starts on a clean stream.
TEST_F (IpcManagerTest, NothingOfOneCompanionsSessionReachesTheNext)
{
    const auto name = startAndWaitForPipe (60);

    for (const bool sayGoodbye : { true, false })
    {
        const auto ending = sayGoodbye ? "goodbye" : "silence";
        const auto downsBefore = downs.load();
        {
            juce::NamedPipe careless;
            ASSERT_TRUE (careless.openExisting (name)) << ending;
            ASSERT_TRUE (writeFrame (careless, IpcPacket::make (IpcPacket::hello))) << ending;
            char start[3];
            ASSERT_EQ (careless.read (start, 3, 5000), 3) << ending;
            if (sayGoodbye)
                ASSERT_TRUE (writeFrame (careless, IpcPacket::make (IpcPacket::goodbye))) << ending;
            ASSERT_TRUE (eventually ([&] { return downs.load() > downsBefore; }, 20000)) << ending;
        }

        const auto next = attachAfresh (name);
        ASSERT_NE (next, nullptr) << ending << ": the next companion is not welcomed";
        EXPECT_EQ (manager->getPipeName(), name);
        ASSERT_TRUE (next->sendPing (9));
        const auto pong = next->waitForPacketOfType (IpcPacket::pong, 5000);
        ASSERT_TRUE (pong.has_value()) << ending;
        EXPECT_EQ (pong->value, 9);

        const auto downsAttached = downs.load();
        next->disconnect (true);
        ASSERT_TRUE (eventually ([&] { return downs.load() > downsAttached; })) << ending;
        ASSERT_TRUE (eventually ([&] { return manager->isPipeOpen(); })) << ending;
    }
}

// A companion that is only slow to read keeps its link. One that is gone (its process exited or was
// killed, so nothing holds the pipe open for reading any more) is dropped at the next send, long
// before any silence would tell: its claim goes and the pipe is made afresh, so what it left
// unread does not meet the next companion.
TEST_F (IpcManagerTest, ACompanionThatIsGoneIsDroppedAtTheNextSendOneThatIsOnlySlowIsKept)
{
    // A grace far beyond the test: the watchdog cannot be what notices.
    auto timings = shortTimings();
    timings.helloGraceMs = 600000;
    makeManager (timings);
    const auto name = startAndWaitForPipe (64);
    writeLockFile (name + "\r\nsomebody_else");

    RawCompanion careless;
    ASSERT_TRUE (careless.attachAndSayHello (name, 10000));
    ASSERT_TRUE (eventually ([&] { return manager->isLinked(); }));

    // Reads nothing for many keep-alive intervals: the alives wait in the pipe, far below its buffer.
    sleepMs (25 * timings.keepAliveIntervalMs);
    EXPECT_TRUE (manager->isLinked()) << "a slow reader was dropped";
    EXPECT_EQ (downs.load(), 0);

    // Takes five bytes of the welcome and exits.
    ASSERT_EQ (careless.read (5, 2000).size(), 5u);
    careless.exit();

    ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }, 20000)) << "a companion that is gone stays linked";
    EXPECT_FALSE (manager->isLinked());
    EXPECT_TRUE (eventually ([&] { return lockFile().loadFileAsString() == "somebody_else"; })) << lockFile().loadFileAsString();

    // The pipe made afresh starts clean: the next companion reads its own welcome and pong.
    ASSERT_TRUE (eventually ([&] { return manager->isPipeOpen(); }));
    EXPECT_EQ (manager->getPipeName(), name);
    LinkClientConnection next;
    attach (next, name);
    ASSERT_TRUE (next.sendPing (8));
    const auto pong = next.waitForPacketOfType (IpcPacket::pong, 5000);
    ASSERT_TRUE (pong.has_value());
    EXPECT_EQ (pong->value, 8);
}

// Hellos are answered all through a session but are no sign of life: a companion that keeps
// saying hello and never alive is dropped once the grace and the watchdog's time-out have run,
// whether the session began with a hello or with an alive.
TEST_F (IpcManagerTest, HellosDuringASessionNeitherProlongItNorKeepItAlive)
{
    for (const bool openedByHello : { true, false })
    {
        const auto opening = openedByHello ? "opened by a hello" : "opened by an alive";
        makeManager (shortTimings());
        ups = 0;
        downs = 0;
        const auto name = startAndWaitForPipe (openedByHello ? 67 : 68);

        LinkClientConnection client;
        ASSERT_TRUE (client.connect (name));
        ASSERT_TRUE (openedByHello ? client.sayHello() : client.sendAlive()) << opening;
        ASSERT_TRUE (eventually ([&] { return manager->isLinked(); })) << opening;

        // Far more often than the grace and the time-out, for far longer than both.
        int welcomes = 0;
        const auto linkedAt = Clock::now();
        while (manager->isLinked() && elapsedMs (linkedAt) < 20000)
        {
            client.sayHello();
            if (client.waitForPacketOfType (IpcPacket::welcome, 100).has_value())
                ++welcomes;
        }

        EXPECT_FALSE (manager->isLinked()) << opening << ": the session outlived " << elapsedMs (linkedAt) << " ms of hellos";
        EXPECT_GE (welcomes, 2) << opening;
        EXPECT_TRUE (eventually ([&] { return downs.load() == 1; })) << opening;
        EXPECT_EQ (ups.load(), 1) << opening;
    }
}

// A companion that dies between claiming the pipe and saying hello leaves a claim that would keep
// every later companion out. While no companion is linked, a claim on the pipe that no hello has
// followed for the release time goes; a linked companion's claim stays, and other pipes' claims
// are never touched.
TEST_F (IpcManagerTest, AClaimThatNoHelloFollowsIsReleased)
{
    auto timings = shortTimings();
    timings.unfollowedClaimReleaseMs = 1000;
    makeManager (timings);
    const auto name = startAndWaitForPipe (69);

    writeLockFile ("somebody_else\r\n" + name);
    {
        LinkClientConnection client;
        attach (client, name);
        client.startKeepAlive (100);
        sleepMs (3 * timings.unfollowedClaimReleaseMs);
        EXPECT_TRUE (manager->isLinked());
        EXPECT_EQ (lockFile().loadFileAsString(), "somebody_else\r\n" + name) << "a linked companion's claim was released";
        ASSERT_TRUE (client.sayGoodbye());
        ASSERT_TRUE (eventually ([&] { return downs.load() == 1 && manager->isPipeOpen(); }));
    }

    const auto claimedAt = Clock::now();
    writeLockFile ("somebody_else\r\n" + name);
    EXPECT_TRUE (eventually ([&] { return lockFile().loadFileAsString() == "somebody_else"; }, 20000))
        << "the claim of a companion that never said hello stays: " << lockFile().loadFileAsString();
    EXPECT_GE (elapsedMs (claimedAt), timings.unfollowedClaimReleaseMs);
    EXPECT_EQ (ups.load(), 1);
}

// Once a frame has begun, the rest of it must come within the frame deadline. A sender that stops
// halfway (here a header declaring 16 MiB and ten bytes of payload) ends that link, linked or not,
// and the pipe is made afresh, so later companions are not swallowed as the rest of that frame.
TEST_F (IpcManagerTest, AFrameThatStallsHalfwayEndsThatLinkAndFreesThePipe)
{
    const auto name = startAndWaitForPipe (61);

    for (const bool linkedFirst : { false, true })
    {
        writeLockFile (name);
        juce::NamedPipe staller;
        ASSERT_TRUE (staller.openExisting (name));
        if (linkedFirst)
        {
            ASSERT_TRUE (writeFrame (staller, IpcPacket::make (IpcPacket::hello)));
            ASSERT_TRUE (eventually ([&] { return manager->isLinked(); }));
        }

        const auto downsBefore = downs.load();
        ASSERT_TRUE (writeBytes (staller, { 0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
        if (linkedFirst)
        {
            ASSERT_TRUE (eventually ([&] { return downs.load() > downsBefore; }));
            EXPECT_EQ (lockFile().loadFileAsString(), "") << "the stalled companion's claim stays";
        }

        const auto next = attachAfresh (name);
        ASSERT_NE (next, nullptr) << (linkedFirst ? "linked" : "not linked") << ": the next companion is not welcomed";
        EXPECT_TRUE (eventually ([&] { return manager->isLinked(); }));
        const auto downsAttached = downs.load();
        next->disconnect (true);
        ASSERT_TRUE (eventually ([&] { return downs.load() > downsAttached && manager->isPipeOpen(); }));
        staller.close();
    }
}

// Whatever the umask, nobody but the user can open the pipe's FIFOs.
TEST_F (IpcManagerTest, ThePipesFifosBelongToTheUserAlone)
{
    const auto previousMask = ::umask (0);
    const auto name = startAndWaitForPipe (62);
    ::umask (previousMask);

    for (const auto* end : { "_in", "_out" })
    {
        struct stat status {};
        ASSERT_EQ (::stat (fifoOf (name, end).getFullPathName().toRawUTF8(), &status), 0) << end;
        EXPECT_TRUE (S_ISFIFO (status.st_mode)) << end;
        EXPECT_EQ (status.st_mode & 07777, 0600u) << end;
        EXPECT_EQ (status.st_uid, ::getuid()) << end;
    }
}

// A goodbye takes the pipe off the lock file even when no companion is linked at that moment: a
// claim left behind would keep every later companion out.
TEST_F (IpcManagerTest, AGoodbyeReleasesThePipesClaimEvenWhileNotLinked)
{
    const auto name = startAndWaitForPipe (63);
    writeLockFile (name + "\r\nsomebody_else");

    juce::NamedPipe early;
    ASSERT_TRUE (early.openExisting (name));
    ASSERT_TRUE (writeFrame (early, IpcPacket::make (IpcPacket::goodbye)));
    EXPECT_TRUE (eventually ([&] { return lockFile().loadFileAsString() == "somebody_else"; }))
        << lockFile().loadFileAsString();
    EXPECT_FALSE (manager->isLinked());
}

// FIFOs that something else made under a pipe's name are never taken over: whoever made them could
// read and write the link.
TEST (IpcPipeCreation, NeverTakesOverFifosMadeByAnotherUnderItsName)
{
    struct Ignoring : LinkPipeConnection::Listener
    {
        void frameReceived (const juce::MemoryBlock&) override {}
        void framingFailed (LinkFrame::ReadResult) override {}
    } listener;

    const auto name = "velmarin_planted_" + juce::String (juce::Time::currentTimeMillis()) + "_" + juce::String ((int) ::getpid());

    for (const auto* planted : { "_in", "_out" })
    {
        const auto path = fifoOf (name, planted).getFullPathName();
        ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0666), 0) << path;

        LinkPipeConnection server (listener);
        EXPECT_EQ (server.createPipe (name), LinkPipeConnection::CreateResult::nameTaken) << planted;
        EXPECT_TRUE (juce::File (path).exists()) << "the planted FIFO is not ours to remove";
        EXPECT_FALSE (fifoOf (name, juce::String (planted) == "_in" ? "_out" : "_in").exists()) << "half a pipe is left";
        ::unlink (path.toRawUTF8());
    }
}

// Another local process holding the shared folder's lock, or a FIFO planted in place of one of
// the shared files, holds up nothing: the pipe opens and serves, a restored id moves it from the
// thread that restores the host's state without waiting, and destruction ends without waiting.
struct Hostility
{
    const char* name;
    HostileNeighbour::Kind kind;
    const char* fileName;
    bool registeredAllTheSame; // whether the instance's line can be written meanwhile
};

void PrintTo (const Hostility& hostility, std::ostream* out)
{
    *out << hostility.name;
}

class IpcManagerHostileNeighbour : public IpcManagerTest, public testing::WithParamInterface<Hostility>
{
protected:
    void TearDown() override
    {
        if (neighbour != nullptr)
            neighbour->release();
        IpcManagerTest::TearDown();
    }

    // The neighbour in place, then the pipe, and a companion that attaches and says goodbye (so
    // that its claim is released through the shared folder).
    void startAndSeeACompanionLeave (std::int32_t id)
    {
        neighbour = std::make_unique<HostileNeighbour> (GetParam().kind, sharedFolder(), GetParam().fileName);
        ASSERT_TRUE (neighbour->isActive());
        attach (client, startAndWaitForPipe (id));
        ASSERT_TRUE (client.sayGoodbye());
        ASSERT_TRUE (eventually ([&] { return ! manager->isLinked(); }));
    }

    // Far longer than any bounded wait of the link, far shorter than for ever.
    bool endsWithoutWaitingForTheNeighbour (std::function<void()> work)
    {
        return endsWithin (20000, std::move (work), [this] { neighbour->release(); });
    }

    std::unique_ptr<HostileNeighbour> neighbour;
    LinkClientConnection client;
};

TEST_P (IpcManagerHostileNeighbour, HoldsUpNeitherThePipeNorAnIdChange)
{
    ASSERT_NO_FATAL_FAILURE (startAndSeeACompanionLeave (70));
    EXPECT_TRUE (eventually ([&] { return downs.load() == 1; })) << "the goodbye is not handled";

    // On the thread that restores the host's state.
    EXPECT_TRUE (endsWithoutWaitingForTheNeighbour ([&] { manager->setInstanceId (71); })) << "restoring an id waits for the other process";
    EXPECT_TRUE (eventually ([&] { return manager->getPipeId() == 71 && manager->isPipeOpen(); }));
    if (GetParam().registeredAllTheSame)
        EXPECT_TRUE (eventually ([&] { return registeredPipes() == juce::StringArray { manager->getPipeName() }; }));
    EXPECT_NE (attachAfresh (manager->getPipeName()), nullptr);
}

// Unloading the plug-in right after a companion left, while the shared files are still being
// dealt with.
TEST_P (IpcManagerHostileNeighbour, HoldsUpNoDestruction)
{
    ASSERT_NO_FATAL_FAILURE (startAndSeeACompanionLeave (72));
    EXPECT_TRUE (endsWithoutWaitingForTheNeighbour ([&] { manager.reset(); })) << "destruction waits for the other process";
}

INSTANTIATE_TEST_SUITE_P (Neighbours, IpcManagerHostileNeighbour,
                          testing::Values (Hostility { "FolderLockHeld", HostileNeighbour::Kind::holdsFolderLock, "", false },
                                           Hostility { "FifoAsRegistry", HostileNeighbour::Kind::fifoAtFile, ".connections.registry", true },
                                           Hostility { "FifoAsLockFile", HostileNeighbour::Kind::fifoAtFile, ".connections.lock", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (IpcManagerTest, ConstructedAndDestroyedWithoutStartTouchesNothing)
{
    manager.reset();
    EXPECT_FALSE (sharedFolder().exists());
}

// Another process holding the shared folder's lock while a companion leaves: the claim (and, for a
// retired pipe, its registry line) cannot go at that moment, and must go once the lock is free.
class IpcManagerSkippedChanges : public IpcManagerTest
{
protected:
    void TearDown() override
    {
        if (neighbour != nullptr)
            neighbour->release();
        IpcManagerTest::TearDown();
    }

    void holdTheFolderLock()
    {
        neighbour = std::make_unique<HostileNeighbour> (HostileNeighbour::Kind::holdsFolderLock, sharedFolder(), juce::String());
        ASSERT_TRUE (neighbour->isActive());
    }

    std::unique_ptr<HostileNeighbour> neighbour;
};

TEST_F (IpcManagerSkippedChanges, AClaimLeftWhileTheFolderIsLockedGoesOnceTheLockIsFree)
{
    enum class Ending { goodbye, silence, malformedFrame, restoredId };
    const std::pair<const char*, Ending> endings[] = {
        { "goodbye", Ending::goodbye },
        { "silence", Ending::silence },
        { "malformed frame", Ending::malformedFrame },
        { "restored id", Ending::restoredId },
    };

    const Bytes badMagic { 0x2D, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0 };

    std::int32_t id = 300;
    for (const auto& [what, ending] : endings)
    {
        makeManager (shortTimings());
        ups = 0;
        downs = 0;
        const auto name = startAndWaitForPipe (id);
        ASSERT_TRUE (eventually ([&] { return registeredPipes().contains (name); })) << what;
        writeLockFile (name + "\r\nsomebody_else");

        LinkClientConnection client;
        attach (client, name);
        if (ending != Ending::silence)
            client.startKeepAlive (100);
        ASSERT_NO_FATAL_FAILURE (holdTheFolderLock());

        switch (ending)
        {
            case Ending::goodbye:        ASSERT_TRUE (client.sayGoodbye()); break;
            case Ending::silence:        break;
            case Ending::malformedFrame: ASSERT_TRUE (client.sendRawBytes (juce::MemoryBlock (badMagic.data(), badMagic.size()))); break;
            case Ending::restoredId:     manager->setInstanceId (id + 1); break;
        }

        // The removal has been tried (and skipped) by the time the link is reported down.
        ASSERT_TRUE (eventually ([&] { return downs.load() == 1; })) << what;
        ASSERT_TRUE (eventually ([&] { return manager->isPipeOpen(); })) << what;
        EXPECT_EQ (lockFile().loadFileAsString(), name + "\r\nsomebody_else") << what;
        if (ending == Ending::restoredId)
            EXPECT_TRUE (registeredPipes().contains (name)) << what;

        neighbour->release();
        EXPECT_TRUE (eventually ([&] { return lockFile().loadFileAsString() == "somebody_else"; }))
            << what << ": " << lockFile().loadFileAsString();
        if (ending == Ending::restoredId)
            EXPECT_TRUE (eventually ([&]
            {
                const auto registered = registeredPipes();
                return ! registered.contains (name) && registered.contains (manager->getPipeName());
            })) << what << ": the retired pipe's line stays";

        client.disconnect (false);
        id += 2;
    }
}

// A pipe made while another process holds the folder's lock cannot be listed at once; it must be
// listed soon after the lock is free, not only at the next refresh a whole interval later.
TEST_F (IpcManagerSkippedChanges, APipeListedWhileTheFolderIsLockedIsListedOnceTheLockIsFree)
{
    auto timings = shortTimings();
    timings.registryRefreshIntervalMs = 10 * 60 * 1000;
    makeManager (timings);

    ASSERT_NO_FATAL_FAILURE (holdTheFolderLock());
    const auto name = startAndWaitForPipe (330);
    sleepMs (5 * timings.keepAliveIntervalMs);
    EXPECT_FALSE (registeredPipes().contains (name)) << "listed through another process's lock";

    neighbour->release();
    EXPECT_TRUE (eventually ([&] { return registeredPipes().contains (name); })) << "the skipped listing waits for the next refresh";
}

// A companion whose hello arrives while the watchdog ends a silent session (and the claim's removal
// waits for the folder's lock) is not welcomed on the pipe being made afresh, only to be cut off
// right after: the session's end retires the pipe before anything else.
TEST_F (IpcManagerSkippedChanges, AHelloWhileASessionEndsIsNotWelcomedAndThenCutOff)
{
    // Long enough for the hello to arrive while the claim's removal still waits.
    auto timings = shortTimings();
    timings.sharedFolderLockWaitMs = 2000;
    makeManager (timings);
    const auto name = startAndWaitForPipe (340);
    writeLockFile (name + "\r\nsomebody_else");

    LinkClientConnection client;
    attach (client, name);
    ASSERT_NO_FATAL_FAILURE (holdTheFolderLock());

    // Silence: the watchdog takes the link down, then says hello again.
    ASSERT_TRUE (eventually ([&] { return ! manager->isLinked(); }));
    client.clearReceived();
    client.sayHello();

    ASSERT_TRUE (eventually ([&] { return downs.load() >= 1 && manager->isPipeOpen(); }, 20000));
    EXPECT_EQ (ups.load(), 1) << "the hello on the ending pipe was welcomed";
    EXPECT_FALSE (client.waitForPacketOfType (IpcPacket::welcome, 0).has_value());

    // The next attach is welcomed and stays.
    const auto next = attachAfresh (name);
    ASSERT_NE (next, nullptr);
    next->startKeepAlive (100);
    EXPECT_TRUE (eventually ([&] { return ups.load() == 2 && manager->isLinked(); }));
    EXPECT_EQ (downs.load(), 1);
}

// A claim that no hello followed, due for release while another process holds the folder's lock,
// goes once the lock is free.
TEST_F (IpcManagerSkippedChanges, AnUnfollowedClaimHeldUpByTheFolderLockGoesOnceTheLockIsFree)
{
    auto timings = shortTimings();
    timings.unfollowedClaimReleaseMs = 500;
    makeManager (timings);
    const auto name = startAndWaitForPipe (350);
    ASSERT_TRUE (eventually ([&] { return registeredPipes().contains (name); }));

    writeLockFile (name + "\r\nsomebody_else");
    ASSERT_NO_FATAL_FAILURE (holdTheFolderLock());
    sleepMs (4 * timings.unfollowedClaimReleaseMs);
    EXPECT_EQ (lockFile().loadFileAsString(), name + "\r\nsomebody_else") << "changed through another process's lock";

    neighbour->release();
    EXPECT_TRUE (eventually ([&] { return lockFile().loadFileAsString() == "somebody_else"; }))
        << "the skipped release is not retried: " << lockFile().loadFileAsString();
}

// A removal still queued for a companion that has left must not take the claim of the next one:
// once a companion is welcomed on the pipe made afresh, the claim on that name is its own.
TEST_F (IpcManagerSkippedChanges, ANewCompanionsClaimOutlivesAQueuedRemoval)
{
    // A pipe retired while the folder is locked: its registry line going later shows that the
    // queued removals have been retried since the lock was let go.
    const auto retired = startAndWaitForPipe (320);
    ASSERT_TRUE (eventually ([&] { return registeredPipes() == juce::StringArray { retired }; }));
    ASSERT_NO_FATAL_FAILURE (holdTheFolderLock());
    manager->setInstanceId (321);
    ASSERT_TRUE (eventually ([&] { return manager->getPipeId() == 321 && manager->isPipeOpen(); }));
    const auto name = manager->getPipeName();

    writeLockFile (name);
    {
        LinkClientConnection first;
        attach (first, name);
        ASSERT_TRUE (first.sayGoodbye());
        ASSERT_TRUE (eventually ([&] { return downs.load() == 1; }));
    }
    ASSERT_EQ (lockFile().loadFileAsString(), name) << "the first companion's claim could not go yet";

    // The next companion is welcomed with a claim on the same name.
    const auto second = attachAfresh (name);
    ASSERT_NE (second, nullptr);
    second->startKeepAlive (100);
    ASSERT_TRUE (eventually ([&] { return manager->isLinked(); }));

    neighbour->release();
    ASSERT_TRUE (eventually ([&] { return ! registeredPipes().contains (retired); })) << "queued removals are not retried";
    // A few more rounds of retries.
    sleepMs (10 * shortTimings().keepAliveIntervalMs);
    EXPECT_EQ (lockFile().loadFileAsString(), name) << "the new companion's claim was removed";
    EXPECT_TRUE (manager->isLinked());
    EXPECT_EQ (downs.load(), 1);
}
} // namespace
