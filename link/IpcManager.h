#pragma once

#include "link/IpcPacket.h"
#include "link/LinkPipeConnection.h"
#include "link/LinkRegistryFiles.h"
#include "link/LinkTimings.h"
#include "link/OstrelMessage.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Each instance's end of the link to the companion: a named-pipe server announced in the shared
// registry file, speaking the packet protocol (hello and welcome, alive both ways with a watchdog,
// ping and pong, goodbye, data packets carrying one message each). Its timed jobs run on a pool
// of three threads; the pipe has its own reading thread that delivers packets one at a time.
// Whenever a companion's link ends (goodbye, silence, a stalled send, a send that nobody reads any
// more, a bad or stalled frame) the pipe is made afresh under the same name, so nothing of one
// session reaches the next. Work on the shared files runs on the link's own threads, never on the
// host's.
class IpcManager : private LinkPipeConnection::Listener
{
public:
    using MessageCallback = std::function<void (OstrelMessage)>;
    using Notice = std::function<void()>;

    static constexpr const char* pipePrefix = "tolvanesound";
    static constexpr const char* productId = "velmarin";

    // Starts the pool; opens no pipe and posts no job.
    explicit IpcManager (MessageCallback onMessage, LinkTimings timings = {});
    // Stops every job and the reading thread and joins them; no notice is given. A companion
    // still attached does not delay it beyond one send time-out, and no other process (one that
    // holds the shared folder's lock, say) delays it at all.
    ~IpcManager() override;

    // Role 1 and a new pipe for instanceId, made on the pool. The two notices are taken from the
    // first call only (later calls keep them), so they are never replaced while in use.
    void start (std::int32_t instanceId, Notice onConnected, Notice onDisconnected);

    // A restored instance id: an open pipe made for another id is closed and made again under
    // the new one; during a creation the creation is redone; before any start only stored.
    // Returns at once: the files and the pipe are dealt with on the pool.
    void setInstanceId (std::int32_t id);

    // Sends a data packet {6, 0, 0, 0, block} when the pipe is open, else drops it.
    void sendData (const juce::MemoryBlock& block);

    // The companion is attached and alive (read by the audio thread once per block).
    bool isLinked() const noexcept { return connected.load (std::memory_order_acquire); }
    // A pipe exists and its reading thread runs, whether or not a companion is attached.
    bool isPipeOpen() const noexcept;

    juce::String getPipeName() const;
    std::int32_t getLinkId() const noexcept { return linkId.load(); }
    std::int32_t getRole() const noexcept { return role.load(); }
    std::int32_t getPipeId() const noexcept { return pipeId.load(); }

    // The pipe name for an id at a time: prefix, product, id, 2 and the time, joined by "_".
    static juce::String makePipeName (const juce::String& product, std::int32_t id, std::int64_t timeMs);

    void refreshRegistryEntry();
    // A removal that another process's hold on the shared folder skips is queued, and the registry
    // refresh job retries it every keep-alive interval until it goes through or the line is gone.
    // A queued claim removal is dropped once a companion is welcomed on that pipe again (the claim
    // is then the new companion's).
    void removeRegistryEntry (const juce::String& name) { removeSharedLine (SharedLine::registry, name); }
    void removeLockEntry (const juce::String& name) { removeSharedLine (SharedLine::claim, name); }

    // One framed packet, handled on the reading thread (public so tests can drive it directly).
    void messageReceived (const juce::MemoryBlock& message);

private:
    void frameReceived (const juce::MemoryBlock& payload) override { messageReceived (payload); }
    void framingFailed (LinkFrame::ReadResult fault) override;

    // The open-pipe and redo jobs: a new pipe for id under a new name, registered.
    void createAndRegisterPipe (const juce::String& product, std::int32_t id);
    // Closes the current pipe (link down with notice) and makes one named wantedName for id (or,
    // when something else has that name, one named for a later time).
    void installPipe (const juce::String& wantedName, std::int32_t id);
    static constexpr int maximumNameAttempts = 8;
    // The session on this pipe is over (or it can no longer carry frames): the pipe retired, link
    // down, and on the pool the claim released (when it was linked or releaseClaim says so), the
    // notice given and the pipe made afresh under the same name.
    void renewPipe (const std::shared_ptr<LinkPipeConnection>& ended, bool releaseClaim = false);
    // A companion's session on the current pipe ended (goodbye, silence): renewPipe for it.
    void endSession (bool releaseClaim);

