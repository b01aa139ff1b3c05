#include "link/IpcManager.h"

#include "link/OstrelMessageFormat.h"

#include <chrono>

IpcManager::IpcManager (MessageCallback messageCallback, LinkTimings linkTimings)
    : timings (linkTimings), onMessage (std::move (messageCallback)), registryFiles ({}, linkTimings.sharedFolderLockWaitMs)
{
}

IpcManager::~IpcManager()
{
    shuttingDown = true;
    registryFiles.setShuttingDown();
    connected = false; // no notice: the owner is going away
    wakeWaiters();

    // Every job watches the shutdown flag, and nothing a job waits for is unbounded (sends and
    // frames have their time limits, the shared files' locks are given up at the shutdown flag),
    // so they all end soon, whatever other processes do; wait for them rather than kill them.
    pool.removeAllJobs (true, -1);

    std::shared_ptr<LinkPipeConnection> last;
    {
        const std::lock_guard<std::mutex> lock (connectLock);
        last = std::move (pipe);
    }
    if (last != nullptr)
        last->close(); // joins the reading thread

    // A packet handled just before the close may have posted a job.
    pool.removeAllJobs (true, -1);
}

juce::String IpcManager::makePipeName (const juce::String& product, std::int32_t id, std::int64_t timeMs)
{
    return juce::String (pipePrefix) + "_" + product + "_" + juce::String (id) + "_2_" + juce::String ((juce::int64) timeMs);
}

void IpcManager::start (std::int32_t instanceId, Notice connectedNotice, Notice disconnectedNotice)
{
    if (shuttingDown)
        return;

    {
        const std::lock_guard<std::mutex> lock (connectLock);
        if (! noticesSet)
        {
            onConnected = std::move (connectedNotice);
            onDisconnected = std::move (disconnectedNotice);
            noticesSet = true;
        }
        role = (std::int32_t) LinkRole::plugin;
        // Marked when posted, so an id restored before the job runs is not lost.
        ++pendingCreations;
    }

    postJob ([this, instanceId] { createAndRegisterPipe (productId, instanceId); });
}

void IpcManager::setInstanceId (std::int32_t id)
{
    if (shuttingDown)
        return;

    bool reopen = false;
    juce::String oldName;
    {
        const std::lock_guard<std::mutex> lock (connectLock);

        if (pipe != nullptr && ! pipeRetired && pendingCreations == 0 && id != pipeId.load())
        {
            reopen = true;
            oldName = pipeName;
            pipeRetired = true;
            ++pendingCreations;
        }
        else if (pendingCreations > 0)
        {
            recreateRequested = true;
        }

        linkId = id;
    }

    if (! reopen)
        return;

    // This is the host's thread: the notice (which may need locks this thread holds) and the work
    // on the shared files (which other processes control) are left to the job.
    const bool wasLinked = markLinkDown();
    postJob ([this, oldName, id, wasLinked]
    {
        if (wasLinked)
            removeLockEntry (oldName);
        removeRegistryEntry (oldName);
        createAndRegisterPipe (productId, id);
    });
}

void IpcManager::sendData (const juce::MemoryBlock& block)
{
    sendPacket (IpcPacket::make (IpcPacket::data, 0, 0, 0, block));
}

bool IpcManager::isPipeOpen() const noexcept
{
    const auto current = currentPipe();
    return current != nullptr && current->isOpen();
}

juce::String IpcManager::getPipeName() const
{
    const std::lock_guard<std::mutex> lock (connectLock);
    return pipeName;
}

void IpcManager::refreshRegistryEntry()
{
    const auto name = getPipeName();
    // An id change removes the line of the pipe it retires; a refresh running at that moment
    // must not write it back.
    const auto change = registryFiles.refreshRegistryEntry (name, [this, name]
    {
        const std::lock_guard<std::mutex> lock (connectLock);
        return pipe != nullptr && ! pipeRetired && pipeName == name;
    });
    refreshSkipped = change == LinkRegistryFiles::Change::skipped;
}

