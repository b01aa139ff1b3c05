#include "link/LinkRegistryFiles.h"
#include "tests/link/HostileNeighbour.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace
{
using velmarin::test::endsWithin;
using velmarin::test::HostileNeighbour;

// Far longer than any bounded wait of the registry writers, far shorter than for ever.
constexpr int generousDeadlineMs = 20000;
class RegistryFiles : public ::testing::Test
{
protected:
    velmarin::test::ScopedTemporaryHome home;
    std::int64_t now = 1000;
    LinkRegistryFiles files { [this] { return now; } };

    juce::File folder() const
    {
        return home.folder().getChildFile (".config").getChildFile ("TolvaneSound").getChildFile ("Quorbel");
    }
    juce::File registry() const { return folder().getChildFile (".connections.registry"); }
    juce::File lock() const { return folder().getChildFile (".connections.lock"); }

    static void write (const juce::File& file, const char* text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (text, std::strlen (text)));
    }

    static juce::String read (const juce::File& file) { return file.loadFileAsString(); }

    // Only the two shared files may remain: no temporary file is left behind.
    void expectNoStrayFiles() const
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder(), false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        {
            const auto name = entry.getFile().getFileName();
            EXPECT_TRUE (name == ".connections.registry" || name == ".connections.lock") << name;
        }
    }
};

TEST_F (RegistryFiles, TheSharedFilesLiveInTheHubFolderAndAreCreatedEmpty)
{
    const auto file = files.getSharedFile (".connections.registry");
    EXPECT_EQ (file, registry());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);
}

TEST_F (RegistryFiles, RefreshCreatesOneLineWithoutALineEnd)
{
    now = 1700000000123;
    files.refreshRegistryEntry ("P1");
    EXPECT_EQ (read (registry()), "P1 1700000000123");
    expectNoStrayFiles();
}

TEST_F (RegistryFiles, RefreshReplacesTheFirstMatchingLineOrAppends)
{
    write (registry(), "P1 1\r\nP2 2");
    now = 500;
    files.refreshRegistryEntry ("P2");
    EXPECT_EQ (read (registry()), "P1 1\r\nP2 500");

    now = 600;
    files.refreshRegistryEntry ("P3");
    EXPECT_EQ (read (registry()), "P1 1\r\nP2 500\r\nP3 600");
    expectNoStrayFiles();
}

TEST_F (RegistryFiles, LinesAreSplitAtEveryLineEndAndOtherWritersLinesAreKept)
{
    struct Case
    {
        const char* before;
        const char* pipe;
        const char* after;
    };
    const Case cases[] = {
        // A trailing line end gives an empty line before the appended entry.
        { "P1 1\r\n", "P2", "P1 1\r\n\r\nP2 7" },
        // Lone CR and LF are line ends too; everything is written back with CR LF.
        { "A 1\rB 2\nC 3", "B", "A 1\r\nB 7\r\nC 3" },
        // Only the first of two lines for a pipe is refreshed.
        { "P1 1\r\nP1 2", "P1", "P1 7\r\nP1 2" },
        // A line starting with a space has an empty first field and never matches.
        { " P1 1", "P1", " P1 1\r\nP1 7" },
        // Names are compared exactly, letter case included; a tab ends the first field.
        { "p1 1\r\nP1\t5 extra", "P1", "p1 1\r\nP1 7" },
        // Lines of other writers are carried along unchanged.
        { "other_pipe 5 and more\r\nP1 1", "P1", "other_pipe 5 and more\r\nP1 7" },
    };

    now = 7;
    for (const auto& c : cases)
    {
        write (registry(), c.before);
        files.refreshRegistryEntry (c.pipe);
        EXPECT_EQ (read (registry()), juce::String (c.after)) << c.before;
    }
}

