#include "link/LinkPipeConnection.h"

#include <cerrno>
#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Where the framework keeps a pipe's two FIFOs: this, followed by "_in" and "_out".
juce::String fifoBasePath (const juce::String& pipeName)
{
    return juce::File::isAbsolutePath (pipeName) ? pipeName : "/tmp/" + juce::File::createLegalFileName (pipeName);
}

// The framework would make the FIFOs readable by every local user, and would take over FIFOs that
// someone else made under the name. Made here first, exclusively and for the user alone, the
// framework finds them in place and uses them (and removes them when the pipe closes).
LinkPipeConnection::CreateResult makePrivateFifo (const juce::String& path)
{
    if (::mkfifo (path.toRawUTF8(), 0600) != 0)
        return errno == EEXIST ? LinkPipeConnection::CreateResult::nameTaken : LinkPipeConnection::CreateResult::failed;

    // The umask can only have taken bits away; the user needs both.
    if (::chmod (path.toRawUTF8(), 0600) == 0)
        return LinkPipeConnection::CreateResult::created;

    ::unlink (path.toRawUTF8());
    return LinkPipeConnection::CreateResult::failed;
}
} // namespace

LinkPipeConnection::LinkPipeConnection (Listener& l, int frameCompletionTimeout)
    : listener (l), frameCompletionTimeoutMs (juce::jmax (1, frameCompletionTimeout))
{
}

LinkPipeConnection::~LinkPipeConnection()
{
    close();

    // Closed from the reading thread itself: that thread has ended its loop by now or is about
    // to, and a thread cannot join itself.
    if (readingThread.joinable())
    {
        if (isReadingThread())
            readingThread.detach();
        else
            readingThread.join();
    }
}

LinkPipeConnection::CreateResult LinkPipeConnection::createPipe (const juce::String& pipeName)
{
    close();

    const auto base = fifoBasePath (pipeName);
    const auto input = base + "_in", output = base + "_out";
    if (const auto made = makePrivateFifo (input); made != CreateResult::created)
        return made;
    if (const auto made = makePrivateFifo (output); made != CreateResult::created)
    {
        ::unlink (input.toRawUTF8());
        return made;
    }

    auto newPipe = std::make_unique<juce::NamedPipe>();
    if (! newPipe->createNewPipe (pipeName, false))
    {
        ::unlink (input.toRawUTF8());
        ::unlink (output.toRawUTF8());
        return CreateResult::failed;
    }

    {
        const std::lock_guard<std::mutex> sending (sendLock);
        pipe = std::move (newPipe);
    }
    return CreateResult::created;
}

bool LinkPipeConnection::pipeExists (const juce::String& pipeName)
{
    const auto base = fifoBasePath (pipeName);
    for (const auto& path : { base + "_in", base + "_out" })
    {
        struct stat status {};
        if (::stat (path.toRawUTF8(), &status) != 0 || ! S_ISFIFO (status.st_mode))
            return false;
    }
    return true;
}

bool LinkPipeConnection::connectToPipe (const juce::String& pipeName, int timeoutMs)
{
    close();
    auto newPipe = std::make_unique<juce::NamedPipe>();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    while (! newPipe->openExisting (pipeName))
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (10);
    }

    {
        const std::lock_guard<std::mutex> sending (sendLock);
        pipe = std::move (newPipe);
    }
    startReading();
    return true;
}

void LinkPipeConnection::startReading()
{
    const std::lock_guard<std::mutex> closingGuard (closeLock);
    if (pipe == nullptr || readingThread.joinable())
        return;
    closing = false;
    open = true;
    readingThread = std::thread ([this] { readLoop(); });
}

void LinkPipeConnection::readLoop()
{
    readerId = std::this_thread::get_id();
    juce::MemoryBlock payload;

    while (! closing.load())
    {
        const auto result = readFrame (payload);

        if (result == LinkFrame::ReadResult::frame)
        {
            if (closing.load())
                break;
            listener.frameReceived (payload);
            continue;
        }

        if (result != LinkFrame::ReadResult::closed && ! closing.load())
        {
            open = false;
            listener.framingFailed (result);
        }
        break;
    }

    open = false;
}

LinkFrame::ReadResult LinkPipeConnection::readFrame (juce::MemoryBlock& payload)
{
    using Clock = std::chrono::steady_clock;

    // The first byte may be as long in coming as the peer likes; from then on the frame runs
    // against its deadline, or a peer that stops halfway would hold the pipe for ever.
    bool begun = false, stalled = false;
    Clock::time_point deadline;

    const auto result = LinkFrame::readFrame ([&] (void* destination, int numBytes)
    {
        auto* bytes = static_cast<char*> (destination);

        if (! begun)
        {
            if (numBytes <= 0 || ! readExactly (bytes, 1, -1))
                return false;
            begun = true;
            deadline = Clock::now() + std::chrono::milliseconds (frameCompletionTimeoutMs);
            ++bytes;
            --numBytes;
        }

        if (numBytes <= 0)
            return true;

        const auto remainingMs = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (remainingMs > 0 && readExactly (bytes, numBytes, (int) remainingMs))
            return true;

        // Not closed by us: the rest did not come in time.
        stalled = ! closing.load();
        return false;
    }, payload);

    return stalled ? LinkFrame::ReadResult::stalled : result;
}

bool LinkPipeConnection::readExactly (void* destination, int numBytes, int timeoutMs)
{
    // Closing the pipe releases a read that waits.
    return ! closing.load() && pipe->read (destination, numBytes, timeoutMs) == numBytes && ! closing.load();
}

LinkPipeConnection::SendResult LinkPipeConnection::sendFrame (const juce::MemoryBlock& payload, int timeoutMs)
{
    return sendRawBytes (LinkFrame::makeFrame (payload), timeoutMs);
}

LinkPipeConnection::SendResult LinkPipeConnection::sendRawBytes (const juce::MemoryBlock& frame, int timeoutMs)
{
    const std::lock_guard<std::mutex> sending (sendLock);

    if (pipe == nullptr || ! isOpen())
        return SendResult::closed;

    const auto size = (int) frame.getSize();
    const auto written = pipe->write (frame.getData(), size, juce::jmax (1, timeoutMs));

    if (written == size)
        return SendResult::sent;

    if (written >= 0)
        return SendResult::stalled;

    // -1 on an end that is still open: the FIFO could not be opened for writing in time, or the
    // write failed with EPIPE; either way no process holds it open for reading. A reader that is
    // merely slow keeps it open, and its sends wait or stall instead.
    return isOpen() ? SendResult::noReader : SendResult::closed;
}

bool LinkPipeConnection::isOpen() const noexcept
{
    return open.load() && ! closing.load();
}

void LinkPipeConnection::close()
{
    const std::lock_guard<std::mutex> closingGuard (closeLock);
    closing = true;

    if (pipe != nullptr)
        pipe->close();

    if (readingThread.joinable() && ! isReadingThread())
        readingThread.join();

    open = false;
}

bool LinkPipeConnection::isReadingThread() const noexcept
{
    return readerId.load() == std::this_thread::get_id();
}
