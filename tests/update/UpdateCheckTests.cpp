/*
 * Tests the update check and the installer download against a loopback HTTP server script that
 * runs as a child process for the whole suite and serves files from a temporary folder. Paths such
 * as /answer/, /filed/, /files/, /redirect/, /status/, /drop/ and /stall/ pick what the server
 * sends, and base64Url packs a JSON answer into a path. Each UpdateTest gets a fresh work folder
 * with a downloads subfolder and builds an UpdateState on a server address. It runs
 * checkForUpdate, downloadUpdate or the pool-posting calls, then checks updateAvailable,
 * installerAddresses, downloadStatus and the folder contents. waitForPool synchronises with jobs
 * posted to the state's pool.
 */
#include "processor/PellitonV1AudioProcessor.h"
#include "processor/UpdateCheck.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace
{
//==============================================================================
// The loopback HTTP server script, run as a child process for the whole suite.
class LoopbackServer
{
public:
    // Starts the script with the served folder and "600" and waits for its first stdout line, from
    // which the port is read; if the process cannot start or the line has no port, port stays 0
    // and isRunning reports false.
    explicit LoopbackServer (const juce::File& filesFolder)
    {
        if (! process.start (juce::StringArray { VELMARIN_PYTHON, VELMARIN_LOOPBACK_SERVER,
                                                 filesFolder.getFullPathName(), "600" },
                             juce::ChildProcess::wantStdOut))
            return;

        juce::String line;
        char c = 0;

        // Reads one byte at a time so reading stops at the first newline; it also stops if the
        // process closes its output.
        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);

        // Everything after "PORT " is parsed as an integer; a line without it gives 0.
        port = line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
    }

    ~LoopbackServer()
    {
        // Kills the script, then waits up to five seconds for it to exit.
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    // Any port above zero counts as started.
    bool isRunning() const noexcept { return port > 0; }
    juce::String base() const { return "http://127.0.0.1:" + juce::String (port); }

private:
    juce::ChildProcess process;
    int port = 0;
};

juce::String base64Url (const juce::String& text)
{
    // Standard Base64 turned into the URL-safe alphabet without padding, so "ab" encodes as "YWI="
    // and comes out as "YWI".
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8())
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .removeCharacters ("=");
}

// A loopback port with nobody listening.
int closedPort()
{
    juce::StreamingSocket socket;
    // Port 0 lets the system choose a free port; closing right after leaves that port with no
    // listener.
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}

juce::MemoryBlock randomBytes (int size, juce::int64 seed)
{
    // Seeded, so every run produces the same bytes for the same size and seed.
    juce::MemoryBlock block ((size_t) size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    // On a missing or unreadable file the block stays empty, so a byte comparison against the
    // installer fails.
    file.loadFileAsData (block);
    return block;
}

// Everything in a folder, hidden files included.
juce::Array<juce::File> folderContents (const juce::File& folder)
{
    // Non-recursive, so only direct children of the folder are counted.
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
}

// A new folder under the temporary folder, unique across the test processes ctest runs at once.
juce::File makeTemporaryFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();

    // mkdtemp replaces the six X characters in the buffer itself and creates the folder; on
    // failure an empty File is returned, which callers catch through isDirectory checks.
    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (pattern);
}

// Waits until every job posted to the pool before this call has run.
void waitForPool (UpdateState& state)
{
    // Shared so the event outlives this function if the wait times out and the job runs later;
    // with the pool's single thread running jobs in order, this job can only signal after all
    // earlier ones.
    auto done = std::make_shared<juce::WaitableEvent>();
    state.pool.addJob ([done] { done->signal(); });
    ASSERT_TRUE (done->wait (60000)) << "the update pool did not become idle";
}