TEST_F (RegistryFiles, RemovingARegistryEntryRemovesEveryLineOfThatPipe)
{
    write (registry(), "P1 1\r\nP2 2\r\nP1 3");
    files.removeRegistryEntry ("P1");
    EXPECT_EQ (read (registry()), "P2 2");

    // Nothing to remove: the file is left exactly as it was (not even its line ends change).
    write (registry(), "P2 2\nP3 3");
    files.removeRegistryEntry ("p2");
    EXPECT_EQ (read (registry()), "P2 2\nP3 3");
}

TEST_F (RegistryFiles, RemovingALockEntryMatchesWholeLinesAndRewritesOnlyWhenOneWent)
{
    write (lock(), "P1\r\nP1\r\nP2");
    files.removeLockEntry ("P1");
    EXPECT_EQ (read (lock()), "P2");

    write (lock(), "P1 extra\nP2");
    files.removeLockEntry ("P1");
    EXPECT_EQ (read (lock()), "P1 extra\nP2");
    expectNoStrayFiles();
}

TEST_F (RegistryFiles, TheCompanionsSideReadsEntriesAndClaimsPipes)
{
    write (registry(), "P1 1\r\n\r\n bad 3\r\nP2 x\r\nP3 42");
    const auto entries = files.readRegistry();
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].pipeName, "P1");
    EXPECT_EQ (entries[0].refreshedAt, 1);
    EXPECT_EQ (entries[1].pipeName, "P2");
    EXPECT_EQ (entries[1].refreshedAt, 0);
    EXPECT_EQ (entries[2].refreshedAt, 42);

    files.addLockEntry ("P1");
    files.addLockEntry ("P2");
    files.addLockEntry ("P1");
    EXPECT_EQ (read (lock()), "P1\r\nP2");
}

TEST_F (RegistryFiles, NothingIsTouchedOnceShuttingDown)
{
    write (registry(), "P1 1");
    write (lock(), "P1");
    files.setShuttingDown();

    EXPECT_EQ (files.getSharedFile (".connections.registry"), juce::File());
    files.refreshRegistryEntry ("P2");
    files.removeRegistryEntry ("P1");
    files.removeLockEntry ("P1");

    EXPECT_EQ (read (registry()), "P1 1");
    EXPECT_EQ (read (lock()), "P1");
}

// Another process holding the folder's lock for as long as it likes: every change gives up after
// a short wait and leaves the files alone, and the next change after the lock is free goes through.
TEST_F (RegistryFiles, AFolderLockHeldElsewhereSkipsChangesInsteadOfWaitingForIt)
{
    write (registry(), "P1 1");
    write (lock(), "P1");
    HostileNeighbour neighbour (HostileNeighbour::Kind::holdsFolderLock, folder(), {});
    ASSERT_TRUE (neighbour.isActive());

    using Change = LinkRegistryFiles::Change;
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "refresh", [&] { files.refreshRegistryEntry ("P2"); } },
        // A skipped removal says so, so that it can be tried again.
        { "registry removal", [&] { EXPECT_EQ (files.removeRegistryEntry ("P1"), Change::skipped); } },
        { "lock removal", [&] { EXPECT_EQ (files.removeLockEntry ("P1"), Change::skipped); } },
        { "claim", [&] { EXPECT_EQ (files.addLockEntry ("P2"), LinkRegistryFiles::Claim::notWritten); } },
    };
    for (const auto& [what, change] : changes)
        EXPECT_TRUE (endsWithin (generousDeadlineMs, change, [&] { neighbour.release(); })) << what << " waits for the lock";

    EXPECT_EQ (read (registry()), "P1 1");
    EXPECT_EQ (read (lock()), "P1");

    neighbour.release();
    now = 9;
    files.refreshRegistryEntry ("P2");
    EXPECT_EQ (read (registry()), "P1 1\r\nP2 9");
    EXPECT_EQ (files.removeLockEntry ("P1"), Change::made);
    EXPECT_EQ (read (lock()), "");
}

