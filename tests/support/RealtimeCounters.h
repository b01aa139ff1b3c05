#pragma once

// Counts the heap allocations, the heap releases and the blocking locks made on the calling thread between
// startCounting and stopCounting. Linking RealtimeCounters.cpp into a test binary interposes the
// C and C++ allocation functions and pthread_mutex_lock (JUCE's critical sections) for the whole
// binary, so sanitizer builds, which interpose them too, leave such binaries out.
namespace velmarin::test
{
struct RealtimeCounts
{
    long long allocations = 0;
    long long deallocations = 0; // free and operator delete: a release can take the allocator's lock too
    long long locks = 0;

    RealtimeCounts& operator+= (const RealtimeCounts& other)
    {
        allocations += other.allocations;
        deallocations += other.deallocations;
        locks += other.locks;
        return *this;
    }

    long long total() const noexcept { return allocations + deallocations + locks; }
};

void startCounting() noexcept;
RealtimeCounts stopCounting() noexcept;
} // namespace velmarin::test
