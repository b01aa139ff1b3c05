#include "processor/ResizingThread.h"

ResizingThread::ResizingThread (Allocator allocator)
    : juce::Thread ("Buffer resizing thread"), allocate (std::move (allocator))
{
}

juce::AudioBuffer<float>* ResizingThread::allocateClearedBuffer (int channels, int samples)
{
    // Cleared here, off the audio thread: a sample no recording has written yet reads as silence
    // rather than as whatever the memory held (a stray NaN there would poison the filters).
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, samples);
    for (int channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::clear (buffer->getWritePointer (channel), samples);
    return buffer.release();
}

ResizingThread::~ResizingThread()
{
    stopThread (-1);
}

bool ResizingThread::requestResize (int newChannels, int newSamples, Completion newCompletion)
{
    // Testing and claiming the slot is one atomic step: of two simultaneous requests exactly one wins.
    int expected = free;
    if (! pending.compare_exchange_strong (expected, storing, std::memory_order_acquire, std::memory_order_relaxed))
        return false;

    channels = newChannels;
    samples = newSamples;
    completion = std::move (newCompletion);
    pending.store (ready, std::memory_order_release);
    return true;
}

bool ResizingThread::resizeNow (int newChannels, int newSamples, Completion newCompletion)
{
    // Claimed as a request is, so the thread leaves it alone and other requesters are refused.
    for (;;)
    {
        int expected = free;
        if (pending.compare_exchange_weak (expected, storing, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        if (! isThreadRunning())
            return false; // nothing will serve the pending request any more
        juce::Thread::sleep (1);
    }

    serve (newChannels, newSamples, newCompletion);
    pending.store (free, std::memory_order_release);
    return true;
}

void ResizingThread::serve (int newChannels, int newSamples, Completion& handOver)
{
    // A size the machine cannot hold (a very slow tempo with long synced sizes) fails this
    // request only: the requester asks again at its next trigger, and the host keeps running.
    juce::AudioBuffer<float>* buffer = nullptr;
    try
    {
        buffer = allocate (newChannels, newSamples);
    }
    catch (const std::bad_alloc&)
    {
        buffer = nullptr;
    }

    if (buffer != nullptr)
        handOver (buffer);
}

void ResizingThread::waitUntilIdle() const
{
    while (isPending() && isThreadRunning())
        juce::Thread::sleep (1);
}

void ResizingThread::run()
{
    while (! threadShouldExit())
    {
        if (pending.load (std::memory_order_acquire) == ready)
        {
            auto handOver = std::move (completion);
            completion = nullptr;
            serve (channels, samples, handOver);
            pending.store (free, std::memory_order_release);
        }

        juce::Thread::sleep (10);
    }
}