void IpcManager::messageReceived (const juce::MemoryBlock& message)
{
    if (shuttingDown)
        return;

    {
        const std::lock_guard<std::mutex> lock (connectLock);
        if (pipeRetired)
            return;
    }

    const auto packet = IpcPacket::readPacket (message);
    if (! packet.has_value())
        return;

    switch (packet->type)
    {
        case IpcPacket::hello:
            // From here on a claim on this pipe is the new companion's, whatever a queued removal
            // of the last one's says; dropped before the welcome, so it cannot land after it.
            dropQueuedRemoval (SharedLine::claim, getPipeName());
            sendPacket (IpcPacket::make (IpcPacket::welcome, linkId.load(), role.load(), 0));
            // A hello during a session is answered but is no sign of life: were it to prolong the
            // session, companions retrying their hellos would keep a departed one's alive for ever.
            if (markLinkUp())
            {
                startKeepAlive();
                startHelloFollowUp();
            }
            break;

        case IpcPacket::goodbye:
            // The claim goes even when no companion is linked: one left behind would keep every
            // later companion out.
            endSession (true);
            break;

        case IpcPacket::alive:
            noteAlive();
            if (! connected.load() && role.load() == (std::int32_t) LinkRole::plugin)
            {
                dropQueuedRemoval (SharedLine::claim, getPipeName());
                markLinkUp();
                startWatchdog();
                startKeepAlive();
            }
            break;

        case IpcPacket::ping:
            if (role.load() == (std::int32_t) LinkRole::plugin || role.load() == (std::int32_t) LinkRole::otherPlugin)
                sendPacket (IpcPacket::make (IpcPacket::pong, linkId.load(), role.load(), packet->value));
            break;

        case IpcPacket::data:
            if (auto decoded = readOstrelMessage (packet->payload))
                if (onMessage)
                    onMessage (std::move (*decoded));
            break;

        default: // welcome and pong need nothing
            break;
    }
}

void IpcManager::endSession (bool releaseClaim)
{
    renewPipe (currentPipe(), releaseClaim);
}

void IpcManager::framingFailed (LinkFrame::ReadResult)
{
    // Called on the broken pipe's own reading thread, which ends right after.
    const auto current = currentPipe();
    if (current != nullptr && current->isReadingThread())
        renewPipe (current);
}

void IpcManager::renewPipe (const std::shared_ptr<LinkPipeConnection>& ended, bool releaseClaim)
{
    if (shuttingDown || ended == nullptr)
        return;

    juce::String name;
    std::int32_t id;
    {
        const std::lock_guard<std::mutex> lock (connectLock);
        if (pipe != ended || pipeRetired)
            return;
        pipeRetired = true;
        ++pendingCreations;
        name = pipeName;
        id = pipeId.load();
    }

    // Retired before the link goes down, so that no hello on this pipe is welcomed from here on.
    // A send that stalls may be made on any thread, and the reading thread must not wait for the
    // shared files: the claim is released by the job, before the notice, which the job gives too.
    const bool wasLinked = markLinkDown();
    postJob ([this, name, id, wasLinked, releaseClaim]
    {
        if (wasLinked || releaseClaim)
            removeLockEntry (name);
        installPipe (name, id);
    });
}

void IpcManager::createAndRegisterPipe (const juce::String& product, std::int32_t id)
{
    installPipe (makePipeName (product, id, juce::Time::currentTimeMillis()), id);
}

