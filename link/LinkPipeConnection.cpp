#include "link/LinkPipeConnection.h"

LinkPipeConnection::LinkPipeConnection (Listener& l) : listener (l) {}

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

bool LinkPipeConnection::createPipe (const juce::String& pipeName)
{
    close();
    auto newPipe = std::make_unique<juce::NamedPipe>();
    if (! newPipe->createNewPipe (pipeName, false))
        return false;

    {
        const std::lock_guard<std::mutex> sending (sendLock);
        pipe = std::move (newPipe);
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
        const auto result = LinkFrame::readFrame ([this] (void* destination, int numBytes)
                                                  { return readExactly (destination, numBytes); },
                                                  payload);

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

bool LinkPipeConnection::readExactly (void* destination, int numBytes)
{
    // Without a time limit: closing the pipe releases the read.
    return ! closing.load() && pipe->read (destination, numBytes, -1) == numBytes && ! closing.load();
}

LinkPipeConnection::SendResult LinkPipeConnection::sendFrame (const juce::MemoryBlock& payload, int timeoutMs)
{
    return sendRawBytes (LinkFrame::makeFrame (payload), timeoutMs);
}

LinkPipeConnection::SendResult LinkPipeConnection::sendRawBytes (const juce::MemoryBlock& frame, int timeoutMs)
{
    const std::lock_guard<std::mutex> sending (sendLock);

    if (pipe == nullptr || ! isOpen())
        return SendResult::noPeer;

    const auto size = (int) frame.getSize();
    const auto written = pipe->write (frame.getData(), size, juce::jmax (1, timeoutMs));

    if (written == size)
        return SendResult::sent;

    // -1: the pipe could not be opened for writing in time (no reader attached) or is closed.
    return written < 0 ? SendResult::noPeer : SendResult::stalled;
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
