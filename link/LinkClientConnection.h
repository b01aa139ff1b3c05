#pragma once

#include "link/IpcPacket.h"
#include "link/LinkPipeConnection.h"
#include "link/LinkTimings.h"
#include "link/OstrelMessage.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The companion's end of the link: attaches to an instance's pipe, frames and reads packets the
// same way the instance does, says hello, sends alive on its own thread and sends data messages.
// Received packets go to the packet callback (when set) and into a queue the caller can wait on.
class LinkClientConnection : private LinkPipeConnection::Listener
{
public:
    using PacketCallback = std::function<void (const IpcPacket&)>;
    using Notice = std::function<void()>;

    explicit LinkClientConnection (LinkTimings timings = {});
    ~LinkClientConnection() override; // stops the keep-alive and closes, without a goodbye

    // Set before connect; called on the reading thread.
    void setPacketCallback (PacketCallback callback) { onPacket = std::move (callback); }
    // Set before connect; called on the reading thread when the instance's frames go bad.
    void setLostCallback (Notice callback) { onLost = std::move (callback); }

    bool connect (const juce::String& pipeName, int timeoutMs = 2000);
    // Stops the keep-alive, optionally says goodbye, and closes.
    void disconnect (bool sayGoodbye = true);
    bool isConnected() const noexcept;

    // Each returns true when the whole frame was written in time.
    bool sendPacket (const IpcPacket& packet);
    bool sayHello();
    bool sayGoodbye();
    bool sendAlive();
    bool sendPing (std::int32_t value);
    bool sendData (const juce::MemoryBlock& messageBytes);
    bool sendMessage (const OstrelMessage& message);
    // Writes raw bytes as they are (no framing), for probing the instance with bad frames.
    bool sendRawBytes (const juce::MemoryBlock& bytes);

    // Sends alive every intervalMs (the companion must do so at least every 2500 ms).
    void startKeepAlive (int intervalMs);
    void stopKeepAlive();

    // The first queued packet (waiting up to timeoutMs) that matches, taken from the queue.
    std::optional<IpcPacket> waitForPacket (std::function<bool (const IpcPacket&)> matches, int timeoutMs);
    std::optional<IpcPacket> waitForPacketOfType (std::int32_t type, int timeoutMs);
    // The first queued data packet whose message decodes with the given message type.
    std::optional<OstrelMessage> waitForMessage (std::int32_t messageType, int timeoutMs);
    // Drops everything queued so far.
    void clearReceived();

    static constexpr std::size_t maximumQueuedPackets = 4096;

private:
    void frameReceived (const juce::MemoryBlock& payload) override;
    void framingFailed (LinkFrame::ReadResult fault) override;

    const LinkTimings timings;
    PacketCallback onPacket;
    Notice onLost;
    LinkPipeConnection pipe { *this, timings.frameCompletionTimeoutMs };

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<IpcPacket> received;

    std::mutex keepAliveLock;
    std::condition_variable keepAliveWake;
    bool keepAliveStop = false;
    std::thread keepAliveThread;
};