// Several writers in one process (two instances in one host, each with changes under way) while
// another process keeps the folder's lock: each change gives up within its own wait, rather than
// queueing behind the others' waits one after another.
TEST_F (RegistryFiles, WritersInOneProcessDoNotQueueBehindEachOthersWaitForTheFolderLock)
{
    write (lock(), "P1");
    HostileNeighbour neighbour (HostileNeighbour::Kind::holdsFolderLock, folder(), {});
    ASSERT_TRUE (neighbour.isActive());

    // One wait is a fifth of the deadline; queued one after another the writers' waits add up to
    // far more than the whole deadline.
    constexpr int lockWaitMs = 1000;
    constexpr int writersPerInstance = 8;
    LinkRegistryFiles first ({}, lockWaitMs), second ({}, lockWaitMs);

    std::atomic<int> skipped { 0 };
    const auto allGiveUp = endsWithin (5 * lockWaitMs, [&]
    {
        std::vector<std::thread> writers;
        for (auto* instance : { &first, &second })
            for (int i = 0; i < writersPerInstance; ++i)
                writers.emplace_back ([&, instance]
                {
                    if (instance->removeLockEntry ("P1") == LinkRegistryFiles::Change::skipped)
                        ++skipped;
                });
        for (auto& writer : writers)
            writer.join();
    }, [&] { neighbour.release(); });

    EXPECT_TRUE (allGiveUp) << "the writers wait for each other's waits";
    EXPECT_EQ (skipped.load(), 2 * writersPerInstance) << "a change went through another process's lock";
    EXPECT_EQ (read (lock()), "P1");
}

// Whether a removal was made, was not needed or was not wanted any more; only a made one rewrites.
TEST_F (RegistryFiles, RemovalsReportWhatTheyDid)
{
    using Change = LinkRegistryFiles::Change;
    struct Case
    {
        const char* what;
        bool lockFile;        // else the registry
        const char* before;   // nullptr: the file does not exist
        bool stillWanted;
        Change expected;
        const char* after;
    };
    const Case cases[] = {
        { "registry line there", false, "P1 1\r\nP2 2", true, Change::made, "P2 2" },
        { "registry line gone", false, "P2 2\nP3 3", true, Change::notNeeded, "P2 2\nP3 3" },
        { "registry removal no longer wanted", false, "P1 1\r\nP2 2", false, Change::notNeeded, "P1 1\r\nP2 2" },
        { "claim there", true, "P2\r\nP1", true, Change::made, "P2" },
        { "claim gone", true, "P2\nP3", true, Change::notNeeded, "P2\nP3" },
        { "claim removal no longer wanted", true, "P1\r\nP2", false, Change::notNeeded, "P1\r\nP2" },
        // The shared files are created empty when missing.
        { "no lock file", true, nullptr, true, Change::notNeeded, "" },
    };

    for (const auto& c : cases)
    {
        const auto file = c.lockFile ? lock() : registry();
        file.deleteFile();
        if (c.before != nullptr)
            write (file, c.before);

        const auto stillWanted = [&] { return c.stillWanted; };
        const auto change = c.lockFile ? files.removeLockEntry ("P1", stillWanted) : files.removeRegistryEntry ("P1", stillWanted);

        EXPECT_EQ (change, c.expected) << c.what;
        EXPECT_EQ (read (file), juce::String (c.after)) << c.what;
    }
    expectNoStrayFiles();
}

// A FIFO planted where a shared file belongs is never opened for reading (that would wait for a
// writer for ever): it reads as an empty file, so a refresh replaces it with a regular file
// holding the line, and a removal finds nothing to remove.
TEST_F (RegistryFiles, OnlyRegularFilesAreReadAndAFifoReadsAsEmpty)
{
    now = 1000;
    for (const auto* fileName : { ".connections.registry", ".connections.lock" })
    {
        registry().deleteFile();
        lock().deleteFile();
        HostileNeighbour neighbour (HostileNeighbour::Kind::fifoAtFile, folder(), fileName);
        ASSERT_TRUE (neighbour.isActive());
        const auto unblock = [&] { neighbour.release(); };

        EXPECT_TRUE (endsWithin (generousDeadlineMs, [&]
        {
            EXPECT_TRUE (files.readRegistry().empty());
            EXPECT_TRUE (files.readLockEntries().isEmpty());
            files.removeRegistryEntry ("P1");
            files.removeLockEntry ("P1");
        }, unblock)) << fileName;

        EXPECT_TRUE (endsWithin (generousDeadlineMs, [&] { files.refreshRegistryEntry ("P1"); }, unblock)) << fileName;
        EXPECT_TRUE (registry().existsAsFile());
        EXPECT_EQ (read (registry()), "P1 1000") << fileName;
    }
}

