// velmarin-companion as a program driving Velmarin.clap inside velmarin-host while the host renders
// in real time: two processes and the plug-in, talking only through the registry, the lock file
// and the instance's pipe.

#include "ChildProgram.h"

#include "link/LinkRegistryFiles.h"
#include "tests/link/HostileNeighbour.h"
#include "tests/link/RawCompanion.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <utility>

using velmarin::test::eventually;
using velmarin::test::HostileNeighbour;
using velmarin::test::RawCompanion;
using velmarin::test::runProgram;
using velmarin::test::startProgram;
using velmarin::test::stopProgram;
using velmarin::test::waitForProgram;

namespace
{
bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// A fresh HOME shared by this process (which reads the registry and lock files) and the programs.
class CompanionHostRun : public testing::Test
{
protected:
    velmarin::test::Environment environment() const
    {
        return { { "HOME", home.folder().getFullPathName().toStdString() }, { "VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9" } };
    }

    std::string path (const char* name) const { return home.folder().getChildFile (name).getFullPathName().toStdString(); }

    velmarin::test::ProgramRun companion (const std::vector<std::string>& arguments, const char* logName)
    {
        return runProgram (VELMARIN_COMPANION_PATH, arguments, environment(), path (logName), 60.0);
    }

    velmarin::test::ScopedTemporaryHome home;
};

TEST_F (CompanionHostRun, TheCompanionDrivesTheInstanceWhileTheHostRendersInRealTime)
{
    const auto steps = path ("steps.bin");
    const auto made = companion ({ "make-steps", "12", steps }, "make-steps.log");
    ASSERT_EQ (made.exitCode, 0) << made.output;

    const auto wav = path ("render.wav");
    const auto renderStarted = std::chrono::steady_clock::now();
    const auto host = startProgram (VELMARIN_HOST_PATH, { "render", VELMARIN_CLAP_PATH, "--realtime", "--demo-seconds", "8", "-o", wav },
                                    environment(), path ("host.log"));
    ASSERT_GT (host, 0);

    // The activated instance announces its pipe.
    LinkRegistryFiles files;
    juce::String pipeName;
    const auto registered = eventually ([&]
    {
        for (const auto& entry : files.readRegistry())
            if (entry.pipeName.startsWith ("tolvanesound_velmarin_"))
                pipeName = entry.pipeName;
        return pipeName.isNotEmpty();
    }, 15000);

    if (! registered)
        stopProgram (host);

    ASSERT_TRUE (registered) << readText (home.folder().getChildFile ("host.log"));

    const auto listed = companion ({ "list" }, "list.log");
    EXPECT_EQ (listed.exitCode, 0);
    EXPECT_TRUE (contains (listed.output, pipeName.toStdString())) << listed.output;

    // Every kind of command in one session; the wait keeps the link up long enough to see the claim.
    const auto session = startProgram (VELMARIN_COMPANION_PATH,
                                       { "--timeout", "5", "ping", "7", "state", "module", "3", steps, "clock", "snapshot",
                                         "sync", "off", "play", "start", "slide", "0.05", "pitches", "0,2,4,5,7,9,11",
                                         "reverse", "own,reversed", "midi", "60:100@0,60:0@256", "wait", "1.5" },
                                       environment(), path ("session.log"));
    ASSERT_GT (session, 0);

    const auto lockFile = files.getSharedFile (LinkRegistryFiles::lockFileName);
    EXPECT_TRUE (eventually ([&] { return files.readLockEntries().contains (pipeName); }, 10000))
        << "the companion claims the instance while attached";

    bool stillRunning = false;
    const auto sessionExit = waitForProgram (session, 30.0, stillRunning);
    if (stillRunning)
        stopProgram (session);
    const auto sessionOutput = readText (home.folder().getChildFile ("session.log"));
    EXPECT_EQ (sessionExit, 0) << sessionOutput;

    EXPECT_TRUE (contains (sessionOutput, "Attached to " + pipeName.toStdString())) << sessionOutput;
    EXPECT_TRUE (contains (sessionOutput, "pinged with 7: pong 7")) << sessionOutput;
    EXPECT_TRUE (contains (sessionOutput, "state: TOLVelmarin with 26 parameters\n")) << sessionOutput;
    EXPECT_FALSE (contains (sessionOutput, "instance id")) << "a state message carries no instance id";
    EXPECT_TRUE (contains (sessionOutput, "first module: step sequencer (type 3), 448 bytes")) << sessionOutput;
    EXPECT_TRUE (contains (sessionOutput, "Said goodbye")) << sessionOutput;

    // The goodbye makes the instance drop the claim.
    EXPECT_TRUE (eventually ([&] { return ! files.readLockEntries().contains (pipeName); }, 5000)) << readText (lockFile);

    const auto hostExit = waitForProgram (host, 60.0, stillRunning);
    const auto renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - renderStarted).count();
    const auto hostOutput = readText (home.folder().getChildFile ("host.log"));
    EXPECT_EQ (hostExit, 0) << hostOutput;
    EXPECT_TRUE (contains (hostOutput, "Rendering in real time for 8 s")) << hostOutput;
    EXPECT_TRUE (juce::File (wav).existsAsFile());
    // Paced by the audio clock, eight seconds of audio cannot take less than eight seconds.
    EXPECT_GE (renderSeconds, 8.0);