    enum class SharedLine
    {
        claim,   // a pipe's line in the lock file
        registry // a pipe's line in the registry file
    };
    void removeSharedLine (SharedLine line, const juce::String& name);
    // One try at a queued removal; false when it was skipped again and stays queued.
    bool tryQueuedRemoval (SharedLine line, const juce::String& name);
    void retryQueuedRemovals();
    void dropQueuedRemoval (SharedLine line, const juce::String& name);
    // These two with queuedRemovalsLock held.
    juce::StringArray& queuedRemovals (SharedLine line);
    void unqueue (SharedLine line, const juce::String& name);

    // A claim on this pipe that the registry refresh job has seen while no companion was linked.
    struct ClaimSighting
    {
        juce::String pipeName;
        std::uint64_t linkChanges = 0;
        std::int64_t seenAtMs = 0;
    };
    // One look at the lock file while no companion is linked: a claim on this pipe that no hello
    // has followed for unfollowedClaimReleaseMs belongs to a companion that died before its hello,
    // and would keep every later companion out; it is released.
    void releaseUnfollowedClaim (ClaimSighting& claim);

    void startKeepAlive();
    void startWatchdog();
    void startHelloFollowUp();
    void startRegistryRefresh (std::uint64_t generation);
    void runKeepAlive();
    void runWatchdog();

    // Marks the link up; true for the one caller that brought it up.
    bool markLinkUp();
    // Marks the link down; true for the one caller that took it down.
    bool markLinkDown();
    // Link down (the one caller that takes it down removes the lock entry), then the notices.
    void linkLost();
    // Gives the notices for the changes made so far, in order, each once.
    void deliverNotices();
    void noteAlive() noexcept;
    static std::int64_t nowMs() noexcept;

    void sendPacket (const IpcPacket& packet);
    std::shared_ptr<LinkPipeConnection> currentPipe() const;
    void postJob (std::function<void()> job);

    // Waits until stopWaiting holds, shutdown begins or timeoutMs passes; true unless timed out.
    template <typename Predicate>
    bool waitFor (int timeoutMs, Predicate&& stopWaiting);
    void wakeWaiters();

    const LinkTimings timings;
    const MessageCallback onMessage;
    // Set once, by the first start, before any thread can call them.
    Notice onConnected, onDisconnected;
    bool noticesSet = false;

    LinkRegistryFiles registryFiles;

    std::atomic<bool> connected { false };
    std::atomic<std::int32_t> role { 0 };
    std::atomic<std::int32_t> pipeId { -1 };
    std::atomic<std::int32_t> linkId { -1 };
    std::atomic<bool> shuttingDown { false };

    // Guards the pipe, its name and the creation bookkeeping against id changes and re-creation.
    mutable std::mutex connectLock;
    std::shared_ptr<LinkPipeConnection> pipe;
    juce::String pipeName;
    int pendingCreations = 0;      // pipe jobs posted and not finished: a creation is under way
    bool recreateRequested = false; // an id change arrived during a creation
    bool pipeRetired = false;       // the current pipe is about to be replaced: its packets are ignored

    // One pipe creation at a time.
    std::mutex creationLock;

    // Every change of connected counts; the notices follow the changes one by one, in order
    // (the changes alternate, so their number says which notice comes next).
    std::atomic<std::uint64_t> linkChanges { 0 };
    std::mutex noticeLock;
    std::uint64_t noticesGiven = 0;
    bool linkNoticed = false;

    // The names whose removals were skipped and wait for the refresh job's retries.
    std::mutex queuedRemovalsLock;
    juce::StringArray queuedClaimRemovals, queuedRegistryRemovals;
    std::atomic<bool> removalsQueued { false };
    // The last refresh of this pipe's registry line was skipped: the refresh job retries it as
    // it retries removals, so a pipe is never left unlisted for a whole refresh interval.
    std::atomic<bool> refreshSkipped { false };

    // Every timed wait observes this condition, and through it the shutdown flag.
    std::mutex waitLock;
    std::condition_variable wakeUp;
    std::atomic<bool> keepAliveRunning { false };
    std::atomic<bool> watchdogRunning { false };
    std::atomic<std::uint64_t> watchdogRequests { 0 };
    std::atomic<std::uint64_t> helloGeneration { 0 };
    std::atomic<std::uint64_t> registryGeneration { 0 };
    std::atomic<std::int64_t> lastAliveMs { 0 };

    // Last, so that it goes first: no job outlives the members it uses.
    juce::ThreadPool pool { 3 };

    JUCE_DECLARE_NON_COPYABLE (IpcManager)
};