// A lock file larger than the cap is not read at all: it counts as empty. A registry exactly at the
// cap is read as usual.
TEST_F (RegistryFiles, ALockFileBeyondTheSizeCapReadsAsEmptyAndARegistryAtTheCapIsReadWhole)
{
    std::string text;
    for (int i = 0; (std::int64_t) text.size() <= LinkRegistryFiles::maximumFileSize; ++i)
        text += "tolvanesound_velmarin_" + std::to_string (i) + "_2_1700000000000\r\n";
    write (lock(), text.c_str());
    EXPECT_TRUE (files.readLockEntries().isEmpty());

    const auto atCap = "P1 1" + std::string ((size_t) LinkRegistryFiles::maximumFileSize - 4, ' ');
    write (registry(), atCap.c_str());
    ASSERT_EQ (registry().getSize(), (juce::int64) LinkRegistryFiles::maximumFileSize);
    const auto entries = files.readRegistry();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].pipeName, "P1");
}

// Every pipe ever made leaves a registry line, so a registry can come to the cap, or beyond it. It
// still lists its live instances; a refresh keeps every line refreshed lately and keeps the file
// within the cap by dropping the stalest lines, and no more of them than it must; a removal keeps
// the live lines.
class CrowdedRegistry : public RegistryFiles
{
protected:
    struct Line
    {
        std::string name;
        std::int64_t refreshedAt;
    };

    static constexpr std::int64_t current = 1'700'000'000'000;
    const std::vector<std::string> liveNames { "live_first", "live_middle", "live_last" };
    // Longer than any line of makeLines: a registry within a line of the cap must lose a line to
    // take it.
    static constexpr const char* ownPipe = "tolvanesound_velmarin_16777215_2_1699999990000";

    static std::int64_t sizeWithLineEnd (const Line& line)
    {
        return (std::int64_t) (line.name.size() + 1 + std::to_string (line.refreshedAt).size() + 2);
    }

    // As many lines of pipes gone a day or more ago as fit with the others in size (written with
    // CR LF), their times in scrambled order, and three live instances' lines (the first refreshed
    // almost two minutes ago) at the start, among them and at the end.
    std::vector<Line> makeLines (std::int64_t size) const
    {
        std::vector<Line> lines { { "live_first", current - 119000 } };
        const Line middle { "live_middle", current - 1000 }, last { "live_last", current - 30000 };
        auto total = sizeWithLineEnd (lines.front()) + sizeWithLineEnd (middle) + sizeWithLineEnd (last) - 2;

        for (int i = 0;; ++i)
        {
            if (i == 2000)
                lines.push_back (middle);
            const Line stale { "tolvanesound_velmarin_" + std::to_string (i) + "_2_1600000000000",
                               current - 86'400'000 - (std::int64_t) ((i * 7919) % 100003) * 1000 };
            if (total + sizeWithLineEnd (stale) > size)
                break;
            lines.push_back (stale);
            total += sizeWithLineEnd (stale);
        }

        lines.push_back (last);
        return lines;
    }

    // Line ends of all three kinds, after a UTF-8 byte-order mark.
    void writeLines (const std::vector<Line>& lines)
    {
        const char* lineEnds[] = { "\r\n", "\n", "\r" };
        std::string text = "\xEF\xBB\xBF";
        for (size_t i = 0; i < lines.size(); ++i)
            text += (i > 0 ? lineEnds[i % 3] : "") + lines[i].name + " " + std::to_string (lines[i].refreshedAt);
        write (registry(), text.c_str());
    }

