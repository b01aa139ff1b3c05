#pragma once

// Counts the heap allocations and blocking locks made on the calling thread between
// startCounting and stopCounting. Linking RealtimeCounters.cpp into a test binary interposes the
// C and C++ allocation functions and pthread_mutex_lock (JUCE's critical sections) for the whole
// binary, so sanitizer builds, which interpose them too, leave such binaries out.
namespace velmarin::test
{
struct RealtimeCounts
{
    long long allocations = 0;
    long long locks = 0;

    RealtimeCounts& operator+= (const RealtimeCounts& other)
    {
        allocations += other.allocations;
        locks += other.locks;
        return *this;
    }
};

void startCounting() noexcept;
RealtimeCounts stopCounting() noexcept;
} // namespace velmarin::test
