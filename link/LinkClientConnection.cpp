/*
 * Drives the client end of a LinkPipeConnection. Outgoing packets are framed and written under the
 * pipe's send timeout, and a separate thread sends alive packets until it is stopped. The pipe's
 * reading thread calls frameReceived, which decodes each packet, hands it to the packet callback
 * and queues it for the wait methods. queueLock guards the queue and its condition variable, and
 * keepAliveLock guards the stop flag.
 */
#include "link/LinkClientConnection.h"

#include "link/OstrelMessageFormat.h"

#include <chrono>

LinkClientConnection::LinkClientConnection (LinkTimings linkTimings) : timings (linkTimings) {}

LinkClientConnection::~LinkClientConnection()
{
    // The keep-alive thread uses this object, so it is joined before the pipe closes and the
    // members are destroyed.
    stopKeepAlive();
    pipe.close();
}

bool LinkClientConnection::connect (const juce::String& pipeName, int timeoutMs)
{
    stopKeepAlive();
    // Packets left from an earlier connection are dropped so waiters never match a stale reply.
    clearReceived();
    if (! pipe.connectToPipe (pipeName, timeoutMs))
        return false;
    pipe.startReading();
    return true;
}

void LinkClientConnection::disconnect (bool goodbye)
{
    stopKeepAlive();
    // The goodbye must go out before close, because sends on a closed pipe return closed.
    if (goodbye && pipe.isOpen())
        sayGoodbye();
    pipe.close();
}

bool LinkClientConnection::isConnected() const noexcept
{
    return pipe.isOpen();
}

bool LinkClientConnection::sendPacket (const IpcPacket& packet)
{
    // Only SendResult::sent counts; noReader, closed and stalled all give false.
    return pipe.sendFrame (packet.writePacket(), timings.sendTimeoutMs) == LinkPipeConnection::SendResult::sent;
}

bool LinkClientConnection::sayHello() { return sendPacket (IpcPacket::make (IpcPacket::hello)); }
bool LinkClientConnection::sayGoodbye() { return sendPacket (IpcPacket::make (IpcPacket::goodbye)); }
bool LinkClientConnection::sendAlive() { return sendPacket (IpcPacket::make (IpcPacket::alive)); }

bool LinkClientConnection::sendPing (std::int32_t value)
{
    return sendPacket (IpcPacket::make (IpcPacket::ping, 0, (std::int32_t) LinkRole::hub, value));
}

bool LinkClientConnection::sendData (const juce::MemoryBlock& messageBytes)
{
    return sendPacket (IpcPacket::make (IpcPacket::data, 0, (std::int32_t) LinkRole::hub, 0, messageBytes));
}

bool LinkClientConnection::sendMessage (const OstrelMessage& message)
{
    return sendData (writeOstrelMessage (message));
}

bool LinkClientConnection::sendRawBytes (const juce::MemoryBlock& bytes)
{
    return pipe.sendRawBytes (bytes, timings.sendTimeoutMs) == LinkPipeConnection::SendResult::sent;
}

void LinkClientConnection::startKeepAlive (int intervalMs)
{
    // Joins any previous thread first, because assigning to a std::thread that is still joinable
    // calls std::terminate.
    stopKeepAlive();
    {
        const std::lock_guard<std::mutex> lock (keepAliveLock);
        keepAliveStop = false;
    }

    keepAliveThread = std::thread ([this, intervalMs]
    {
        std::unique_lock<std::mutex> lock (keepAliveLock);
        // wait_for with a predicate returns false on timeout, which sends another alive, and true
        // once keepAliveStop is set. An interval of 0 or less is clamped to 1 ms.
        while (! keepAliveWake.wait_for (lock, std::chrono::milliseconds (juce::jmax (1, intervalMs)),
                                         [this] { return keepAliveStop; }))
        {
            // The lock is released during the send, which may wait up to sendTimeoutMs, so
            // stopKeepAlive can set the flag meanwhile; its join still waits for the send to end.
            lock.unlock();
            sendAlive();
            lock.lock();
        }
    });
}

void LinkClientConnection::stopKeepAlive()
{
    {
        const std::lock_guard<std::mutex> lock (keepAliveLock);
        keepAliveStop = true;
    }
    keepAliveWake.notify_all();

    if (keepAliveThread.joinable())
        keepAliveThread.join();
}

std::optional<IpcPacket> LinkClientConnection::waitForPacket (std::function<bool (const IpcPacket&)> matches, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (queueLock);
    std::optional<IpcPacket> found;

    // The predicate runs under queueLock on every wakeup and removes only the first match, leaving
    // other packets for other waiters. A negative timeout becomes 0, giving one check. A lost
    // connection wakes waiters, but with no match they still wait out the timeout.
    queueChanged.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)), [&]
    {
        for (auto it = received.begin(); it != received.end(); ++it)
        {
            if (matches (*it))
            {
                found = std::move (*it);
                received.erase (it);
                return true;
            }
        }
        return false;
    });

    return found;
}

std::optional<IpcPacket> LinkClientConnection::waitForPacketOfType (std::int32_t type, int timeoutMs)
{
    return waitForPacket ([type] (const IpcPacket& packet) { return packet.type == type; }, timeoutMs);
}

std::optional<OstrelMessage> LinkClientConnection::waitForMessage (std::int32_t messageType, int timeoutMs)
{
    auto packet = waitForPacket ([messageType] (const IpcPacket& candidate)
    {
        if (candidate.type != IpcPacket::data)
            return false;
        // Each data packet is decoded here while queueLock is held, and the match is decoded once
        // more below.
        const auto message = readOstrelMessage (candidate.payload);
        return message.has_value() && message->type == messageType;
    }, timeoutMs);

    if (! packet.has_value())
        return std::nullopt;
    return readOstrelMessage (packet->payload);
}

void LinkClientConnection::clearReceived()
{
    const std::lock_guard<std::mutex> lock (queueLock);
    received.clear();
}

void LinkClientConnection::frameReceived (const juce::MemoryBlock& payload)
{
    // Refused packets reach neither the callback nor the queue.
    auto packet = IpcPacket::readPacket (payload);
    if (! packet.has_value())
        return;

    // The callback runs on the reading thread, before queueing and outside queueLock.
    if (onPacket)
        onPacket (*packet);

    {
        const std::lock_guard<std::mutex> lock (queueLock);
        // A caller that never waits must not make the queue grow without end.
        if (received.size() >= maximumQueuedPackets)
            received.pop_front();
        // At 4096 queued the oldest packet goes first, so the queue never exceeds
        // maximumQueuedPackets.
        received.push_back (std::move (*packet));
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    queueChanged.notify_all();
}

void LinkClientConnection::framingFailed (LinkFrame::ReadResult)
{
    if (onLost)
        onLost();
    queueChanged.notify_all();
}
