#include "link/LinkRegistryFiles.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Every writer of the shared files in this process, whatever instance it belongs to.
std::mutex& writerLock()
{
    static std::mutex lock;
    return lock;
}

// An advisory lock on the shared folder, so that our writers in other processes wait their turn.
// The files themselves are replaced by rename, so a lock on a file would not outlive its rewrite.
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : descriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (descriptor >= 0)
            while (::flock (descriptor, LOCK_EX) != 0 && errno == EINTR) {}
    }

    ~FolderLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
    int descriptor;
};
} // namespace

LinkRegistryFiles::LinkRegistryFiles (Clock c)
    : clock (c ? std::move (c) : Clock (&LinkRegistryFiles::systemTimeMillis)),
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

    const auto file = folder.getChildFile (fileName);
    if (! file.exists())
        file.create();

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

juce::StringArray LinkRegistryFiles::readLines (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return splitLines (file.loadFileAsString());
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

template <typename Change>
void LinkRegistryFiles::update (const juce::String& fileName, bool mustExist, Change&& change)
{
    const std::lock_guard<std::mutex> inProcess (writerLock());

    const auto file = getSharedFile (fileName);
    if (file == juce::File() || (mustExist && ! file.existsAsFile()))
        return;

    const FolderLock betweenProcesses (file.getParentDirectory());
    auto lines = readLines (file);
    if (change (lines))
        rewrite (file, lines);
}

void LinkRegistryFiles::refreshRegistryEntry (const juce::String& pipeName)
{
    refreshRegistryEntry (pipeName, [] { return true; });
}

void LinkRegistryFiles::refreshRegistryEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted)
{
    if (pipeName.isEmpty())
        return;

    update (registryFileName, false, [&] (juce::StringArray& lines)
    {
        if (! stillWanted())
            return false;

        const auto entry = pipeName + " " + juce::String (clock());

        for (auto& line : lines)
        {
            if (firstField (line) == pipeName)
            {
                line = entry;
                return true;
            }
        }

        lines.add (entry);
        return true;
    });
}

void LinkRegistryFiles::removeRegistryEntry (const juce::String& pipeName)
{
    update (registryFileName, false, [&] (juce::StringArray& lines)
    {
        bool removed = false;
        for (int i = lines.size(); --i >= 0;)
        {
            if (firstField (lines[i]) == pipeName)
            {
                lines.remove (i);
                removed = true;
            }
        }
        return removed;
    });
}

void LinkRegistryFiles::removeLockEntry (const juce::String& pipeName)
{
    update (lockFileName, true, [&] (juce::StringArray& lines)
    {
        bool removed = false;
        for (int i = lines.size(); --i >= 0;)
        {
            if (lines[i] == pipeName)
            {
                lines.remove (i);
                removed = true;
            }
        }
        return removed;
    });
}

void LinkRegistryFiles::addLockEntry (const juce::String& pipeName)
{
    if (pipeName.isEmpty())
        return;

    update (lockFileName, false, [&] (juce::StringArray& lines)
    {
        if (lines.contains (pipeName))
            return false;
        lines.add (pipeName);
        return true;
    });
}

std::vector<LinkRegistryFiles::RegistryEntry> LinkRegistryFiles::readRegistry() const
{
    std::vector<RegistryEntry> entries;
    const auto file = getSharedFile (registryFileName);

    for (const auto& line : readLines (file))
    {
        const auto name = firstField (line);
        if (name.isEmpty())
            continue;

        RegistryEntry entry;
        entry.pipeName = name;
        const auto time = line.substring (name.length()).trim();
        if (time.isNotEmpty() && time.containsOnly ("0123456789"))
            entry.refreshedAt = time.getLargeIntValue();
        entries.push_back (entry);
    }

    return entries;
}

juce::StringArray LinkRegistryFiles::readLockEntries() const
{
    return readLines (getSharedFile (lockFileName));
}
