#include "processor/ResizingThread.h"

ResizingThread::ResizingThread() : juce::Thread ("Buffer resizing thread") {}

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
            auto* buffer = new juce::AudioBuffer<float> (channels, samples);
            auto handOver = std::move (completion);
            completion = nullptr;
            handOver (buffer);
            pending.store (free, std::memory_order_release);
        }

        juce::Thread::sleep (10);
    }
}