    static std::string join (const std::vector<Line>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += (text.empty() ? "" : "\r\n") + line.name + " " + std::to_string (line.refreshedAt);
        return text;
    }

    // The lines in their order, less the stalest, one at a time, until they fit within the cap.
    static std::vector<Line> withoutStalestBeyondTheCap (const std::vector<Line>& lines)
    {
        auto byAge = lines;
        std::sort (byAge.begin(), byAge.end(), [] (const Line& a, const Line& b) { return a.refreshedAt < b.refreshedAt; });

        auto size = (std::int64_t) join (lines).size();
        std::set<std::string> dropped;
        for (size_t i = 0; size > LinkRegistryFiles::maximumFileSize; ++i)
        {
            dropped.insert (byAge[i].name);
            size -= (std::int64_t) (byAge[i].name.size() + 1 + std::to_string (byAge[i].refreshedAt).size() + 2);
        }

        std::vector<Line> kept;
        for (const auto& line : lines)
            if (dropped.count (line.name) == 0)
                kept.push_back (line);
        return kept;
    }

    static std::vector<std::string> linesOf (const juce::String& text)
    {
        std::vector<std::string> lines;
        for (const auto& line : juce::StringArray::fromTokens (text, "\r\n", {}))
            lines.push_back (line.toStdString());
        return lines;
    }

    std::vector<std::string> namesRead() const
    {
        std::vector<std::string> names;
        for (const auto& entry : files.readRegistry())
            names.push_back (entry.pipeName.toStdString());
        return names;
    }

    static bool containsName (const std::vector<std::string>& names, const std::string& name)
    {
        return std::find (names.begin(), names.end(), name) != names.end();
    }
};

TEST_F (CrowdedRegistry, ListsItsLiveInstancesAndARefreshKeepsThemAndDropsTheStalestLines)
{
    now = current;
    // Within a line of the cap, and half as large again.
    for (const auto size : { LinkRegistryFiles::maximumFileSize, LinkRegistryFiles::maximumFileSize * 3 / 2 })
    {
        SCOPED_TRACE (size);
        auto lines = makeLines (size);
        ASSERT_NO_FATAL_FAILURE (writeLines (lines));

        const auto listed = namesRead();
        for (const auto& name : liveNames)
            EXPECT_TRUE (containsName (listed, name)) << name << " is not listed";

        files.refreshRegistryEntry (ownPipe);

        const auto written = read (registry());
        EXPECT_LE (registry().getSize(), LinkRegistryFiles::maximumFileSize);
        const auto writtenLines = linesOf (written);
        for (const auto& line : lines)
            if (containsName (liveNames, line.name))
                EXPECT_TRUE (containsName (writtenLines, line.name + " " + std::to_string (line.refreshedAt))) << line.name << " was dropped";

        lines.push_back ({ ownPipe, current });
        const auto expected = withoutStalestBeyondTheCap (lines);
        ASSERT_LT (expected.size(), lines.size());
        EXPECT_TRUE (written.toStdString() == join (expected)) << "not the lines less the stalest";
        expectNoStrayFiles();
    }
}

TEST_F (CrowdedRegistry, ARemovalOfARegistryBeyondTheCapKeepsTheLiveLines)
{
    now = current;
    const auto lines = makeLines (LinkRegistryFiles::maximumFileSize * 3 / 2);
    ASSERT_NO_FATAL_FAILURE (writeLines (lines));

    files.removeRegistryEntry ("live_middle");

    auto expected = withoutStalestBeyondTheCap (lines);
    expected.erase (std::find_if (expected.begin(), expected.end(), [] (const Line& line) { return line.name == "live_middle"; }));
    EXPECT_TRUE (read (registry()).toStdString() == join (expected));
    const auto listed = namesRead();
    EXPECT_TRUE (containsName (listed, "live_first"));
    EXPECT_TRUE (containsName (listed, "live_last"));
    EXPECT_FALSE (containsName (listed, "live_middle"));
}