void IpcManager::installPipe (const juce::String& wantedName, std::int32_t id)
{
    const std::lock_guard<std::mutex> creating (creationLock);

    std::shared_ptr<LinkPipeConnection> old;
    if (! shuttingDown)
    {
        const std::lock_guard<std::mutex> lock (connectLock);
        old = std::move (pipe);
        pipe = nullptr;
    }

    if (old != nullptr)
        old->close();
    old.reset();
    linkLost(); // the companion of the old pipe, if any, is gone

    auto fresh = std::make_shared<LinkPipeConnection> (static_cast<LinkPipeConnection::Listener&> (*this),
                                                       timings.frameCompletionTimeoutMs);
    auto name = wantedName;
    bool made = false;
    for (int attempt = 0; ! shuttingDown; ++attempt)
    {
        const auto result = fresh->createPipe (name);
        made = result == LinkPipeConnection::CreateResult::created;
        if (result != LinkPipeConnection::CreateResult::nameTaken || attempt == maximumNameAttempts)
            break;

        // Something else has the name: an instance with the same id (a copied state) that made its
        // pipe in the same millisecond, or FIFOs planted there. A later time names a pipe of our own.
        const auto triedTime = name.fromLastOccurrenceOf ("_", false, false).getLargeIntValue();
        name = makePipeName (productId, id, std::max ((std::int64_t) juce::Time::currentTimeMillis(), (std::int64_t) triedTime + 1));
    }

    bool install = false, redo = false;
    std::uint64_t generation = 0;
    juce::String replacedName;
    {
        const std::lock_guard<std::mutex> lock (connectLock);
        --pendingCreations;

        if (made && ! shuttingDown)
        {
            if (pendingCreations == 0 && recreateRequested)
            {
                recreateRequested = false;
                redo = linkId.load() != id;
            }

            if (redo)
            {
                ++pendingCreations;
                // The id changed while this pipe was being made: the line of the pipe it replaces
                // goes, as it would had the change come while no creation was under way.
                replacedName = pipeName;
            }
            else
            {
                install = true;
                if (name != pipeName)
                {
                    generation = ++registryGeneration;
                    wakeWaiters(); // the previous pipe's refresh job ends
                    // A registered pipe made afresh that could not keep its name: its line goes.
                    if (wantedName == pipeName)
                        replacedName = pipeName;
                }
                pipe = fresh;
                pipeName = name;
                pipeId = id;
                pipeRetired = false;
            }
        }
    }

    if (redo)
    {
        fresh->close();
        if (replacedName.isNotEmpty())
            removeRegistryEntry (replacedName);
        postJob ([this] { createAndRegisterPipe (productId, linkId.load()); });
        return;
    }

    if (! install)
    {
        fresh->close();
        return;
    }

    fresh->startReading();

    if (replacedName.isNotEmpty())
        removeRegistryEntry (replacedName);

    if (generation != 0)
    {
        refreshRegistryEntry();
        startRegistryRefresh (generation);
    }
}

void IpcManager::startKeepAlive()
{
    if (shuttingDown || keepAliveRunning.exchange (true))
        return;
    postJob ([this] { runKeepAlive(); });
}

void IpcManager::runKeepAlive()
{
    for (;;)
    {
        while (! waitFor (timings.keepAliveIntervalMs, [this] { return ! connected.load(); }))
        {
            const auto current = currentPipe();
            if (current == nullptr || ! current->isOpen())
                break;
            sendPacket (IpcPacket::make (IpcPacket::alive));
        }

        keepAliveRunning = false;
        // A link that came up again while this job was ending found it still running.
        if (shuttingDown || ! connected.load() || keepAliveRunning.exchange (true))
            return;
    }
}

void IpcManager::startWatchdog()
{
    if (shuttingDown)
        return;
    ++watchdogRequests;
    if (watchdogRunning.exchange (true))
        return;
    postJob ([this] { runWatchdog(); });
}

void IpcManager::runWatchdog()
{
    for (;;)
    {
        const auto served = watchdogRequests.load();
        const auto startedAt = nowMs();

        while (! shuttingDown && connected.load())
        {
            const auto remaining = std::max (lastAliveMs.load(), startedAt) + timings.watchdogTimeoutMs - nowMs();
            if (remaining <= 0)
            {
                endSession (false);
                break;
            }
            waitFor ((int) remaining, [this] { return ! connected.load(); });
        }

        watchdogRunning = false;
        // A request made while this job was ending found it still running.
        if (shuttingDown || watchdogRequests.load() == served || watchdogRunning.exchange (true))
            return;
    }
}

