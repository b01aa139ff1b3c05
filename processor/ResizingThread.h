#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Allocates loop buffers off the audio thread, one request at a time, and hands each new buffer
// to the requester's completion on this thread.
class ResizingThread : public juce::Thread
{
public:
    // Takes ownership of the new buffer. Requesters keep their captures to one or two pointers
    // so that storing the completion never allocates (the audio thread makes requests too).
    using Completion = std::function<void (juce::AudioBuffer<float>*)>;

    // Makes a cleared buffer of the given shape; throws std::bad_alloc when memory runs out.
    using Allocator = std::function<juce::AudioBuffer<float>* (int channels, int samples)>;
    static juce::AudioBuffer<float>* allocateClearedBuffer (int channels, int samples);

    explicit ResizingThread (Allocator allocator = allocateClearedBuffer);
    ~ResizingThread() override;

    // Queues one allocation; returns false and drops the request (its completion is destroyed
    // uncalled) while another request is pending.
    bool requestResize (int channels, int samples, Completion completion);

    // Serves one request on the calling thread, after any pending one, so that its completion
    // has returned (or its allocation failed) when this returns: for a caller that may block, as
    // the audio thread may in an offline render. False, the completion destroyed uncalled, when
    // the thread has stopped with another request still pending.
    bool resizeNow (int channels, int samples, Completion completion);

    // True from the moment a request is accepted until its completion has returned, or until
    // its allocation has failed.
    bool isPending() const noexcept { return pending.load (std::memory_order_acquire) != free; }

    // Waits until no request is pending (the thread serves one within a polling pass).
    void waitUntilIdle() const;

    void run() override;

private:
    // Allocates and hands the buffer over; a failed allocation drops the request.
    void serve (int channels, int samples, Completion& completion);

    // free -> storing (the accepting requester fills in the request, or serves it itself in
    // resizeNow) -> ready (the thread may serve it) -> free (after the completion returned).
    enum PendingState : int { free = 0, storing = 1, ready = 2 };

    Allocator allocate;
    std::atomic<int> pending { free };
    int channels = 0;
    int samples = 0;
    Completion completion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