// A registry of 10 GiB (sparse: it takes no room on the disk) costs a bounded scan of its start:
// the lines found there are listed and kept, and the refresh leaves a file within the cap.
TEST_F (CrowdedRegistry, AHugeFileIsScannedOnlyAtItsStart)
{
    now = current;
    write (registry(), "live_first 1699999999000\r\nlive_middle 1699999998000\r\n");
    ASSERT_EQ (::truncate (registry().getFullPathName().toRawUTF8(), (off_t) 10 << 30), 0);

    EXPECT_TRUE (endsWithin (generousDeadlineMs, [&]
    {
        EXPECT_EQ (namesRead(), (std::vector<std::string> { "live_first", "live_middle" }));
        files.refreshRegistryEntry ("own");
    }, [] {}));

    EXPECT_EQ (read (registry()), "live_first 1699999999000\r\nlive_middle 1699999998000\r\nown 1700000000000");
}

// Writers in several threads of this process and in two other processes, each refreshing and
// removing its own lines and claims; every change must survive and no reader may ever see a
// partly written file.
TEST_F (RegistryFiles, ConcurrentWritersInSeveralProcessesLoseNothing)
{
    constexpr int pipesPerWriter = 12;
    const juce::File writer (VELMARIN_REGISTRY_WRITER_PATH);
    ASSERT_TRUE (writer.existsAsFile());

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto* prefix : { "childA", "childB" })
    {
        auto child = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (child->start (juce::StringArray { writer.getFullPathName(), prefix, juce::String (pipesPerWriter) }));
        children.push_back (std::move (child));
    }

    std::atomic<bool> writing { true };
    std::atomic<int> tornReads { 0 };
    std::thread reader ([&]
    {
        while (writing)
            for (const auto& line : LinkRegistryFiles::readLines (registry()))
                if (line.isNotEmpty() && ! line.matchesWildcard ("* *", false))
                    ++tornReads;
    });

    std::vector<std::thread> threads;
    for (const auto* prefix : { "threadA", "threadB" })
    {
        threads.emplace_back ([prefix]
        {
            LinkRegistryFiles own;
            for (int round = 0; round < 2; ++round)
                for (int i = 0; i < pipesPerWriter; ++i)
                {
                    own.refreshRegistryEntry (juce::String (prefix) + "_" + juce::String (i));
                    own.addLockEntry (juce::String (prefix) + "_" + juce::String (i));
                }
            for (int i = 1; i < pipesPerWriter; i += 2)
            {
                own.removeRegistryEntry (juce::String (prefix) + "_" + juce::String (i));
                own.removeLockEntry (juce::String (prefix) + "_" + juce::String (i));
            }
        });
    }

    for (auto& thread : threads)
        thread.join();
    for (auto& child : children)
    {
        ASSERT_TRUE (child->waitForProcessToFinish (120000));
        EXPECT_EQ (child->getExitCode(), 0u);
    }
    writing = false;
    reader.join();

    std::set<juce::String> expected;
    for (const auto* prefix : { "childA", "childB", "threadA", "threadB" })
        for (int i = 0; i < pipesPerWriter; i += 2)
            expected.insert (juce::String (prefix) + "_" + juce::String (i));

    std::set<juce::String> registered, claimed;
    for (const auto& entry : files.readRegistry())
        EXPECT_TRUE (registered.insert (entry.pipeName).second) << "twice: " << entry.pipeName;
    for (const auto& line : files.readLockEntries())
        EXPECT_TRUE (claimed.insert (line).second) << "twice: " << line;

    EXPECT_EQ (registered, expected);
    EXPECT_EQ (claimed, expected);
    EXPECT_EQ (tornReads.load(), 0);
    expectNoStrayFiles();
}
} // namespace
