#pragma once

#include "link/LinkFrame.h"
#include "link/LinkTimings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One end of a link pipe (JUCE's named pipe, two FIFOs on Linux) with its own reading thread.
// Frames are read and written by us: one send lock keeps frames whole, every send waits at most a
// given time, a frame once begun must be whole within frameCompletionTimeoutMs, and closing
// releases the reading thread and joins it (never kills it). The server's FIFOs are the user's
// alone.
class LinkPipeConnection
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // On the reading thread, one frame at a time in arrival order.
        virtual void frameReceived (const juce::MemoryBlock& payload) = 0;
        // On the reading thread, once, when a frame is malformed or stalls; the thread then ends.
        virtual void framingFailed (LinkFrame::ReadResult fault) = 0;
    };

    enum class SendResult
    {
        sent,
        noReader, // nothing has the pipe open for reading (the peer is gone or never came); at most the
                  // part of a frame written before the peer left went out
        closed,   // not written: this end is closed or closing
        stalled   // the peer did not take the whole frame in time: the stream is no longer usable
    };

    enum class CreateResult
    {
        created,
        nameTaken, // something already has the FIFOs' names
        failed
    };

    explicit LinkPipeConnection (Listener& listener, int frameCompletionTimeoutMs = LinkTimings {}.frameCompletionTimeoutMs);
    ~LinkPipeConnection(); // closes

    // Server side: makes the pipe, with FIFOs made for it alone; reading begins with startReading.
    CreateResult createPipe (const juce::String& pipeName);
    // Starts the reading thread of a pipe made by createPipe.
    void startReading();
    // Client side: opens an existing pipe and starts reading.
    bool connectToPipe (const juce::String& pipeName, int timeoutMs);
    // Whether both FIFOs of the pipe exist, without opening them: a server made them and has not
    // closed the pipe yet.
    static bool pipeExists (const juce::String& pipeName);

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
    // Reads one frame; a frame that stops coming before it is whole reads as stalled.
    LinkFrame::ReadResult readFrame (juce::MemoryBlock& payload);
    bool readExactly (void* destination, int numBytes, int timeoutMs);

    Listener& listener;
    const int frameCompletionTimeoutMs;
    std::unique_ptr<juce::NamedPipe> pipe;
    std::mutex sendLock;
    std::mutex closeLock;
    std::thread readingThread;
    // Set by the reading thread itself, so it is known before the thread object is assigned.
    std::atomic<std::thread::id> readerId {};
    std::atomic<bool> open { false };
    std::atomic<bool> closing { false };
};
