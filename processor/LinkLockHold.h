#pragma once

#include "sequencer/ModulatorHost.h"

// Holds the modulator host's link lock for a scope when asked to.
class LinkLockHold
{
public:
    LinkLockHold (ModulatorHost& host, bool hold) noexcept : lock (hold ? &host.linkLock : nullptr)
    {
        if (lock != nullptr)
            lock->enter();
    }

    ~LinkLockHold()
    {
        if (lock != nullptr)
            lock->exit();
    }

    bool held() const noexcept { return lock != nullptr; }

private:
    juce::CriticalSection* lock;

    JUCE_DECLARE_NON_COPYABLE (LinkLockHold)
};
