/*
 * Replaces the C allocation functions, the global operator new and delete, and pthread_mutex_lock
 * for the whole binary. Each replacement forwards to glibc's own implementation and adds to counts
 * kept per thread. Only a thread between startCounting and stopCounting adds anything. The C++
 * operators go through allocate and release, which share the counting helpers with the C
 * functions.
 */
#include "tests/support/RealtimeCounters.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <pthread.h>

// These are glibc's internal entry points, called directly so that the replacements below reach
// the real allocator instead of calling themselves.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);
extern "C" int velmarinRealMutexLock (pthread_mutex_t*);
// Binds this name to glibc's versioned mutex lock, so the replaced pthread_mutex_lock below calls
// the real lock rather than itself.
__asm__ (".symver velmarinRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace
{
// Both are per thread, so counting on one thread leaves the allocations and locks of every other
// thread uncounted.
thread_local bool counting = false;
thread_local velmarin::test::RealtimeCounts counted;

void countAllocation() noexcept
{
    if (counting)
    {
        ++counted.allocations;
        // Set it to find where an allocation comes from: the debugger stops right there.
        if (std::getenv ("VELMARIN_ABORT_ON_ALLOCATION") != nullptr)
            std::abort();
    }
}

void countDeallocation (void* memory) noexcept
{
    // Freeing null releases nothing, so it is not counted.
    if (counting && memory != nullptr)
    {
        ++counted.deallocations;
        if (std::getenv ("VELMARIN_ABORT_ON_ALLOCATION") != nullptr)
            std::abort();
    }
}

void release (void* memory) noexcept
{
    countDeallocation (memory);
    __libc_free (memory);
}

void* allocate (std::size_t size)
{
    countAllocation();
    // A request for zero bytes becomes one byte, so operator new gets a non-null pointer. A failed
    // malloc throws, as operator new must.
    if (auto* memory = __libc_malloc (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
} // namespace

namespace velmarin::test
{
void startCounting() noexcept
{
    // The counts are reset before counting is switched on, so each window starts from zero.
    counted = {};
    counting = true;
}

RealtimeCounts stopCounting() noexcept
{
    counting = false;
    return counted;
}
} // namespace velmarin::test

extern "C"
{
void* malloc (std::size_t size) { countAllocation(); return __libc_malloc (size); }
void* calloc (std::size_t count, std::size_t size) { countAllocation(); return __libc_calloc (count, size); }
void* realloc (void* memory, std::size_t size) { countAllocation(); return __libc_realloc (memory, size); }
void* memalign (std::size_t alignment, std::size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
{
    countAllocation();
    *memory = __libc_memalign (alignment, size);
    return *memory != nullptr ? 0 : ENOMEM;
}
void free (void* memory) { release (memory); }

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // Every call is counted, whether or not the mutex was already free.
    if (counting)
        ++counted.locks;
    return velmarinRealMutexLock (mutex);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { countAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { countAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { release (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { release (memory); }
