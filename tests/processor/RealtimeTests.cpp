#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <cerrno>
#include <pthread.h>
#include <cstdlib>
#include <new>

// Counts the heap allocations made on this thread while counting is on. The C allocation
// functions are interposed (JUCE's buffers allocate through malloc) and so are the C++ ones,
// which catches every allocation, including those inside JUCE and the standard library.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);
extern "C" int velmarinRealMutexLock (pthread_mutex_t*);
__asm__ (".symver velmarinRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace
{
thread_local bool countingAllocations = false;
thread_local long long allocationsCounted = 0;
thread_local long long locksCounted = 0;

void count() noexcept
{
    if (countingAllocations)
    {
        ++allocationsCounted;
        if (std::getenv ("VELMARIN_ABORT_ON_ALLOCATION") != nullptr)
            std::abort();
    }
}

void* allocate (std::size_t size)
{
    count();
    if (auto* memory = __libc_malloc (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* malloc (std::size_t size) { count(); return __libc_malloc (size); }
void* calloc (std::size_t count_, std::size_t size) { count(); return __libc_calloc (count_, size); }
void* realloc (void* memory, std::size_t size) { count(); return __libc_realloc (memory, size); }
void* memalign (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
{
    count();
    *memory = __libc_memalign (alignment, size);
    return *memory != nullptr ? 0 : ENOMEM;
}
void free (void* memory) { __libc_free (memory); }

// Blocking locks taken on this thread while counting (JUCE's critical sections are mutexes).
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingAllocations)
        ++locksCounted;
    return velmarinRealMutexLock (mutex);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { count(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { count(); return __libc_malloc (size == 0 ? 1 : size); }
void operator delete (void* memory) noexcept { __libc_free (memory); }
void operator delete[] (void* memory) noexcept { __libc_free (memory); }
void operator delete (void* memory, std::size_t) noexcept { __libc_free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { __libc_free (memory); }

using velmarin::test::Engine;

namespace
{
class CountedBlocks
{
public:
    explicit CountedBlocks (Engine& e) : engine (e), buffer (2, e.blockSize) {}

    // Processes blocks of input on this thread; returns the allocations and blocking locks
    // processBlock made.
    long long run (int blocks, const Engine::Generator& input = {})
    {
        long long allocations = 0, locks = 0;
        juce::MidiBuffer midi;

        for (int block = 0; block < blocks; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (channel, i, input ? input (channel, sample + i) : 0.0f);
            sample += buffer.getNumSamples();

            allocationsCounted = 0;
            locksCounted = 0;
            countingAllocations = true;
            engine.processor.processBlock (buffer, midi);
            countingAllocations = false;
            allocations += allocationsCounted;
            locks += locksCounted;
        }
        return allocations + locks;
    }

private:
    Engine& engine;
    juce::AudioBuffer<float> buffer;
    long long sample = 0;
};

// The counters themselves must see what they are meant to catch.
TEST (RealtimeTest, CountersSeeAllocationsAndLocks)
{
    juce::CriticalSection lock;
    allocationsCounted = locksCounted = 0;
    countingAllocations = true;
    {
        juce::AudioBuffer<float> buffer (2, 64);
        const juce::ScopedLock scopedLock (lock);
        auto value = std::make_unique<int> (1);
        juce::ignoreUnused (value);
    }
    countingAllocations = false;
    EXPECT_EQ (allocationsCounted, 2);
    EXPECT_EQ (locksCounted, 1);
}

float loud (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); }

TEST (RealtimeTest, SteadyStateBlocksNeitherAllocateNorLock)
{
    Engine engine;
    engine.set ("looperBufferLengthSeconds", 0.2f);
    engine.set ("fadeTimeSeconds", 0.05f);
    engine.set ("slopCoefficient", 40.0f);
    engine.set ("randomSkipPercentage", 30.0f);
    engine.set ("decayRateSeconds", 2.0f);
    engine.prepare (48000.0, 512);
    auto& processor = engine.processor;
    CountedBlocks blocks (engine);

    blocks.run (1); // the first block of this size

    // Recording, fading in, promotion and playback of several loops.
    EXPECT_EQ (blocks.run (300, [] (int c, long long i) { return (i / 12000) % 2 == 0 ? loud (c, i) : 0.0f; }), 0);
    ASSERT_NE (processor.getLooper (0)->getState(), Looper::idle);

    // Pausing and resuming from the performance buttons and from the host's transport.
    processor.uiFlags.pauseRequested = 1;
    EXPECT_EQ (blocks.run (100), 0);
    processor.uiFlags.resumeRequested = 1;
    EXPECT_EQ (blocks.run (20), 0);
    engine.playHead.playing = false;
    EXPECT_EQ (blocks.run (20), 0);
    engine.playHead.playing = true;
    EXPECT_EQ (blocks.run (20), 0);

    // A direction change, and a change of the looper count and the pitch from another thread.
    engine.set ("reversePlayback", 1.0f);
    EXPECT_EQ (blocks.run (20), 0);
    engine.set ("looperBufferNumber", 1.0f);
    engine.set ("semitonePlayback", 7.0f);
    EXPECT_EQ (blocks.run (50, loud), 0);
    processor.stopLooper (processor.getLooper (0));
    processor.reallocateLoopBuffers();
    EXPECT_EQ (blocks.run (200, loud), 0);
}

TEST (RealtimeTest, OnlyABlockLargerThanAnyBeforeAllocates)
{
    Engine engine;
    engine.prepare (48000.0, 512);

    juce::AudioBuffer<float> large (2, 4096);
    juce::MidiBuffer midi;
    auto processLarge = [&] {
        large.clear();
        allocationsCounted = 0;
        countingAllocations = true;
        engine.processor.processBlock (large, midi);
        countingAllocations = false;
        return allocationsCounted;
    };

    EXPECT_GT (processLarge(), 0) << "growing the buffers and preparing the filters";
    EXPECT_EQ (engine.processor.getWetBuffer().getNumSamples(), 4096);
    EXPECT_EQ (engine.processor.getHistoryBuffer().getNumSamples(), 4096);
    EXPECT_EQ (processLarge(), 0);

    CountedBlocks small (engine);
    EXPECT_EQ (small.run (10), 0);
    EXPECT_EQ (processLarge(), 0);
}
} // namespace
