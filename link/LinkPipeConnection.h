#pragma once

#include "link/LinkFrame.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One end of a link pipe (JUCE's named pipe, two FIFOs on Linux) with its own reading thread.
// Frames are read and written by us: one send lock keeps frames whole, every send waits at most a
// given time, and closing releases the reading thread and joins it (never kills it).
class LinkPipeConnection
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // On the reading thread, one frame at a time in arrival order.
        virtual void frameReceived (const juce::MemoryBlock& payload) = 0;
        // On the reading thread, once, when a frame is malformed; the thread then ends.
        virtual void framingFailed (LinkFrame::ReadResult fault) = 0;
    };

    enum class SendResult
    {
        sent,
        noPeer,  // nothing written: no reader is attached or the pipe is closed
        stalled  // the peer did not take the whole frame in time: the stream is no longer usable
    };

    explicit LinkPipeConnection (Listener& listener);
    ~LinkPipeConnection(); // closes

    // Server side: makes the pipe (fails when it cannot be made); reading begins with startReading.
    bool createPipe (const juce::String& pipeName);
    // Starts the reading thread of a pipe made by createPipe.
    void startReading();
    // Client side: opens an existing pipe and starts reading.
    bool connectToPipe (const juce::String& pipeName, int timeoutMs);

    // Frames the payload and writes it whole under the send lock, waiting at most timeoutMs.
    SendResult sendFrame (const juce::MemoryBlock& payload, int timeoutMs);
    // Writes bytes as they are, without framing (for probing a peer with malformed frames).
    SendResult sendRawBytes (const juce::MemoryBlock& bytes, int timeoutMs);

    // True while the pipe is open and its reading thread has not stopped.
    bool isOpen() const noexcept;

    // Closes the pipe and joins the reading thread. Must not be called on the reading thread
    // (returns without joining there; the destructor then joins from its own thread).
    void close();

    bool isReadingThread() const noexcept;

private:
    void readLoop();
    bool readExactly (void* destination, int numBytes);

    Listener& listener;
    std::unique_ptr<juce::NamedPipe> pipe;
    std::mutex sendLock;
    std::mutex closeLock;
    std::thread readingThread;
    // Set by the reading thread itself, so it is known before the thread object is assigned.
    std::atomic<std::thread::id> readerId {};
    std::atomic<bool> open { false };
    std::atomic<bool> closing { false };
};