void IpcManager::startHelloFollowUp()
{
    if (shuttingDown)
        return;

    // A link that goes down cancels this follow-up, even when a later hello brings it up again
    // before the wait notices: that hello's own follow-up supersedes it.
    const auto generation = ++helloGeneration;
    wakeWaiters();

    postJob ([this, generation]
    {
        if (! waitFor (timings.helloGraceMs, [this, generation]
                       { return helloGeneration.load() != generation || ! connected.load(); }))
            startWatchdog();
    });
}

void IpcManager::startRegistryRefresh (std::uint64_t generation)
{
    postJob ([this, generation]
    {
        auto nextRefresh = nowMs() + timings.registryRefreshIntervalMs;
        ClaimSighting claim;
        for (;;)
        {
            // While removals are queued or the last refresh was skipped, the job comes round every
            // keep-alive interval to retry them; while no companion is linked, to watch the claim.
            const bool retrying = removalsQueued.load() || refreshSkipped.load();
            const bool watching = ! connected.load();
            const auto until = retrying || watching ? std::min (nextRefresh, nowMs() + timings.keepAliveIntervalMs) : nextRefresh;
            const bool woken = waitFor ((int) (until - nowMs()), [this, generation, retrying, watching]
            {
                return registryGeneration.load() != generation || (! retrying && removalsQueued.load())
                       || (! watching && ! connected.load());
            });

            if (shuttingDown || registryGeneration.load() != generation)
                return;
            // A removal was just tried and skipped (its retry comes an interval later), or the link
            // went down (the claim is watched from now on).
            if (woken)
                continue;

            if (retrying)
                retryQueuedRemovals();
            if (watching)
                releaseUnfollowedClaim (claim);
            if (nowMs() >= nextRefresh || refreshSkipped.load())
            {
                refreshRegistryEntry();
                nextRefresh = nowMs() + timings.registryRefreshIntervalMs;
            }
        }
    });
}

void IpcManager::releaseUnfollowedClaim (ClaimSighting& claim)
{
    const auto changes = linkChanges.load();
    const auto name = getPipeName();

    if (connected.load() || name.isEmpty() || ! registryFiles.readLockEntries().contains (name))
    {
        claim = {};
        return;
    }

    // A claim first seen now, or seen again after a companion was linked since: its time starts.
    if (claim.pipeName != name || claim.linkChanges != changes)
    {
        claim = { name, changes, nowMs() };
        return;
    }

    if (nowMs() - claim.seenAtMs < timings.unfollowedClaimReleaseMs)
        return;

    // Queued like any other removal, so a hello that comes meanwhile keeps the claim.
    claim = {};
    removeLockEntry (name);
}

void IpcManager::removeSharedLine (SharedLine line, const juce::String& name)
{
    if (name.isEmpty() || shuttingDown)
        return;

    {
        const std::lock_guard<std::mutex> lock (queuedRemovalsLock);
        queuedRemovals (line).addIfNotAlreadyThere (name);
        removalsQueued = true;
    }

    if (! tryQueuedRemoval (line, name))
        wakeWaiters(); // the refresh job takes up the retries
}

bool IpcManager::tryQueuedRemoval (SharedLine line, const juce::String& name)
{
    // Taken when the file has been read and kept until it has been rewritten: a drop waits for a
    // removal under way instead of seeing it land afterwards.
    std::unique_lock<std::mutex> held (queuedRemovalsLock, std::defer_lock);
    const auto stillQueued = [&]
    {
        held.lock();
        return queuedRemovals (line).contains (name);
    };

    const auto change = line == SharedLine::claim ? registryFiles.removeLockEntry (name, stillQueued)
                                                  : registryFiles.removeRegistryEntry (name, stillQueued);
    if (! held.owns_lock())
        held.lock();

    if (change == LinkRegistryFiles::Change::skipped)
        return false;

    unqueue (line, name);
    return true;
}

