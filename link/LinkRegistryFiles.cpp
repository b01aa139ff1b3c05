#include "link/LinkRegistryFiles.h"

#include "link/FreshestRegistryLines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Deadline = std::chrono::steady_clock::time_point;

// Every writer of the shared files in this process, whatever instance it belongs to.
std::mutex& writerLock()
{
    static std::mutex lock;
    return lock;
}

// Polls often enough for our own writers, which hold the locks for a moment, to take turns.
constexpr auto lockPollInterval = std::chrono::milliseconds (1);

// The in-process writer lock. Every instance in the process shares it, and each of their changes
// may hold it while it waits for the folder's lock, so it is waited for only until the change's
// deadline (or until giveUp is set), as the folder's lock is: changes never queue one wait after
// another.
class WriterTurn
{
public:
    WriterTurn (Deadline deadline, const std::atomic<bool>& giveUp)
    {
        while (! (held = writerLock().try_lock()))
        {
            if (giveUp.load() || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for (lockPollInterval);
        }
    }

    ~WriterTurn()
    {
        if (held)
            writerLock().unlock();
    }

    WriterTurn (const WriterTurn&) = delete;
    WriterTurn& operator= (const WriterTurn&) = delete;

    bool isHeld() const noexcept { return held; }

private:
    bool held = false;
};

// An advisory lock on the shared folder, so that our writers in other processes wait their turn.
// The files themselves are replaced by rename, so a lock on a file would not outlive its rewrite.
// Any process may hold it for as long as it likes, so it is waited for only until the deadline.
class FolderLock
{
public:
    FolderLock (const juce::File& folder, Deadline deadline, const std::atomic<bool>& giveUp)
        : descriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (descriptor < 0)
            return; // a folder that cannot be opened cannot be locked either: write unguarded

        while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return; // a file system without these locks: write unguarded

            if (giveUp.load() || std::chrono::steady_clock::now() >= deadline)
            {
                heldElsewhere = true;
                return;
            }
            std::this_thread::sleep_for (lockPollInterval);
        }
    }

    ~FolderLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    // Another holder kept it until the deadline: the change must not be made.
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

private:
    int descriptor;
    bool heldElsewhere = false;
};

// A regular file opened for reading, without waiting (a FIFO would wait for a writer); anything
// else is not read at all.
class RegularFile
{
public:
    explicit RegularFile (const juce::File& file)
        : descriptor (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        struct stat status {};
        if (descriptor >= 0 && ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode))
            sizeWhenOpened = status.st_size;
        else
            close();
    }

    ~RegularFile() { close(); }

    RegularFile (const RegularFile&) = delete;
    RegularFile& operator= (const RegularFile&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    // The size checked before anything was read; the file may grow or shrink after.
    std::int64_t getSizeWhenOpened() const noexcept { return sizeWhenOpened; }

    // Appends the next bytes to contents, at most maximum of them; ended is set when the file
    // ended before that. False when reading fails.
    bool read (std::int64_t maximum, juce::MemoryBlock& contents, bool& ended)
    {
        char chunk[16384];
        ended = false;
        if (! isOpen())
            return false;

        for (std::int64_t taken = 0; taken < maximum;)
        {
            const auto result = ::read (descriptor, chunk, (size_t) std::min<std::int64_t> ((std::int64_t) sizeof (chunk), maximum - taken));
            if (result < 0 && errno == EINTR)
                continue;
            if (result < 0)
                return false;
            if (result == 0)
            {
                ended = true;
                break;
            }
            contents.append (chunk, (size_t) result);
            taken += result;
        }
        return true;
    }

private:
    void close()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
    }

    int descriptor;
    std::int64_t sizeWhenOpened = 0;
};

// The lines of bytes as the framework reads text: a UTF-16 or UTF-8 byte-order mark is honoured,
// else UTF-8.
juce::StringArray linesOf (const juce::MemoryBlock& contents)
{
    return LinkRegistryFiles::splitLines (juce::String::createStringFromData (contents.getData(), (int) contents.getSize()));
}

enum class WholeRead
{
    whole,
    tooLarge,
    failed
};

// Reads a file of up to the cap whole. It may have grown since its size was checked, so one byte
// beyond the cap is asked for; what was read stays in contents whatever the outcome.
WholeRead readWhole (RegularFile& source, juce::MemoryBlock& contents, bool& ended)
{
    constexpr auto cap = LinkRegistryFiles::maximumFileSize;
    if (! source.isOpen())
        return WholeRead::failed;
    if (source.getSizeWhenOpened() > cap)
        return WholeRead::tooLarge;
    if (! source.read (cap + 1, contents, ended))
        return WholeRead::failed;
    return ended && (std::int64_t) contents.getSize() <= cap ? WholeRead::whole : WholeRead::tooLarge;
}
} // namespace

