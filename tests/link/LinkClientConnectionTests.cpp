/*
 * Checks a pipe client against a server end driven by hand, which frames and parses packets with
 * the same LinkFrame and IpcPacket code the client uses. The tests cover a connect that times out,
 * the packets the client sends (hello, ping, data, alive, goodbye), incoming packets taken by type
 * in any order while a callback sees each one, and a byte stream that is not a frame being
 * reported as a lost connection.
 */
#include "link/LinkClientConnection.h"
#include "link/OstrelMessageFormat.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using velmarin::test::eventually;

namespace
{
// The millisecond time and the process id keep names apart across repeated and parallel runs, so a
// test never meets another test's pipe.
juce::String uniquePipeName (const char* what)
{
    return "velmarin_client_test_" + juce::String (what) + "_" + juce::String (juce::Time::currentTimeMillis())
           + "_" + juce::String ((int) ::getpid());
}

// A bare server end, written to and read from by hand.
struct RawServer
{
    juce::NamedPipe pipe;
    // The true argument makes creation fail if a pipe of that name already exists, so a clash
    // shows up here and not as a confusing later failure.
    explicit RawServer (const juce::String& name) { EXPECT_TRUE (pipe.createNewPipe (name, true)); }

    void write (const juce::MemoryBlock& bytes)
    {
        // Waits up to 2000 ms and requires every byte to go out in one write.
        ASSERT_EQ (pipe.write (bytes.getData(), (int) bytes.getSize(), 2000), (int) bytes.getSize());
    }

    IpcPacket readPacket()
    {
        juce::MemoryBlock payload;
        // The reader lambda reports success only when a read filled all numBytes within 2000 ms,
        // so a stalled client cannot hang the test.
        const auto result = LinkFrame::readFrame ([this] (void* destination, int numBytes)
                                                  { return pipe.read (destination, numBytes, 2000) == numBytes; },
                                                  payload);
        EXPECT_EQ (result, LinkFrame::ReadResult::frame);
        auto packet = IpcPacket::readPacket (payload);
        EXPECT_TRUE (packet.has_value());
        // A default packet on failure lets the caller's type checks fail instead of the test
        // crashing.
        return packet.value_or (IpcPacket {});
    }
};

// Nothing creates this pipe, so a connect given 200 ms must give up long before 3 s, and
// afterwards sending must fail too.
TEST (LinkClientConnection, ConnectingToAPipeThatDoesNotExistFailsInTime)
{
    LinkClientConnection client;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (client.connect (uniquePipeName ("missing"), 200));
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (3));
    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.sayHello());
}

TEST (LinkClientConnection, SpeaksTheCompanionsSideOfTheProtocol)
{
    const auto name = uniquePipeName ("protocol");
    RawServer server (name);
    LinkClientConnection client;
    ASSERT_TRUE (client.connect (name));

    ASSERT_TRUE (client.sayHello());
    EXPECT_EQ (server.readPacket().type, IpcPacket::hello);

    ASSERT_TRUE (client.sendPing (42));
    const auto ping = server.readPacket();
    EXPECT_EQ (ping.type, IpcPacket::ping);
    // A ping carries this side's role, hub, along with the value it was given.
    EXPECT_EQ (ping.role, (std::int32_t) LinkRole::hub);
    EXPECT_EQ (ping.value, 42);

    OstrelMessage request;
    request.type = OstrelMessage::Type::stateRequest;
    // The message is encoded with writeOstrelMessage and travels as the payload of a data packet,
    // so the server decodes it with readOstrelMessage.
    ASSERT_TRUE (client.sendMessage (request));
    const auto data = server.readPacket();
    EXPECT_EQ (data.type, IpcPacket::data);
    const auto decoded = readOstrelMessage (data.payload);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->type, OstrelMessage::Type::stateRequest);

    // Two alive packets must each arrive within readPacket's 2000 ms wait once keep-alive has
    // started with 20.
    client.startKeepAlive (20);
    EXPECT_EQ (server.readPacket().type, IpcPacket::alive);
    EXPECT_EQ (server.readPacket().type, IpcPacket::alive);
    client.stopKeepAlive();

    client.disconnect (true);
    // Alives sent before the stop may still be queued ahead of the goodbye.
    auto last = server.readPacket();
    while (last.type == IpcPacket::alive)
        last = server.readPacket();
    EXPECT_EQ (last.type, IpcPacket::goodbye);
    EXPECT_FALSE (client.isConnected());
}

TEST (LinkClientConnection, DeliversPacketsAndWaitsForTheOnesAsked)
{
    const auto name = uniquePipeName ("receive");
    RawServer server (name);
    LinkClientConnection client;
    std::atomic<int> seen { 0 };
    // The counter is atomic because the callback may run on a thread other than the test's.
    client.setPacketCallback ([&] (const IpcPacket&) { ++seen; });
    ASSERT_TRUE (client.connect (name));

    OstrelMessage playback;
    playback.type = OstrelMessage::Type::playback;
    // The three frames are queued in this order before any wait, so each wait below must search
    // past packets of other types.
    server.write (LinkFrame::makeFrame (IpcPacket::make (IpcPacket::alive).writePacket()));
    server.write (LinkFrame::makeFrame (IpcPacket::make (IpcPacket::data, 0, 0, 0, writeOstrelMessage (playback)).writePacket()));
    server.write (LinkFrame::makeFrame (IpcPacket::make (IpcPacket::welcome, 7, 1, 0).writePacket()));

    // Asked out of order: each wait takes its own packet and leaves the others queued.
    const auto welcome = client.waitForPacketOfType (IpcPacket::welcome, 5000);
    ASSERT_TRUE (welcome.has_value());
    EXPECT_EQ (welcome->senderId, 7);
    const auto message = client.waitForMessage (OstrelMessage::Type::playback, 5000);
    ASSERT_TRUE (message.has_value());
    EXPECT_TRUE (client.waitForPacketOfType (IpcPacket::alive, 5000).has_value());
    // The only alive packet was taken by the previous wait, so a short second wait finds nothing.
    EXPECT_FALSE (client.waitForPacketOfType (IpcPacket::alive, 50).has_value());
    // The callback counts all three packets, whether or not any wait took them.
    EXPECT_EQ (seen.load(), 3);
}

TEST (LinkClientConnection, AnInstanceSendingGarbageIsReportedAsLost)
{
    const auto name = uniquePipeName ("garbage");
    RawServer server (name);
    LinkClientConnection client;
    std::atomic<int> lost { 0 };
    client.setLostCallback ([&] { ++lost; });
    ASSERT_TRUE (client.connect (name));

    // These 18 bytes of text are no valid frame; the client must drop the connection and call the
    // lost callback exactly once.
    server.write (juce::MemoryBlock ("not a frame at all", 18));
    ASSERT_TRUE (eventually ([&] { return lost.load() == 1; }));
    EXPECT_FALSE (client.isConnected());
}
} // namespace