//==============================================================================
class UpdateTest : public ::testing::Test
{
protected:
    // The server starts with the first test of the suite. Starting it here rather than in
    // SetUpTestSuite makes a server that cannot start fail the test instead of skipping it.
    static void startServerOnce()
    {
        // Once a server object exists it is never replaced, even if it failed to start, so every
        // later test fails at the isRunning check instead of retrying.
        if (server() != nullptr)
            return;

        servedFolder() = makeTemporaryFolder ("velmarin-update-served");
        ASSERT_TRUE (servedFolder().isDirectory());

        // The same bytes under two names: a plain one, and one with spaces for the
        // percent-decoding test.
        for (const auto* name : { "installer.bin", "Setup Installer 1.6.exe" })
            ASSERT_TRUE (servedFolder().getChildFile (name).replaceWithData (installerBytes().getData(), installerBytes().getSize()));

        server() = std::make_unique<LoopbackServer> (servedFolder());
    }

    static void TearDownTestSuite()
    {
        // Destroying the server kills the script before its folder is removed.
        server().reset();
        if (servedFolder().isDirectory())
            servedFolder().deleteRecursively();
    }

    void SetUp() override
    {
        // Folders are per test, while the server and its folder are shared by every test in the
        // suite.
        startServerOnce();
        ASSERT_NE (server(), nullptr);
        ASSERT_TRUE (server()->isRunning()) << "the loopback server did not start";
        // Later tests expect the downloads folder to be the work folder's only child.
        workFolder = makeTemporaryFolder ("velmarin-update-test");
        ASSERT_TRUE (workFolder.isDirectory());
        downloadFolder = workFolder.getChildFile ("downloads");
        ASSERT_TRUE (downloadFolder.createDirectory());
    }

    void TearDown() override
    {
        if (workFolder.isDirectory())
            workFolder.deleteRecursively();
    }

    static std::unique_ptr<LoopbackServer>& server()
    {
        // Function-local statics give one server and one served folder for the whole suite,
        // reachable from static and test code alike.
        static std::unique_ptr<LoopbackServer> instance;
        return instance;
    }

    static juce::File& servedFolder()
    {
        static juce::File folder;
        return folder;
    }

    // Odd-sized and larger than one copy buffer, so partial buffers are exercised.
    static const juce::MemoryBlock& installerBytes()
    {
        static const auto bytes = randomBytes (300001, 0x5eed);
        return bytes;
    }

    // The answer is carried in the path itself, so a case needs no file on disk.
    static juce::String baseAnswering (const juce::String& json) { return server()->base() + "/answer/" + base64Url (json); }
    // Builds an address on the running server from a path such as "/files/installer.bin".
    static juce::URL served (const juce::String& path) { return juce::URL (server()->base() + path); }

    juce::File workFolder, downloadFolder;
};

