#pragma once

#include "ClapAbi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmarin::clap
{

// Drives JUCE's message queue from the host's main thread. JUCE on Linux keeps
// its queue (and later the X11 connection) behind file descriptors; a plug-in
// has no loop of its own, so the host must tell us when to dispatch:
//  - "clap.posix-fd-support": every JUCE descriptor is registered with the host,
//    which calls on_fd when one is readable;
//  - "clap.timer-support": a periodic timer dispatches whatever is pending (the
//    only driver when the host has no fd support, a safety net otherwise);
//  - neither: a watcher thread polls the descriptors and asks the host for
//    on_main_thread through request_callback.
class HostMessagePump final : private juce::LinuxEventLoopInternal::Listener
{
public:
    enum class Mode
    {
        detached,
        fileDescriptors,
        timer,
        callbacks
    };

    explicit HostMessagePump (const clapabi::Host& hostToUse);
    ~HostMessagePump() override;

    // Main thread. attach() registers with the host; detach() undoes all of it.
    void attach();
    void detach();

    Mode getMode() const noexcept { return mode; }
    bool usesTimer() const noexcept { return timerRegistered; }
    const std::vector<int>& getRegisteredFds() const noexcept { return registeredFds; }

    // Main-thread entry points forwarded from the plug-in's extensions.
    void onTimer (clapabi::Id timerId);
    void onFd (int fd, uint32_t flags);
    void onMainThread();

    // Dispatches everything JUCE has pending, bounded so a message that keeps
    // re-posting itself cannot stall the host.
    static void dispatchPending();

private:
    void fdCallbacksChanged() override;
    bool isHostMainThread() const;
    void syncFds();
    void startWatcher();
    void stopWatcher();
    void watcherLoop();

    const clapabi::Host& host;
    const clapabi::HostTimerSupport* hostTimers = nullptr;
    const clapabi::HostPosixFdSupport* hostFds = nullptr;
    const clapabi::HostThreadCheck* hostThreadCheck = nullptr;

    Mode mode = Mode::detached;
    bool timerRegistered = false;
    clapabi::Id timerId = clapabi::invalidId;
    std::vector<int> registeredFds;
    std::atomic<bool> fdSyncPending { false };
    bool listening = false;

    // Callback mode.
    std::thread watcher;
    std::mutex watcherLock;
    std::condition_variable watcherWake;
    bool watcherStop = false;
    bool callbackOutstanding = false;
    int wakePipe[2] { -1, -1 };
};

} // namespace velmarin::clap