void IpcManager::retryQueuedRemovals()
{
    for (const auto line : { SharedLine::claim, SharedLine::registry })
    {
        juce::StringArray names;
        {
            const std::lock_guard<std::mutex> lock (queuedRemovalsLock);
            names = queuedRemovals (line);
        }

        for (const auto& name : names)
        {
            if (shuttingDown)
                return;
            tryQueuedRemoval (line, name);
        }
    }
}

void IpcManager::dropQueuedRemoval (SharedLine line, const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (queuedRemovalsLock);
    unqueue (line, name);
}

void IpcManager::unqueue (SharedLine line, const juce::String& name)
{
    queuedRemovals (line).removeString (name);
    removalsQueued = ! queuedClaimRemovals.isEmpty() || ! queuedRegistryRemovals.isEmpty();
}

juce::StringArray& IpcManager::queuedRemovals (SharedLine line)
{
    return line == SharedLine::claim ? queuedClaimRemovals : queuedRegistryRemovals;
}

bool IpcManager::markLinkUp()
{
    bool bringsUp = false;
    {
        // Against the pipe's retirement: a packet read just before a session ended must not bring
        // the link up again on the pipe being replaced.
        const std::lock_guard<std::mutex> lock (connectLock);
        if (! shuttingDown && ! pipeRetired && ! connected.load())
        {
            noteAlive(); // the session's silence is counted from here
            bringsUp = ! connected.exchange (true);
        }
    }

    if (bringsUp)
    {
        ++linkChanges;
        wakeWaiters();
    }
    deliverNotices();
    return bringsUp;
}

bool IpcManager::markLinkDown()
{
    if (shuttingDown || ! connected.exchange (false))
        return false;

    ++linkChanges;
    wakeWaiters();
    return true;
}

void IpcManager::linkLost()
{
    if (markLinkDown())
        removeLockEntry (getPipeName());
    deliverNotices();
}

void IpcManager::deliverNotices()
{
    const std::lock_guard<std::mutex> lock (noticeLock);

    while (! shuttingDown && noticesGiven < linkChanges.load())
    {
        ++noticesGiven;
        linkNoticed = ! linkNoticed;
        const auto& notice = linkNoticed ? onConnected : onDisconnected;
        if (notice)
            notice();
    }
}

void IpcManager::noteAlive() noexcept
{
    lastAliveMs = nowMs();
}

std::int64_t IpcManager::nowMs() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void IpcManager::sendPacket (const IpcPacket& packet)
{
    const auto current = currentPipe();
    if (current == nullptr || shuttingDown)
        return;

    // A peer that does not take a whole frame in time has a broken stream, and a linked companion
    // that nobody reads for any more is gone (unread bytes it left would meet the next one): both
    // end the session. Without a link there is no session to end, and nothing was written.
    const auto result = current->sendFrame (packet.writePacket(), timings.sendTimeoutMs);
    if (result == LinkPipeConnection::SendResult::stalled
        || (result == LinkPipeConnection::SendResult::noReader && connected.load()))
        renewPipe (current);
}

std::shared_ptr<LinkPipeConnection> IpcManager::currentPipe() const
{
    const std::lock_guard<std::mutex> lock (connectLock);
    return pipeRetired ? nullptr : pipe;
}

void IpcManager::postJob (std::function<void()> job)
{
    if (! shuttingDown)
        pool.addJob (std::move (job));
}

template <typename Predicate>
bool IpcManager::waitFor (int timeoutMs, Predicate&& stopWaiting)
{
    std::unique_lock<std::mutex> lock (waitLock);
    return wakeUp.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                            [&] { return shuttingDown.load() || stopWaiting(); });
}

void IpcManager::wakeWaiters()
{
    {
        const std::lock_guard<std::mutex> lock (waitLock);
    }
    wakeUp.notify_all();
}