//==============================================================================
TEST (VersionNumber, ReadsLikeThreeDecimalFields)
{
    // The table expects fields to be read as leading decimal integers: a field that does not start
    // with a digit leaves it and later fields at 0, so "1.x.7" gives 1.0.0 and "v2.0.0" gives
    // 0.0.0. A suffix after the digits is ignored, a leading space or minus sign is accepted, and
    // an oversized major clamps to INT_MAX.
    struct Case { const char* text; int major, minor, patch; };
    const Case cases[] = {
        { "1.5.3", 1, 5, 3 },
        { "1.10.0", 1, 10, 0 },
        { "2", 2, 0, 0 },
        { "2.1", 2, 1, 0 },
        { "v2.0.0", 0, 0, 0 },
        { "1.x.7", 1, 0, 0 },
        { " 3.2.1", 3, 2, 1 },
        { "1.5.3-beta", 1, 5, 3 },
        { "-1.2.3", -1, 2, 3 },
        { "99999999999999.1.2", INT_MAX, 1, 2 },
        { "", 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto v = VersionNumber::parse (c.text);
        EXPECT_EQ (v.major, c.major) << c.text;
        EXPECT_EQ (v.minor, c.minor) << c.text;
        EXPECT_EQ (v.patch, c.patch) << c.text;
    }
}

TEST (VersionNumber, ComparesMajorThenMinorThenPatchAsIntegers)
{
    // 1.10.0 beats 1.5.3 because 10 is greater than 5 as an integer, although "10" sorts before
    // "5" as text.
    const auto local = VersionNumber::parse ("1.5.3");
    EXPECT_TRUE (VersionNumber::parse ("1.10.0").isNewerThan (local));
    EXPECT_TRUE (VersionNumber::parse ("1.5.4").isNewerThan (local));
    EXPECT_TRUE (VersionNumber::parse ("2.0.0").isNewerThan (VersionNumber::parse ("1.99.99")));
    EXPECT_FALSE (VersionNumber::parse ("1.5.3").isNewerThan (local));
    EXPECT_FALSE (VersionNumber::parse ("1.4.99").isNewerThan (local));
    EXPECT_FALSE (VersionNumber::parse ("0.99.99").isNewerThan (local));
}

//==============================================================================
struct AnswerCase
{
    // Used by PrintTo and as the generated test-name suffix.
    const char* name;
    // JSON text the server returns for the check.
    const char* body;
    // Whether the check should find an update.
    bool newer;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo (const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CheckAnswerTest : public UpdateTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P (CheckAnswerTest, SetsUpdateAvailableOnlyForANewerVersion)
{
    const auto& c = GetParam();
    // The server echoes c.body for this state's check.
    UpdateState state (baseAnswering (c.body));

    checkForUpdate (state);

    EXPECT_EQ (state.updateAvailable.load(), c.newer);
    const auto addresses = installerAddresses (state);

    // The cases treat 1.5.3 as the installed version: "Same" at 1.5.3 is not newer, while
    // "NewerPatch" at 1.5.4 is.
    if (c.newer)
    {
        EXPECT_EQ (addresses.macos.toString (true), "https://example.invalid/mac/Velmarin.pkg");
        // The %20 stays escaped in the stored address.
        EXPECT_EQ (addresses.windows.toString (true), "https://example.invalid/win/Velmarin%20Setup.exe");
    }
    else
    {
        // No update means no addresses, even when the answer carried them.
        EXPECT_TRUE (addresses.macos.isEmpty());
        EXPECT_TRUE (addresses.windows.isEmpty());
    }

    // A check alone never starts a download.
    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadIdle);
}

// Appended by string-literal concatenation to each JSON answer, so every case carries both
// addresses.
#define VELMARIN_URLS "\"macos_url\": \"https://example.invalid/mac/Velmarin.pkg\", " \
                      "\"windows_url\": \"https://example.invalid/win/Velmarin%20Setup.exe\""

// A number instead of a string, a letter prefix, a missing version, HTML, cut-off JSON, an array
// and an empty body all count as no update.
INSTANTIATE_TEST_SUITE_P (
    Answers, CheckAnswerTest,
    ::testing::Values (
        AnswerCase { "Same", "{\"version\": \"1.5.3\", " VELMARIN_URLS "}", false },
        AnswerCase { "OlderPatch", "{\"version\": \"1.5.2\", " VELMARIN_URLS "}", false },
        AnswerCase { "OlderMajor", "{\"version\": \"0.9.9\", " VELMARIN_URLS "}", false },
        AnswerCase { "NewerPatch", "{\"version\": \"1.5.4\", " VELMARIN_URLS "}", true },
        AnswerCase { "NewerMinor", "{\"version\": \"1.6.0\", " VELMARIN_URLS "}", true },
        AnswerCase { "MajorOnly", "{\"version\": \"2\", " VELMARIN_URLS "}", true },
        AnswerCase { "TwoDigitMinor", "{\"version\": \"1.10.0\", " VELMARIN_URLS "}", true },
        AnswerCase { "NumberNotString", "{\"version\": 2, " VELMARIN_URLS "}", false },
        AnswerCase { "LetterPrefix", "{\"version\": \"v2.0.0\", " VELMARIN_URLS "}", false },
        AnswerCase { "MissingVersion", "{" VELMARIN_URLS "}", false },
        AnswerCase { "NotJson", "<html><body>Maintenance</body></html>", false },
        AnswerCase { "CutJson", "{\"version\": \"2.0.0\", \"windows_url\": \"https://exa", false },
        AnswerCase { "Array", "[\"2.0.0\"]", false },
        AnswerCase { "Empty", "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

#undef VELMARIN_URLS

TEST_F (UpdateTest, MissingWindowsAddressGivesAnEmptyAddressAndAFailedDownload)
{
    // The answer has a newer version but no windows_url.
    UpdateState state (baseAnswering ("{\"version\": \"1.6.0\", \"macos_url\": \"https://example.invalid/a.pkg\"}"));
    checkForUpdate (state);

    ASSERT_TRUE (state.updateAvailable.load());
    const auto address = installerAddresses (state).windows;
    EXPECT_TRUE (address.isEmpty());

    // Downloading from the empty address must fail without touching the folder.
    downloadUpdate (state, downloadFolder.getFullPathName(), address);
    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed);
    EXPECT_TRUE (folderContents (downloadFolder).isEmpty());
}

TEST_F (UpdateTest, ALaterAnswerThatIsNotNewerKeepsTheEarlierUpdate)
{
    // High-resolution ticks keep the name unique inside the served folder shared by the suite;
    // /filed/ serves the file's current content, so the same state can see a changed answer.
    const auto answerFile = servedFolder().getChildFile ("answer-" + juce::String (juce::Time::getHighResolutionTicks()) + ".json");
    ASSERT_TRUE (answerFile.replaceWithText (R"({"version": "1.7.0", "macos_url": "https://example.invalid/a.pkg", "windows_url": "https://example.invalid/a.exe"})"));
    UpdateState state (server()->base() + "/filed/" + juce::URL::addEscapeChars (answerFile.getFileName(), false));

    checkForUpdate (state);
    ASSERT_TRUE (state.updateAvailable.load());

    // An older version and text that is not JSON must both leave the earlier update and its
    // addresses in place.
    for (const auto* later : { R"({"version": "1.5.0", "macos_url": "https://example.invalid/b.pkg", "windows_url": "https://example.invalid/b.exe"})",
                               R"(not json)" })
    {
        ASSERT_TRUE (answerFile.replaceWithText (later));
        checkForUpdate (state);

        EXPECT_TRUE (state.updateAvailable.load()) << later;
        EXPECT_EQ (installerAddresses (state).windows.toString (true), "https://example.invalid/a.exe") << later;
        EXPECT_EQ (installerAddresses (state).macos.toString (true), "https://example.invalid/a.pkg") << later;
    }

    // A newer answer replaces the addresses.
    ASSERT_TRUE (answerFile.replaceWithText (R"({"version": "1.8.0", "macos_url": "https://example.invalid/c.pkg", "windows_url": "https://example.invalid/c.exe"})"));
    checkForUpdate (state);
    EXPECT_EQ (installerAddresses (state).windows.toString (true), "https://example.invalid/c.exe");

    // Removed so it does not stay beside the installers for later tests.
    answerFile.deleteFile();
}

TEST_F (UpdateTest, UnreachableServerChangesNothing)
{
    // Nothing listens on this port, so connecting fails.
    UpdateState state ("http://127.0.0.1:" + juce::String (closedPort()));

    // A failed request yields an empty body.
    EXPECT_TRUE (sendHttpRequest (state, juce::URL (state.versionQueryAddress)).isEmpty());
    checkForUpdate (state);

    EXPECT_FALSE (state.updateAvailable.load());
    EXPECT_TRUE (installerAddresses (state).windows.isEmpty());
}

TEST_F (UpdateTest, CheckFollowsUpToFiveRedirects)
{
    const auto answer = base64Url (R"({"version": "1.6.0", "windows_url": "https://example.invalid/a.exe"})");

    // The redirect count is part of the path: five redirects still reach the answer, six do not.
    UpdateState fiveHops (server()->base() + "/redirect/5/answer/" + answer);
    checkForUpdate (fiveHops);
    EXPECT_TRUE (fiveHops.updateAvailable.load());

    UpdateState sixHops (server()->base() + "/redirect/6/answer/" + answer);
    checkForUpdate (sixHops);
    EXPECT_FALSE (sixHops.updateAvailable.load());
}

TEST_F (UpdateTest, RequestReturnsTheWholeBodyAndOnlyFetchesWebAddresses)
{
    UpdateState state (server()->base());
    // The whole body comes back unchanged.
    const auto text = sendHttpRequest (state, juce::URL (baseAnswering ("{\"version\": \"1.5.3\"}") + UpdateState::versionQueryPath));
    EXPECT_EQ (text, "{\"version\": \"1.5.3\"}");

    const auto localFile = workFolder.getChildFile ("local.json");
    ASSERT_TRUE (localFile.replaceWithText ("{\"version\": \"9.0.0\"}"));
    // A file address is refused, giving an empty body even though the file holds a newer version.
    EXPECT_TRUE (sendHttpRequest (state, juce::URL (localFile)).isEmpty());

    // An error page is still a body; the check then finds no version in it.
    EXPECT_TRUE (sendHttpRequest (state, served ("/status/404")).contains ("Error 404"));
}

//==============================================================================
TEST_F (UpdateTest, DownloadSavesIdenticalBytesAndReplacesAnOlderFile)
{
    // The base is unused for downloads here; the installer address is passed explicitly.
    UpdateState state (server()->base());
    const auto target = downloadFolder.getChildFile ("installer.bin");
    // A stale file with the target name must be replaced, not kept or duplicated.
    ASSERT_TRUE (target.replaceWithText ("an older installer"));

    downloadUpdate (state, downloadFolder.getFullPathName(), served ("/files/installer.bin"));

    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadDone);
    EXPECT_TRUE (fileBytes (target) == installerBytes());
    // A single child means the temporary file used during the transfer did not stay behind.
    EXPECT_EQ (folderContents (downloadFolder).size(), 1) << "no temporary file may stay behind";
}

TEST_F (UpdateTest, DownloadNameReadsPercentTwentyAsSpaces)
{
    UpdateState state (server()->base());

    // The file name comes from the last path segment, with %20 decoded and the query dropped.
    downloadUpdate (state, downloadFolder.getFullPathName(), served ("/files/Setup%20Installer%201.6.exe?channel=stable"));

    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadDone);
    const auto target = downloadFolder.getChildFile ("Setup Installer 1.6.exe");
    EXPECT_TRUE (fileBytes (target) == installerBytes());
    EXPECT_EQ (folderContents (downloadFolder).size(), 1);
}

TEST_F (UpdateTest, DownloadFollowsUpToThreeRedirects)
{
    UpdateState state (server()->base());

    // Three redirects succeed; the TooManyRedirects case shows that four fail.
    downloadUpdate (state, downloadFolder.getFullPathName(), served ("/redirect/3/files/installer.bin"));
    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadDone);
    EXPECT_TRUE (fileBytes (downloadFolder.getChildFile ("installer.bin")) == installerBytes());
}

struct FailureCase
{
    const char* name;
    const char* path;        // on the loopback server; empty for a closed port
    const char* targetName;  // what the address names
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class DownloadFailureTest : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P (DownloadFailureTest, EndsWithStatusThreeAndLeavesNoFile)
{
    const auto& c = GetParam();
    // An empty path means a closed port, with the address still ending in targetName so an earlier
    // file can be planted under that name.
    const auto address = juce::String (c.path).isEmpty()
                             ? juce::URL ("http://127.0.0.1:" + juce::String (closedPort()) + "/files/" + c.targetName)
                             : served (c.path);

    {
        UpdateState state (server()->base());
        downloadUpdate (state, downloadFolder.getFullPathName(), address);

        EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed);
        EXPECT_TRUE (folderContents (downloadFolder).isEmpty()) << "nothing may be written";
    }

    // An installer saved earlier under the same name survives the failed attempt.
    const auto earlier = downloadFolder.getChildFile (c.targetName);
    ASSERT_TRUE (earlier.replaceWithText ("earlier installer"));
    {
        UpdateState state (server()->base());
        // Starting from done checks that a failure overwrites the earlier status.
        state.downloadStatus = UpdateState::downloadDone; // a retry after an earlier download
        downloadUpdate (state, downloadFolder.getFullPathName(), address);

        EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed);
        EXPECT_EQ (earlier.loadFileAsString(), "earlier installer");
        // Only the earlier file remains; no temporary file is left.
        EXPECT_EQ (folderContents (downloadFolder).size(), 1);
    }
}

// Covers HTTP error statuses, a missing file, a body cut off midway, one redirect too many and a
// refused connection.
INSTANTIATE_TEST_SUITE_P (
    Failures, DownloadFailureTest,
    ::testing::Values (
        FailureCase { "NotFound", "/status/404", "404" },
        FailureCase { "ServerError", "/status/500", "500" },
        FailureCase { "MissingFile", "/files/missing.exe", "missing.exe" },
        FailureCase { "DroppedMidBody", "/drop/200000", "200000" },
        FailureCase { "TooManyRedirects", "/redirect/4/files/installer.bin", "installer.bin" },
        FailureCase { "ClosedPort", "", "installer.bin" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (InstallerFileName, IsAPlainNameOrNothing)
{
    struct Case { const char* address; const char* name; };
    // Per the table: %20 decodes to a space, query and fragment drop away even when the query
    // holds a slash, and %2F stays literal instead of becoming a separator. An empty, dot, blank,
    // backslash, drive-prefixed or tab-containing name gives an empty result.
    const Case cases[] = {
        { "https://example.invalid/win/Setup%20Installer%201.6.exe", "Setup Installer 1.6.exe" },
        { "https://example.invalid/win/Velmarin.exe?token=a/b#part", "Velmarin.exe" },
        { "https://example.invalid/win/a%2Fb.exe", "a%2Fb.exe" },
        { "https://example.invalid/win/", "" },
        { "https://example.invalid/win/..", "" },
        { "https://example.invalid/win/.", "" },
        { "https://example.invalid/win/%20", "" },
        { "https://example.invalid/win/..\\..\\evil.exe", "" },
        { "https://example.invalid/win/C:evil.exe", "" },
        { "https://example.invalid/win/a\tb.exe", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (installerFileName (juce::URL (c.address)), juce::String (c.name)) << c.address;
}

TEST_F (UpdateTest, NameThatIsNotAPlainFileNameFailsWithoutWriting)
{
    UpdateState state (server()->base());
    const auto folderPath = downloadFolder.getFullPathName();

    for (const auto* address : { "/files/..", "/files/..\\installer.bin", "/files/" })
    {
        // Reset each round so each failure is seen afresh rather than carried over.
        state.downloadStatus = UpdateState::downloadIdle;
        downloadUpdate (state, folderPath, served (address));

        EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed) << address;
        EXPECT_TRUE (folderContents (downloadFolder).isEmpty()) << address;
        // The work folder still holds just the downloads folder, so ".." and backslash names wrote
        // nothing beside it.
        EXPECT_EQ (folderContents (workFolder).size(), 1) << address;
    }
}

TEST_F (UpdateTest, FolderThatIsGoneOrATargetThatIsAFolderFails)
{
    UpdateState state (server()->base());

    // A missing download folder fails and is not created.
    downloadUpdate (state, workFolder.getChildFile ("gone").getFullPathName(), served ("/files/installer.bin"));
    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed);
    EXPECT_FALSE (workFolder.getChildFile ("gone").exists());

    const auto folderNamedLikeTarget = downloadFolder.getChildFile ("installer.bin");
    // A directory already named like the target must be neither replaced nor removed.
    ASSERT_TRUE (folderNamedLikeTarget.createDirectory());
    downloadUpdate (state, downloadFolder.getFullPathName(), served ("/files/installer.bin"));
    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed);
    EXPECT_TRUE (folderNamedLikeTarget.isDirectory());
    EXPECT_EQ (folderContents (downloadFolder).size(), 1);
}

//==============================================================================
TEST_F (UpdateTest, CheckRunsOnTheOneThreadOfThePool)
{
    UpdateState state (baseAnswering (R"({"version": "1.6.0", "windows_url": "https://example.invalid/a.exe"})"));
    // The test relies on a single pool thread, so jobs run one at a time in the order posted.
    EXPECT_EQ (state.pool.getNumThreads(), 1);

    // Occupy the pool's thread: with one thread, the check can only run after this job.
    juce::WaitableEvent blockerRunning, releaseBlocker;
    // Atomic because it is written on the pool thread and read here.
    std::atomic<std::thread::id> poolThread {};
    juce::String poolThreadName;

    state.pool.addJob ([&]
                       {
                           poolThread = std::this_thread::get_id();
                           poolThreadName = juce::Thread::getCurrentThread()->getThreadName();
                           blockerRunning.signal();
                           // Holds the only pool thread until released, or for at most 60 seconds.
                           releaseBlocker.wait (60000);
                       });
    ASSERT_TRUE (blockerRunning.wait (60000));

    // Must only post the check; with the pool busy, it cannot have run yet.
    launchUpdateCheck (state);

    EXPECT_FALSE (state.updateAvailable.load()) << "the check ran on the calling thread";
    // After 200 ms the check still has not run, so no other thread picked it up.
    juce::Thread::sleep (200);
    EXPECT_FALSE (state.updateAvailable.load()) << "the check ran beside the busy pool thread";

    releaseBlocker.signal();
    waitForPool (state);

    EXPECT_TRUE (state.updateAvailable.load());
    EXPECT_NE (poolThread.load(), std::this_thread::get_id());
    // The name the pool gives its thread.
    EXPECT_EQ (poolThreadName, "Pool");
}

TEST_F (UpdateTest, AddressesStayConsistentWhileLaterChecksRewriteThem)
{
    UpdateState state (baseAnswering (R"({"version": "1.6.0", "macos_url": "https://example.invalid/a.pkg", "windows_url": "https://example.invalid/a.exe"})"));

    // Ten checks queued back to back, each rewriting the addresses.
    for (int i = 0; i < 10; ++i)
        launchUpdateCheck (state);

    auto finished = std::make_shared<std::atomic<bool>> (false);
    // Posted after the checks, so it runs only once all ten have finished.
    state.pool.addJob ([finished] { finished->store (true); });

    int sightings = 0;

    while (! finished->load())
    {
        // Whenever the flag is seen set, both addresses must be complete and from the same answer,
        // never empty or half-written.
        if (state.updateAvailable.load (std::memory_order_acquire))
        {
            const auto addresses = installerAddresses (state);
            ASSERT_EQ (addresses.windows.toString (true), "https://example.invalid/a.exe");
            ASSERT_EQ (addresses.macos.toString (true), "https://example.invalid/a.pkg");
            ++sightings;
        }

        std::this_thread::yield();
    }

    EXPECT_TRUE (state.updateAvailable.load());
    // The loop must have seen the flag at least once before the marker job ran.
    EXPECT_GT (sightings, 0);
}

//==============================================================================
TEST_F (UpdateTest, ChoosingAFolderPostsTheDownload)
{
    UpdateState state (server()->base());

    // The chosen folder is stored at once, while the download itself runs on the pool.
    onDownloadFolderChosen (state, served ("/files/installer.bin"), downloadFolder);
    EXPECT_EQ (state.downloadFolder, downloadFolder.getFullPathName());
    waitForPool (state);

    EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadDone);
    EXPECT_TRUE (fileBytes (downloadFolder.getChildFile ("installer.bin")) == installerBytes());
}

TEST_F (UpdateTest, CancelledOrNonFolderChoiceChangesNothing)
{
    UpdateState state (server()->base());
    state.downloadFolder = "/earlier/folder";
    state.downloadStatus = UpdateState::downloadFailed;

    const auto plainFile = workFolder.getChildFile ("plain.txt");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    // A default File as for a cancelled dialog, a plain file, and a missing path.
    for (const auto& chosen : { juce::File(), plainFile, workFolder.getChildFile ("missing") })
    {
        onDownloadFolderChosen (state, served ("/files/installer.bin"), chosen);
        // Waiting ensures that any job this call might have posted has finished before the checks.
        waitForPool (state);

        EXPECT_EQ (state.downloadFolder, "/earlier/folder") << chosen.getFullPathName();
        EXPECT_EQ (state.downloadStatus.load(), UpdateState::downloadFailed) << chosen.getFullPathName();
    }

    // No installer landed next to the plain file.
    EXPECT_FALSE (workFolder.getChildFile ("installer.bin").exists());
}

TEST_F (UpdateTest, NoDialogWithoutAnAvailableUpdate)
{
    UpdateState state (server()->base());

    // Without an available update, no chooser is created and no job is posted.
    chooseDownloadFolder (state);

    EXPECT_EQ (state.downloadChooser, nullptr);
    EXPECT_EQ (state.pool.getNumJobs(), 0);
}

TEST_F (UpdateTest, DestroyingDuringAStalledDownloadCancelsItAndCleansUp)
{
    // Held by pointer so it can be destroyed while its download is still running.
    auto state = std::make_unique<UpdateState> (server()->base());
    onDownloadFolderChosen (*state, served ("/stall/50000"), downloadFolder);

    // The temporary file appears once the first bytes have arrived and the transfer stalls.
    for (int i = 0; i < 1000 && folderContents (downloadFolder).isEmpty(); ++i)
        juce::Thread::sleep (10);

    // The loop above waits up to 1000 times 10 ms, about ten seconds, for the temporary file to
    // appear.
    ASSERT_EQ (folderContents (downloadFolder).size(), 1);
    // The stalled transfer still counts as running.
    EXPECT_EQ (state->downloadStatus.load(), UpdateState::downloadRunning);

    // Without cancelling, the pool would give up on its job after its bounded wait and force
    // its thread down, leaving the temporary file behind.
    state.reset();

    // Destruction cancelled the job and removed the partial file.
    EXPECT_TRUE (folderContents (downloadFolder).isEmpty());
}
} // namespace

//==============================================================================
TEST_F (UpdateTest, EveryFullPreparationPostsTheCheck)
{
    velmarin::test::ScopedTemporaryHome home;
    // The processor picks up the server address at construction, so the variable is set just for
    // that and restored right after.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("VELMARIN_UPDATE_SERVER", {});
    setenv ("VELMARIN_UPDATE_SERVER", baseAnswering (R"({"version": "1.6.0", "macos_url": "https://example.invalid/m.pkg", "windows_url": "https://example.invalid/w.exe"})").toRawUTF8(), 1);
    PellitonV1AudioProcessor processor;
    setenv ("VELMARIN_UPDATE_SERVER", previous.toRawUTF8(), 1);

    // Waiting first shows that construction alone posted no check that sets the flag.
    waitForPool (processor.getUpdateState());
    EXPECT_FALSE (processor.getUpdateState().updateAvailable.load()) << "construction posts nothing";

    // prepareToPlay posts the check onto the pool.
    processor.prepareToPlay (48000.0, 512);
    waitForPool (processor.getUpdateState());
    EXPECT_TRUE (processor.getUpdateState().updateAvailable.load());
    EXPECT_EQ (installerAddresses (processor.getUpdateState()).windows.toString (true), "https://example.invalid/w.exe");
}