    if (stillRunning)
        stopProgram (host);
}

// Another local process holding the shared folder's lock, or a FIFO planted at the registry's
// path, never holds up the host: the render ends and the plug-in unloads as if nothing were there.
TEST_F (CompanionHostRun, AHostileNeighbourNeverHoldsUpARender)
{
    const auto folder = home.folder().getChildFile (".config/TolvaneSound/Quorbel");

    for (const auto kind : { HostileNeighbour::Kind::holdsFolderLock, HostileNeighbour::Kind::fifoAtFile })
    {
        const auto what = kind == HostileNeighbour::Kind::holdsFolderLock ? "folder lock held" : "FIFO as registry";
        HostileNeighbour neighbour (kind, folder, LinkRegistryFiles::registryFileName);
        ASSERT_TRUE (neighbour.isActive()) << what;

        const auto host = startProgram (VELMARIN_HOST_PATH, { "render", VELMARIN_CLAP_PATH, "--demo-seconds", "2", "-o", path ("hostile.wav") },
                                        environment(), path ("hostile-host.log"));
        ASSERT_GT (host, 0);

        // A hang here is the fault; the limit only keeps the test from waiting for ever.
        bool stillRunning = false;
        auto exitCode = waitForProgram (host, 60.0, stillRunning);
        EXPECT_FALSE (stillRunning) << what << ": the host waits for the other process";
        neighbour.release();
        if (stillRunning)
        {
            exitCode = waitForProgram (host, 30.0, stillRunning);
            if (stillRunning)
                stopProgram (host);
        }
        EXPECT_EQ (exitCode, 0) << what << "\n" << readText (home.folder().getChildFile ("hostile-host.log"));
    }
}

TEST_F (CompanionHostRun, TheProgramRefusesBadArgumentsAndReportsAMissingInstance)
{
    const auto bad = companion ({ "reverse", "sideways" }, "bad.log");
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_TRUE (contains (bad.output, "velmarin-companion: a reverse mode is own, forward or reversed")) << bad.output;
    EXPECT_TRUE (contains (bad.output, "Usage:")) << bad.output;

    const auto nobody = companion ({ "state" }, "nobody.log");
    EXPECT_EQ (nobody.exitCode, 1);
    EXPECT_TRUE (contains (nobody.output, "no running Velmarin instance is listed")) << nobody.output;
}
// An instance rendering in real time for longer than any test here needs, found through the
// registry, and ordinary companions (ones that honour claims) trying it after another companion
// left it badly. Each ordinary companion makes one attempt (a one-second timeout), so a refused
// or unanswered one holds the pipe for about a second at most.
class CompanionAfterAnotherLeft : public CompanionHostRun
{
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override
    {
        host = startProgram (VELMARIN_HOST_PATH, { "render", VELMARIN_CLAP_PATH, "--realtime", "--demo-seconds", "90", "-o", path ("render.wav") },
                             environment(), path ("host.log"));
        ASSERT_GT (host, 0);

        ASSERT_TRUE (eventually ([&]
        {
            for (const auto& entry : files.readRegistry())
                if (entry.pipeName.startsWith ("tolvanesound_velmarin_"))
                    pipeName = entry.pipeName;
            return pipeName.isNotEmpty();
        }, 15000)) << readText (home.folder().getChildFile ("host.log"));
    }

    void TearDown() override
    {
        if (host > 0)
            stopProgram (host);
    }

    struct Tries
    {
        std::optional<double> answeredAfter; // seconds from the start of the wait to the answered one's start
        int count = 0;
        std::string lastOutput;
    };