LinkRegistryFiles::LinkRegistryFiles (Clock c, int lockWait)
    : clock (c ? std::move (c) : Clock (&LinkRegistryFiles::systemTimeMillis)),
      lockWaitMs (juce::jmax (0, lockWait)),
      applicationDataFolder (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory))
{
}

std::int64_t LinkRegistryFiles::systemTimeMillis()
{
    return juce::Time::currentTimeMillis();
}

juce::File LinkRegistryFiles::getSharedFile (const juce::String& fileName) const
{
    if (shuttingDown.load())
        return {};

    if (applicationDataFolder == juce::File())
        return {};

    const auto folder = applicationDataFolder.getChildFile (makerFolderName).getChildFile (hubFolderName);
    if (! folder.isDirectory())
        folder.createDirectory();

    // Created without following or waiting on anything another process may have put there.
    const auto file = folder.getChildFile (fileName);
    if (! file.exists())
    {
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
        if (descriptor >= 0)
            ::close (descriptor);
    }

    return file;
}

juce::StringArray LinkRegistryFiles::splitLines (const juce::String& text)
{
    juce::StringArray lines;
    if (text.isEmpty())
        return lines;

    auto start = text.getCharPointer();
    auto position = start;

    for (;;)
    {
        const auto character = *position;

        if (character == 0 || character == '\r' || character == '\n')
        {
            lines.add (juce::String (start, position));
            if (character == 0)
                break;

            ++position;
            if (character == '\r' && *position == '\n')
                ++position;
            start = position;
            continue;
        }

        ++position;
    }

    return lines;
}

juce::String LinkRegistryFiles::firstField (const juce::String& line)
{
    const auto end = line.indexOfAnyOf (" \t\r\n");
    return end < 0 ? line : line.substring (0, end);
}

std::int64_t LinkRegistryFiles::refreshTimeOf (const juce::String& line)
{
    const auto time = line.substring (firstField (line).length()).trim();
    return time.isNotEmpty() && time.containsOnly ("0123456789") ? time.getLargeIntValue() : 0;
}

juce::StringArray LinkRegistryFiles::readLines (const juce::File& file)
{
    RegularFile source (file);
    juce::MemoryBlock contents;
    bool ended = false;
    return readWhole (source, contents, ended) == WholeRead::whole ? linesOf (contents) : juce::StringArray {};
}

juce::StringArray LinkRegistryFiles::readRegistryLines (const juce::File& file)
{
    RegularFile source (file);
    juce::MemoryBlock contents;
    bool ended = false;
    const auto read = readWhole (source, contents, ended);

    if (read == WholeRead::whole)
        return linesOf (contents);
    if (read == WholeRead::failed)
        return {};

    // Too large to keep whole (it may have grown since it was checked): scanned in pieces, as far
    // as the scan limit, so neither the time nor the memory this takes depends on its size.
    FreshestRegistryLines freshest (maximumFileSize);
    auto scanned = (std::int64_t) contents.getSize();
    freshest.addBytes (static_cast<const char*> (contents.getData()), contents.getSize());

    while (! ended && scanned < registryScanLimit)
    {
        contents.reset();
        if (! source.read (std::min<std::int64_t> (1 << 16, registryScanLimit - scanned), contents, ended))
            return {};
        scanned += (std::int64_t) contents.getSize();
        freshest.addBytes (static_cast<const char*> (contents.getData()), contents.getSize());
    }

    return freshest.takeLines (ended);
}

