#pragma once

// What another local process can do to the link's shared folder: hold its advisory lock, or plant
// a FIFO where a shared file belongs. Both are undone by release (and by the destructor), so a
// test that finds the link stuck can still end.

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmarin::test
{
class HostileNeighbour
{
public:
    enum class Kind
    {
        holdsFolderLock, // flock on the folder, through an open file description of its own
        fifoAtFile       // a FIFO in place of the file: opening it for reading waits for a writer
    };

    HostileNeighbour (Kind kindToBe, const juce::File& sharedFolder, const juce::String& fileName)
        : kind (kindToBe), path (sharedFolder.getChildFile (fileName).getFullPathName().toStdString())
    {
        sharedFolder.createDirectory();

        if (kind == Kind::holdsFolderLock)
        {
            descriptor = ::open (sharedFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            active = descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0;
        }
        else
        {
            ::unlink (path.c_str());
            active = ::mkfifo (path.c_str(), 0600) == 0;
        }
    }

    ~HostileNeighbour() { release(); }

    HostileNeighbour (const HostileNeighbour&) = delete;
    HostileNeighbour& operator= (const HostileNeighbour&) = delete;

    bool isActive() const noexcept { return active; }

    void release()
    {
        if (kind == Kind::holdsFolderLock)
        {
            if (descriptor >= 0)
                ::close (descriptor);
            descriptor = -1;
        }
        else if (active && isStillTheFifo())
        {
            // A reader waiting in open() is let through by a writer appearing, and then reads the
            // end of the stream; nobody can open the FIFO once its name is gone.
            const int writer = ::open (path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ::unlink (path.c_str());
            if (writer >= 0)
                ::close (writer);
        }
        active = false;
    }

private:
    // The link may have replaced it with a regular file of its own, which is not ours to touch.
    bool isStillTheFifo() const
    {
        struct stat status {};
        return ::lstat (path.c_str(), &status) == 0 && S_ISFIFO (status.st_mode);
    }

    Kind kind;
    std::string path;
    int descriptor = -1;
    bool active = false;
};

// Runs work on a thread of its own and says whether it ended within deadlineMs (a generous bound
// for something that must not wait on another process). When it did not, unblock runs, so that
// the work can end and the test with it.
inline bool endsWithin (int deadlineMs, std::function<void()> work, const std::function<void()>& unblock)
{
    auto running = std::async (std::launch::async, std::move (work));
    const bool ended = running.wait_for (std::chrono::milliseconds (deadlineMs)) == std::future_status::ready;
    if (! ended)
        unblock();
    running.wait();
    return ended;
}
} // namespace velmarin::test
