/*
 * Keeps JUCE's Linux message queue moving inside a host that owns the event loop. attach() looks
 * up the host's timer, descriptor and thread-check extensions, treats any with a missing function
 * as absent, and picks one driver: host-watched descriptors with a slow timer as backup, a timer
 * alone, or a watcher thread that polls JUCE's descriptors and asks the host for a main-thread
 * callback. While attached it listens to JUCE so the host's registrations follow JUCE's descriptor
 * set. onTimer, onFd and onMainThread each dispatch on the thread the host calls them on, and
 * detach() removes every registration and returns to detached.
 */
#include "HostMessagePump.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace juce
{
// Defined in juce_events (Linux): dispatches whatever is ready on JUCE's
// descriptors; JUCE's own plug-in clients declare it the same way.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmarin::clap
{

namespace
{
constexpr uint32_t timerPeriodAlone = 10;       // ms, when the timer is the only driver
constexpr uint32_t timerPeriodSafetyNet = 50;   // ms, next to fd support
// The cap on one dispatch: a message that reposts itself gives way to the host after 256
// dispatches and resumes on the next call.
constexpr int maxMessagesPerDispatch = 256;

template <typename Ext>
const Ext* hostExtension (const clapabi::Host& host, const char* id)
{
    // A host without getExtension offers nothing, so every driver counts as missing and attach
    // falls back to the watcher thread.
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Ext*> (host.getExtension (&host, id));
}

} // namespace

HostMessagePump::HostMessagePump (const clapabi::Host& hostToUse)
    : host (hostToUse)
{
}

HostMessagePump::~HostMessagePump()
{
    // Each step of detach checks its own flag or pointer, so this also holds for a pump that was
    // never attached.
    detach();
}

void HostMessagePump::dispatchPending()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr)
        return;

    // The calling thread becomes JUCE's message thread before anything is dispatched.
    mm->setCurrentThreadAsMessageThread();

    // With returnIfNoPendingMessages set the call returns false instead of blocking, which ends
    // the loop once the queue is empty; whatever is left after the cap waits for the next timer,
    // descriptor or main-thread call.
    for (int i = 0; i < maxMessagesPerDispatch; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void HostMessagePump::attach()
{
    // A second attach without a detach in between does nothing.
    if (mode != Mode::detached)
        return;

    hostTimers = hostExtension<clapabi::HostTimerSupport> (host, clapabi::extTimerSupport);
    hostFds = hostExtension<clapabi::HostPosixFdSupport> (host, clapabi::extPosixFdSupport);
    hostThreadCheck = hostExtension<clapabi::HostThreadCheck> (host, clapabi::extThreadCheck);

    // An extension missing any function it needs is dropped here, so later calls never go through
    // a null pointer.
    if (hostThreadCheck != nullptr && hostThreadCheck->isMainThread == nullptr)
        hostThreadCheck = nullptr;

    if (hostTimers != nullptr && (hostTimers->registerTimer == nullptr || hostTimers->unregisterTimer == nullptr))
        hostTimers = nullptr;

    if (hostFds != nullptr && (hostFds->registerFd == nullptr || hostFds->unregisterFd == nullptr))
        hostFds = nullptr;

    if (hostFds != nullptr)
    {
        mode = Mode::fileDescriptors;
        syncFds();

        // When nothing got registered (JUCE has no descriptors yet, or the host refused them all)
        // the descriptor mode is given up and the timer or the watcher drives instead.
        if (mode == Mode::fileDescriptors && registeredFds.empty())
            mode = Mode::detached;
    }

    if (hostTimers != nullptr)
    {
        // With descriptor support the timer fires every 50 ms only to catch what the descriptors
        // miss; as the only driver it fires every 10 ms.
        const auto period = mode == Mode::fileDescriptors ? timerPeriodSafetyNet : timerPeriodAlone;
        clapabi::Id id = clapabi::invalidId;

        if (hostTimers->registerTimer (&host, period, &id))
        {
            timerRegistered = true;
            timerId = id;

            if (mode == Mode::detached)
                mode = Mode::timer;
        }
    }

    if (mode == Mode::detached)
    {
        // Neither extension drives the queue, so the watcher thread takes over.
        mode = Mode::callbacks;
        startWatcher();
    }

    // Listening in every mode lets fdCallbacksChanged keep the host's registrations, or the
    // watcher's poll list, in step with JUCE.
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    listening = true;
}

void HostMessagePump::detach()
{
    if (listening)
    {
        // Listening stops first so that no resync or wake runs while the registrations are torn
        // down.
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listening = false;
    }

    stopWatcher();

    if (hostFds != nullptr)
        for (auto fd : registeredFds)
            hostFds->unregisterFd (&host, fd);

    registeredFds.clear();

    if (timerRegistered && hostTimers != nullptr)
        hostTimers->unregisterTimer (&host, timerId);

    timerRegistered = false;
    timerId = clapabi::invalidId;
    mode = Mode::detached;
}

void HostMessagePump::syncFds()
{
    if (hostFds == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    // Sorted so the removal pass can look descriptors up with binary_search. Example: registered
    // {5, 7} and JUCE now has {7, 9}: 5 is unregistered, 9 registered, leaving {7, 9}.
    std::sort (wanted.begin(), wanted.end());

    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (! std::binary_search (wanted.begin(), wanted.end(), *it))
        {
            hostFds->unregisterFd (&host, *it);
            it = registeredFds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
    {
        if (std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
            continue;

        // A descriptor the host refuses is not recorded, so the next sync offers it again.
        if (hostFds->registerFd (&host, fd, clapabi::fdRead | clapabi::fdError))
        {
            registeredFds.push_back (fd);
        }
        else if (mode == Mode::fileDescriptors && ! timerRegistered && hostTimers != nullptr)
        {
            // A descriptor the host refused is still served by a fast timer.
            clapabi::Id id = clapabi::invalidId;

            if (hostTimers->registerTimer (&host, timerPeriodAlone, &id))
            {
                timerRegistered = true;
                timerId = id;
            }
        }
    }

    std::sort (registeredFds.begin(), registeredFds.end());
}

bool HostMessagePump::isHostMainThread() const
{
    if (hostThreadCheck != nullptr)
        return hostThreadCheck->isMainThread (&host);

    // Without the host's word, JUCE's message thread is the one we were attached on.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // Without the host's thread check, the thread JUCE counts as its message thread stands in for
    // the host's main thread.
    return mm != nullptr && mm->isThisTheMessageThread();
}

void HostMessagePump::fdCallbacksChanged()
{
    if (mode == Mode::callbacks)
    {
        // A byte on the wake pipe breaks the watcher out of poll so it rebuilds its list with
        // JUCE's new descriptors; a failed write on the non-blocking pipe is ignored.
        if (wakePipe[1] >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write (wakePipe[1], &byte, 1);
        }
        return;
    }

    if (mode != Mode::fileDescriptors)
        return;

    if (isHostMainThread())
    {
        syncFds();
    }
    else
    {
        // Off the main thread the sync is left to onMainThread; the release store pairs with the
        // acq_rel exchange there.
        fdSyncPending.store (true, std::memory_order_release);

        if (host.requestCallback != nullptr)
            host.requestCallback (&host);
    }
}

void HostMessagePump::onTimer (clapabi::Id id)
{
    // Ticks from other timers, or arriving after detach, are ignored.
    if (! timerRegistered || id != timerId)
        return;

    dispatchPending();
}

void HostMessagePump::onFd (int fd, uint32_t)
{
    // Only descriptors registered through syncFds are served.
    if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end())
        return;

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->setCurrentThreadAsMessageThread();

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostMessagePump::onMainThread()
{
    // The exchange clears the flag, so several changes signalled before one callback lead to a
    // single sync.
    if (fdSyncPending.exchange (false, std::memory_order_acq_rel))
        syncFds();

    dispatchPending();

    if (mode == Mode::callbacks)
    {
        {
            const std::lock_guard<std::mutex> lock (watcherLock);
            // Clearing the flag under the lock and notifying lets the watcher leave its wait and
            // poll again.
            callbackOutstanding = false;
        }
        watcherWake.notify_all();
    }
}

void HostMessagePump::startWatcher()
{
    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        // Without a pipe the watcher still runs; the 500 ms poll timeout then bounds how long new
        // descriptors and stop requests go unseen.
        wakePipe[0] = wakePipe[1] = -1;
    }

    {
        const std::lock_guard<std::mutex> lock (watcherLock);
        watcherStop = false;
        callbackOutstanding = false;
    }

    watcher = std::thread ([this] { watcherLoop(); });
}

void HostMessagePump::stopWatcher()
{
    if (! watcher.joinable())
        return;

    {
        const std::lock_guard<std::mutex> lock (watcherLock);
        // The flag is set under the lock so the watcher's checks and wait predicate see it; the
        // notify ends a wait and the pipe byte ends a poll.
        watcherStop = true;
    }

    watcherWake.notify_all();

    if (wakePipe[1] >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write (wakePipe[1], &byte, 1);
    }

    // Joined before the pipe is closed, so the watcher never polls a closed descriptor.
    watcher.join();

    for (auto& fd : wakePipe)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
}

void HostMessagePump::watcherLoop()
{
    std::vector<pollfd> pfds;

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (watcherLock);

            if (watcherStop)
                return;
        }

        // The list is rebuilt on every pass, so descriptors JUCE adds or removes take effect after
        // the next wake.
        const auto juceFds = juce::LinuxEventLoopInternal::getRegisteredFds();
        pfds.clear();

        for (auto fd : juceFds)
            pfds.push_back ({ fd, POLLIN, 0 });

        // The pipe goes last: pfds.back() is the pipe, and the first juceFds.size() entries line
        // up with juceFds.
        if (wakePipe[0] >= 0)
            pfds.push_back ({ wakePipe[0], POLLIN, 0 });

        const auto result = ::poll (pfds.data(), (nfds_t) pfds.size(), 500);

        // A short sleep keeps a persistent poll error from spinning the loop.
        if (result < 0 && errno != EINTR)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (wakePipe[0] >= 0 && (pfds.back().revents & POLLIN) != 0)
        {
            char drain[64];
            // The pipe is non-blocking, so draining stops once it is empty instead of blocking.
            while (::read (wakePipe[0], drain, sizeof (drain)) > 0) {}
        }

        bool ready = false;

        for (size_t i = 0; i < juceFds.size(); ++i)
            if ((pfds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                ready = true;

        if (! ready)
            continue;

        {
            const std::lock_guard<std::mutex> lock (watcherLock);

            if (watcherStop)
                return;

            // Marked outstanding before the request, so onMainThread's clearing of the flag cannot
            // happen first and be lost.
            callbackOutstanding = true;
        }

        if (host.requestCallback != nullptr)
            host.requestCallback (&host);

        // Wait for the main thread to drain before polling again, or the still
        // readable descriptor would spin this loop; ask again if the host is slow.
        std::unique_lock<std::mutex> lock (watcherLock);
        watcherWake.wait_for (lock, std::chrono::milliseconds (250),
                              [this] { return watcherStop || ! callbackOutstanding; });
    }
}

} // namespace velmarin::clap
