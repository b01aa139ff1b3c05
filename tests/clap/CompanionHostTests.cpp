// velmarin-companion as a program driving Velmarin.clap inside velmarin-host while the host renders
// in real time: two processes and the plug-in, talking only through the registry, the lock file
// and the instance's pipe.

#include "ChildProgram.h"

#include "link/LinkRegistryFiles.h"
#include "tests/link/HostileNeighbour.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using velmarin::test::eventually;
using velmarin::test::HostileNeighbour;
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
} // namespace