    // Starts ordinary companions one after another, pauseMs apart, until one is answered or none
    // may start any more (limitSeconds after since).
    Tries tryOrdinaryCompanions (Clock::time_point since, double limitSeconds, int pauseMs)
    {
        Tries tries;
        const auto target = pipeName.toStdString();

        for (;;)
        {
            const auto startedAfter = std::chrono::duration<double> (Clock::now() - since).count();
            if (startedAfter > limitSeconds)
                return tries;

            const auto run = companion ({ "--to", target, "--timeout", "1", "ping", "1" }, "ordinary.log");
            ++tries.count;
            tries.lastOutput = run.output;

            if (run.exitCode == 0)
            {
                tries.answeredAfter = startedAfter;
                return tries;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
        }
    }

    pid_t host = -1;
    LinkRegistryFiles files;
    juce::String pipeName;
};

// Companions that leave the pipe with bytes in it that belong to no frame the next one could read:
// one that said hello and read five bytes of its welcome; one that said hello, left its welcome
// unread and sent half a frame (the header of a 100-byte frame and ten bytes); and three that
// attached at once, ignoring one another's claims. Whatever they left, an ordinary companion is
// answered within 6 s. The first tries at once, while the instance may not yet know the other has
// gone; the pause between two tries lets the instance send at least one alive meanwhile.
TEST_F (CompanionAfterAnotherLeft, AfterEachBadEndingAnOrdinaryCompanionIsAnsweredWithinSixSeconds)
{
    enum class Ending
    {
        readPartOfTheWelcome,
        sentHalfAFrame,
        threeAtOnce
    };

    for (const auto& [ending, what] : { std::pair { Ending::readPartOfTheWelcome, "read part of the welcome" },
                                        std::pair { Ending::sentHalfAFrame, "sent half a frame" },
                                        std::pair { Ending::threeAtOnce, "three at once" } })
    {
        SCOPED_TRACE (what);

        switch (ending)
        {
            case Ending::readPartOfTheWelcome:
            {
                RawCompanion careless;
                ASSERT_TRUE (careless.attachAndSayHello (pipeName, 10000));
                ASSERT_EQ (careless.read (5, 5000).size(), 5u);
                break;
            }

            case Ending::sentHalfAFrame:
            {
                RawCompanion careless;
                ASSERT_TRUE (careless.attachAndSayHello (pipeName, 10000));
                const std::uint8_t half[] = { 0x2C, 0x9E, 0xB4, 0xF2, 100, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
                ASSERT_TRUE (careless.write (juce::MemoryBlock (half, sizeof (half))));
                break;
            }

            case Ending::threeAtOnce:
            {
                std::vector<pid_t> crowd;
                for (const auto* log : { "crowd1.log", "crowd2.log", "crowd3.log" })
                    crowd.push_back (startProgram (VELMARIN_COMPANION_PATH, { "--ignore-claim", "--to", pipeName.toStdString(), "state" },
                                                   environment(), path (log)));
                for (const auto one : crowd)
                {
                    ASSERT_GT (one, 0);
                    bool stillRunning = false;
                    waitForProgram (one, 30.0, stillRunning);
                    if (stillRunning)
                        stopProgram (one);
                }
                break;
            }
        }

        const auto tries = tryOrdinaryCompanions (Clock::now(), 6.0, 1500);
        ASSERT_TRUE (tries.answeredAfter.has_value()) << tries.count << " ordinary companions were not answered; the last said:\n"
                                                      << tries.lastOutput;
    }
}

// A companion killed after claiming the instance and before its hello: the instance, with no
// companion linked, releases the claim that no hello followed, and an ordinary companion attaches
// within 15 s. Until then the claim is honoured.
TEST_F (CompanionAfterAnotherLeft, AClaimNoHelloFollowedIsReleasedWithinFifteenSeconds)
{
    ASSERT_EQ (files.addLockEntry (pipeName), LinkRegistryFiles::Claim::claimed);
    const auto claimedAt = Clock::now();

    const auto refused = companion ({ "--to", pipeName.toStdString(), "ping", "1" }, "refused.log");
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (contains (refused.output, "is claimed by another companion")) << refused.output;

    const auto tries = tryOrdinaryCompanions (claimedAt, 15.0, 500);
    EXPECT_TRUE (tries.answeredAfter.has_value()) << tries.count << " ordinary companions were refused; the last said:\n"
                                                  << tries.lastOutput;
}

// A linked companion killed with -9 leaves its claim and nothing to say goodbye; the instance's next
// alive finds nobody reading, so the link ends at once rather than when the watchdog gives up, and
// an ordinary companion attaches within 3 s.
TEST_F (CompanionAfterAnotherLeft, ACompanionKilledWhileLinkedFreesTheInstanceWithinThreeSeconds)
{
    const auto killed = startProgram (VELMARIN_COMPANION_PATH, { "--to", pipeName.toStdString(), "wait", "60" }, environment(),
                                      path ("killed.log"));
    ASSERT_GT (killed, 0);
    const auto attached = eventually ([&] { return contains (readText (home.folder().getChildFile ("killed.log")), "Attached to"); }, 15000);
    if (! attached)
        stopProgram (killed);
    ASSERT_TRUE (attached) << readText (home.folder().getChildFile ("killed.log"));
    EXPECT_TRUE (files.readLockEntries().contains (pipeName));

    ::kill (killed, SIGKILL);
    const auto killedAt = Clock::now();
    bool stillRunning = false;
    waitForProgram (killed, 10.0, stillRunning);
    ASSERT_FALSE (stillRunning);

    const auto tries = tryOrdinaryCompanions (killedAt, 3.0, 200);
    EXPECT_TRUE (tries.answeredAfter.has_value()) << tries.count << " ordinary companions were refused; the last said:\n"
                                                  << tries.lastOutput;
}
} // namespace
