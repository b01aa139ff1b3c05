#pragma once

// A companion reduced to its two file descriptors on an instance's FIFOs, opened as the framework
// opens a client's ("_out" read-write for reading, "_in" write-only for writing) and closed as a
// process that exits or is killed closes them: without a word, and without anything the
// framework writes when a pipe is closed. For companions that leave the pipe in a bad state.

#include "link/IpcPacket.h"
#include "link/LinkFrame.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmarin::test
{
class RawCompanion
{
public:
    RawCompanion() = default;
    ~RawCompanion() { exit(); }

    RawCompanion (const RawCompanion&) = delete;
    RawCompanion& operator= (const RawCompanion&) = delete;

    static juce::String fifoPath (const juce::String& pipeName, const char* end)
    {
        return "/tmp/" + juce::File::createLegalFileName (pipeName) + end;
    }

    bool attach (const juce::String& pipeName)
    {
        exit();
        reading = ::open (fifoPath (pipeName, "_out").toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        writing = ::open (fifoPath (pipeName, "_in").toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return reading >= 0 && writing >= 0;
    }

    // Attaches and says hello until something comes back, for at most timeoutMs: a pipe that is
    // being made afresh (another companion has just left) answers nothing. Reads nothing.
    bool attachAndSayHello (const juce::String& pipeName, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (std::chrono::steady_clock::now() < end)
        {
            if (attach (pipeName) && write (IpcPacket::make (IpcPacket::hello)) && waitForInput (1000))
                return true;

            exit();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    }

    bool write (const juce::MemoryBlock& bytes)
    {
        return writing >= 0 && ::write (writing, bytes.getData(), bytes.getSize()) == (ssize_t) bytes.getSize();
    }

    bool write (const IpcPacket& packet) { return write (LinkFrame::makeFrame (packet.writePacket())); }

    // Waits up to timeoutMs for bytes to read, without reading them.
    bool waitForInput (int timeoutMs)
    {
        pollfd descriptor { reading, POLLIN, 0 };
        return reading >= 0 && ::poll (&descriptor, 1, timeoutMs) == 1;
    }

    // Reads exactly count bytes, waiting up to timeoutMs in all; fewer when they do not come.
    std::vector<std::uint8_t> read (int count, int timeoutMs)
    {
        std::vector<std::uint8_t> bytes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while ((int) bytes.size() < count)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ! waitForInput ((int) left))
                break;

            std::uint8_t chunk[256];
            const auto got = ::read (reading, chunk, (size_t) juce::jmin (count - (int) bytes.size(), (int) sizeof (chunk)));
            if (got > 0)
                bytes.insert (bytes.end(), chunk, chunk + got);
        }

        return bytes;
    }

    // Closes both ends as an exiting process does.
    void exit()
    {
        for (auto* descriptor : { &reading, &writing })
        {
            if (*descriptor >= 0)
                ::close (*descriptor);
            *descriptor = -1;
        }
    }

private:
    int reading = -1, writing = -1;
};
} // namespace velmarin::test
