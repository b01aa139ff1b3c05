#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace velmarin::test
{
// Holds a lock on another thread, as a module's change notice holds the module's own lock while
// it writes, from construction until release() (or destruction).
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere (juce::CriticalSection& lock)
        : holder ([this, &lock]
                  {
                      const juce::ScopedLock sl (lock);
                      holding = true;
                      while (! released)
                          std::this_thread::yield();
                  })
    {
        while (! holding)
            std::this_thread::yield();
    }

    ~LockHeldElsewhere() { release(); }

    void release()
    {
        released = true;
        if (holder.joinable())
            holder.join();
    }

private:
    std::atomic<bool> holding { false }, released { false };
    std::thread holder;

    JUCE_DECLARE_NON_COPYABLE (LockHeldElsewhere)
};
} // namespace velmarin::test