bool LinkRegistryFiles::rewrite (const juce::File& file, const juce::StringArray& lines)
{
    // A name of its own for every write (process id and a counter), in the same folder so that
    // the rename replaces the target in one step: a reader sees the old file or the new, never a
    // part of one, and two writers never share a temporary file.
    static std::atomic<std::uint64_t> writeCounter { 0 };
    const auto temporary = file.getSiblingFile (file.getFileName() + "_tmp" + juce::String ((int) ::getpid())
                                                + "_" + juce::String ((juce::int64) ++writeCounter));
    const auto temporaryPath = temporary.getFullPathName().toStdString();

    const int descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;

    const auto text = lines.joinIntoString ("\r\n").toStdString();
    std::size_t written = 0;
    while (written < text.size())
    {
        const auto result = ::write (descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        written += (std::size_t) result;
    }

    const bool closed = ::close (descriptor) == 0;
    if (written != text.size() || ! closed)
    {
        ::unlink (temporaryPath.c_str());
        return false;
    }

    if (::rename (temporaryPath.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        return false;
    }
    return true;
}

template <typename LineChange>
LinkRegistryFiles::Outcome LinkRegistryFiles::update (const juce::String& fileName, LineChange&& change)
{
    // Both locks together are waited for at most lockWaitMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (lockWaitMs);
    const WriterTurn inProcess (deadline, shuttingDown);
    if (! inProcess.isHeld() || shuttingDown.load())
        return Outcome::skipped;

    const auto file = getSharedFile (fileName);
    if (file == juce::File())
        return shuttingDown.load() ? Outcome::skipped : Outcome::absent;

    const FolderLock betweenProcesses (file.getParentDirectory(), deadline, shuttingDown);
    if (betweenProcesses.isHeldElsewhere() || shuttingDown.load())
        return Outcome::skipped;

    auto lines = fileName == registryFileName ? readRegistryLines (file) : readLines (file);
    if (! change (lines))
        return Outcome::unchanged;
    return rewrite (file, lines) ? Outcome::rewritten : Outcome::skipped;
}

LinkRegistryFiles::Change LinkRegistryFiles::changeOf (Outcome outcome) noexcept
{
    switch (outcome)
    {
        case Outcome::rewritten: return Change::made;
        case Outcome::skipped:   return Change::skipped;
        case Outcome::unchanged:
        case Outcome::absent:    break;
    }
    return Change::notNeeded;
}

template <typename Matches>
LinkRegistryFiles::Change LinkRegistryFiles::removeLines (const juce::String& fileName, const std::function<bool()>& stillWanted,
                                                          Matches&& matches)
{
    const auto outcome = update (fileName, [&] (juce::StringArray& lines)
    {
        if (stillWanted && ! stillWanted())
            return false;

        bool removed = false;
        for (int i = lines.size(); --i >= 0;)
        {
            if (matches (lines[i]))
            {
                lines.remove (i);
                removed = true;
            }
        }
        return removed;
    });

    return changeOf (outcome);
}

LinkRegistryFiles::Change LinkRegistryFiles::refreshRegistryEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted)
{
    if (pipeName.isEmpty())
        return Change::notNeeded;

    return changeOf (update (registryFileName, [&] (juce::StringArray& lines)
    {
        if (stillWanted && ! stillWanted())
            return false;

        const auto entry = pipeName + " " + juce::String (clock());

        auto own = 0;
        while (own < lines.size() && firstField (lines[own]) != pipeName)
            ++own;

        if (own < lines.size())
            lines.set (own, entry);
        else
            lines.add (entry);

        // The stalest go first: a live instance's line, refreshed within the last minute, stays
        // unless a whole registry's worth of lines is fresher still.
        FreshestRegistryLines::keepFreshestWithin (lines, maximumFileSize, own);
        return true;
    }));
}

LinkRegistryFiles::Change LinkRegistryFiles::removeRegistryEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted)
{
    // No pipe yet: nothing of ours to remove (an empty name would match other writers' odd lines).
    if (pipeName.isEmpty())
        return Change::notNeeded;

    return removeLines (registryFileName, stillWanted, [&] (const juce::String& line) { return firstField (line) == pipeName; });
}

LinkRegistryFiles::Change LinkRegistryFiles::removeLockEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted)
{
    if (pipeName.isEmpty())
        return Change::notNeeded;

    return removeLines (lockFileName, stillWanted, [&] (const juce::String& line) { return line == pipeName; });
}

LinkRegistryFiles::Claim LinkRegistryFiles::addLockEntry (const juce::String& pipeName)
{
    if (pipeName.isEmpty())
        return Claim::notWritten;

    const auto outcome = update (lockFileName, [&] (juce::StringArray& lines)
    {
        if (lines.contains (pipeName))
            return false;
        lines.add (pipeName);
        return true;
    });

    switch (outcome)
    {
        case Outcome::rewritten: return Claim::claimed;
        case Outcome::unchanged: return Claim::claimedBefore;
        case Outcome::absent:
        case Outcome::skipped:   break;
    }
    return Claim::notWritten;
}

std::vector<LinkRegistryFiles::RegistryEntry> LinkRegistryFiles::readRegistry() const
{
    std::vector<RegistryEntry> entries;
    const auto file = getSharedFile (registryFileName);

    for (const auto& line : readRegistryLines (file))
    {
        RegistryEntry entry;
        entry.pipeName = firstField (line);
        if (entry.pipeName.isEmpty())
            continue;

        entry.refreshedAt = refreshTimeOf (line);
        entries.push_back (entry);
    }

    return entries;
}

juce::StringArray LinkRegistryFiles::readLockEntries() const
{
    return readLines (getSharedFile (lockFileName));
}
