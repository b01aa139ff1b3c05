#pragma once

#include "link/LinkTimings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The registry file (one line per instance: its pipe name, a space, the time of its last refresh
// in milliseconds since 1970) and the lock file (one claimed pipe name per line) that the
// companion and every instance share, in "TolvaneSound/Quorbel" of the per-user application-data
// folder. Lines end with CR LF except the file's last. Rewrites go through a unique temporary file
// that replaces the target in one rename, with writers serialised within the process and, through
// an advisory lock on the folder, between our processes.
// Other processes control these files, so nothing here waits on them without limit: a change
// waits a short while for the two writer locks together and is skipped when they are not free in
// time (another process keeps the folder's lock, or this process's other writers are waiting for
// it), and only regular files are read, within bounds (a FIFO or anything else counts as an empty
// file).
// Every pipe ever made leaves a registry line that goes stale, so the registry is kept under a
// size: a refresh that would take it beyond drops the stalest lines first, and a larger registry
// (an older writer's, or anyone's) is read in part, for its freshest lines.
class LinkRegistryFiles
{
public:
    using Clock = std::function<std::int64_t()>;

    static constexpr const char* makerFolderName = "TolvaneSound";
    static constexpr const char* hubFolderName = "Quorbel";
    static constexpr const char* registryFileName = ".connections.registry";
    static constexpr const char* lockFileName = ".connections.lock";
    // The most a shared file holds. A larger lock file is not read; a larger registry is read for
    // its freshest lines within this size, found in its first registryScanLimit bytes.
    static constexpr std::int64_t maximumFileSize = 1 << 20;
    static constexpr std::int64_t registryScanLimit = 4 * maximumFileSize;

    // clock gives milliseconds since 1970 (the default is the system's time); lockWaitMs is the
    // longest a change waits for the writer locks, which other processes may hold.
    explicit LinkRegistryFiles (Clock clock = {}, int lockWaitMs = LinkTimings {}.sharedFolderLockWaitMs);

    // Once set, no operation touches a file, getSharedFile returns an empty path and a change
    // waiting for the locks gives up.
    void setShuttingDown() noexcept { shuttingDown = true; }

    // The file in the shared folder, created empty (with its folders) when missing.
    juce::File getSharedFile (const juce::String& fileName) const;

    // What a change did. A skipped change left the file as it was and may be tried again.
    enum class Change
    {
        made,
        notNeeded, // nothing to change, or stillWanted said no
        skipped    // the writer locks were not free in time, the rewrite failed, or shutting down
    };

    // Each change is made only when stillWanted (when given, asked while the writers are held off)
    // says it is still wanted: a refresh that races a removal of the same line never brings it
    // back, and a removal that is no longer wanted never goes through.
    // Replaces the first line for pipeName with pipeName and the current time, or appends one;
    // then, when the registry would be larger than maximumFileSize, drops its stalest lines.
    Change refreshRegistryEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted = {});
    // Removes every registry line whose first field is pipeName; rewrites only when one went.
    Change removeRegistryEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted = {});
    // Removes every lock line equal to pipeName; rewrites only when one went.
    Change removeLockEntry (const juce::String& pipeName, const std::function<bool()>& stillWanted = {});

    enum class Claim
    {
        claimed,        // the name was added
        claimedBefore,  // the name was there already (another companion's claim, or our own)
        notWritten      // the lock file could not be read and written in time
    };
    // Appends pipeName to the lock file unless it is already there (the companion's claim); the
    // test and the change are made under the writers' locks, so of two claims one comes first.
    Claim addLockEntry (const juce::String& pipeName);

    struct RegistryEntry
    {
        juce::String pipeName;
        std::int64_t refreshedAt = 0; // 0 when the line's time does not parse
    };
    // The registry's entries in file order (lines with an empty first field left out).
    std::vector<RegistryEntry> readRegistry() const;
    // The lock file's lines.
    juce::StringArray readLockEntries() const;

    // Helpers of the line format, public for tests and the companion.
    // Splits at LF, CR LF or a lone CR; a trailing line end gives one more empty line; empty text
    // gives no lines.
    static juce::StringArray splitLines (const juce::String& text);
    // The text up to the first space, tab, CR or LF.
    static juce::String firstField (const juce::String& line);
    // The time a registry line was refreshed at; 0 when it has none that parses.
    static std::int64_t refreshTimeOf (const juce::String& line);
    // The lines of a file (a missing file, a folder, anything but a regular file and a file
    // larger than maximumFileSize have none).
    static juce::StringArray readLines (const juce::File& file);
    // The lines of a registry file: as readLines, except that of a regular file larger than
    // maximumFileSize, the freshest lines of its first registryScanLimit bytes that fit within
    // that size, in file order.
    static juce::StringArray readRegistryLines (const juce::File& file);
    // Writes the lines joined with CR LF to a unique temporary file and renames it onto file.
    static bool rewrite (const juce::File& file, const juce::StringArray& lines);

    static std::int64_t systemTimeMillis();

private:
    enum class Outcome
    {
        unchanged,
        rewritten,
        absent, // no data folder to hold the shared files
        skipped // the locks were not free in time, the rewrite failed, or shutting down
    };

    // Runs change on the file's lines under the in-process and cross-process writer locks, and
    // rewrites the file when change says so.
    template <typename LineChange>
    Outcome update (const juce::String& fileName, LineChange&& change);
    static Change changeOf (Outcome outcome) noexcept;
    // Removes every line for which matches holds, when stillWanted allows.
    template <typename Matches>
    Change removeLines (const juce::String& fileName, const std::function<bool()>& stillWanted, Matches&& matches);

    Clock clock;
    const int lockWaitMs;
    // Found once, on the constructing thread: the link's pool threads must not read the
    // environment while another thread may change it.
    const juce::File applicationDataFolder;
    std::atomic<bool> shuttingDown { false };
};
