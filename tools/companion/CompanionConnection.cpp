#include "CompanionConnection.h"

#include <chrono>
#include <thread>

namespace velmarin::companion
{

CompanionConnection::CompanionConnection() : CompanionConnection (Timings {}) {}

CompanionConnection::CompanionConnection (Timings timingsToUse) : timings (timingsToUse), client (timingsToUse.link)
{
    client.setLostCallback ([this] { broken = true; });
    client.setPacketCallback ([this] (const IpcPacket&) { lastHeardMs = juce::Time::currentTimeMillis(); });
}

CompanionConnection::~CompanionConnection()
{
    close();
}

bool CompanionConnection::attach (const juce::String& pipeName, juce::String& error)
{
    // An instance makes its pipe afresh whenever a companion leaves; one that attaches in that
    // moment reaches the pipe being retired and is not welcomed, so it tries again on the new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timings.replyTimeoutMs);

    for (;;)
    {
        broken = false;
        lastHeardMs = juce::Time::currentTimeMillis();

        if (! client.connect (pipeName, timings.openTimeoutMs))
        {
            error = "cannot open the pipe " + pipeName + ": the instance is not running";
            return false;
        }

        const auto remainingMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        // A pipe left behind by an instance that has gone takes no bytes, so the hello fails.
        if (! client.sayHello())
        {
            error = "the instance behind " + pipeName + " is not reachable (nothing reads its pipe)";
        }
        else if (const auto welcome = client.waitForPacketOfType (IpcPacket::welcome,
                                                                  (int) juce::jlimit<std::int64_t> (0, attemptReplyTimeoutMs, remainingMs)))
        {
            linkId = welcome->senderId;
            peerRole = welcome->role;
            attached = true;
            client.startKeepAlive (timings.link.keepAliveIntervalMs);
            return true;
        }
        else
        {
            error = "the instance behind " + pipeName + " did not answer the hello";
        }

        close();

        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

bool CompanionConnection::noteSend (bool sent) noexcept
{
    if (! sent)
        broken = true;

    return sent;
}

bool CompanionConnection::sendMessage (const OstrelMessage& message)
{
    return isUsable() && noteSend (client.sendMessage (message));
}

std::optional<int> CompanionConnection::ping (int value)
{
    if (! isUsable() || ! noteSend (client.sendPing (value)))
        return std::nullopt;

    // A pong of an earlier ping that went unanswered in time is passed over.
    const auto pong = client.waitForPacket ([value] (const IpcPacket& packet) { return packet.type == IpcPacket::pong && packet.value == value; },
                                            timings.replyTimeoutMs);

    if (! pong)
        return std::nullopt;

    return pong->value;
}

std::optional<OstrelMessage> CompanionConnection::request (const OstrelMessage& message, int replyType)
{
    if (! sendMessage (message))
        return std::nullopt;

    return client.waitForMessage (replyType, timings.replyTimeoutMs);
}

void CompanionConnection::stayAttached (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    while (isUsable() && std::chrono::steady_clock::now() < end)
    {
        // The instance's alives are not wanted here; dropping them keeps the queue small.
        client.waitForPacketOfType (IpcPacket::alive, 100);

        // An instance that has gone leaves its pipe behind without a word; only its silence tells.
        if (juce::Time::currentTimeMillis() - lastHeardMs.load() > timings.silenceLimitMs)
            broken = true;
    }
}

bool CompanionConnection::leave()
{
    client.stopKeepAlive();
    const auto delivered = attached && isUsable() && client.sayGoodbye();
    client.disconnect (false);
    attached = false;
    broken = true;
    return delivered;
}

void CompanionConnection::close()
{
    client.disconnect (false);
    attached = false;
    broken = true;
}

bool CompanionConnection::isUsable() const noexcept
{
    return ! broken && client.isConnected();
}

} // namespace velmarin::companion
