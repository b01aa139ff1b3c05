#pragma once

#include "link/LinkClientConnection.h"
#include "link/OstrelMessage.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace velmarin::companion
{

// One session of the companion with an instance: attaches to its pipe, says hello and waits for
// the welcome, keeps the link alive, runs requests that expect an answer, and leaves with a
// goodbye. Sends and waits fail once the link has broken.
class CompanionConnection
{
public:
    struct Timings
    {
        int openTimeoutMs = 1000;   // for the pipe to open
        int replyTimeoutMs = 3000;  // for an answer (welcome, pong, state, snapshot)
        int silenceLimitMs = 3500;  // without any packet from the instance (it sends alive every second)
        LinkTimings link;           // keep-alive interval and the longest wait of one send
    };

    CompanionConnection();
    explicit CompanionConnection (Timings timings);
    ~CompanionConnection(); // closes without a goodbye

    // Opens the pipe, says hello and waits for the welcome, trying again until the reply timeout;
    // then keeps the link alive. False with a reason when the instance cannot be reached or does
    // not answer.
    bool attach (const juce::String& pipeName, juce::String& error);

    // The welcome's sender id (the instance id) and role, once attached.
    int getLinkId() const noexcept { return linkId; }
    int getPeerRole() const noexcept { return peerRole; }

    bool sendMessage (const OstrelMessage& message);
    // Sends a ping and returns the value of its pong, or nothing after the reply timeout.
    std::optional<int> ping (int value);
    // Sends a request and waits for the data message of replyType that answers it.
    std::optional<OstrelMessage> request (const OstrelMessage& message, int replyType);

    // Stays attached for a while, keeping the link alive; returns early when the link breaks or
    // the instance falls silent.
    void stayAttached (int milliseconds);

    // Says goodbye (when attached) and closes the pipe; false when the goodbye could not be sent.
    bool leave();
    // Closes without a goodbye, as a companion that crashes would.
    void close();

    // False once closed, a send failed or the instance's frames went bad.
    bool isUsable() const noexcept;

    // The connection underneath, for what a session does not offer (raw bytes, single packets).
    LinkClientConnection& getClient() noexcept { return client; }

private:
    // How long one attempt to attach waits for the welcome before it tries again.
    static constexpr std::int64_t attemptReplyTimeoutMs = 1000;

    bool noteSend (bool sent) noexcept;

    Timings timings;
    LinkClientConnection client;
    std::atomic<bool> broken { false };
    std::atomic<std::int64_t> lastHeardMs { 0 };
    bool attached = false;
    int linkId = -1;
    int peerRole = 0;
};

} // namespace velmarin::companion
