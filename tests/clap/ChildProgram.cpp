/*
 * Runs test programs as Linux child processes. startProgram forks and execs with a merged
 * environment, sending output to a file or /dev/null; waitForProgram polls for exit until a
 * deadline; stopProgram escalates from SIGTERM to SIGKILL. runProgram chains the three and reads
 * the captured output back.
 */
#include "ChildProgram.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmarin::test
{

pid_t startProgram (const std::string& program, const std::vector<std::string>& arguments,
                    const Environment& environment, const std::string& outputFile, int keepFd)
{
    // Everything the child needs is made before fork: it only calls async-signal-safe functions after.
    std::vector<std::string> argumentStore { program };
    argumentStore.insert (argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;

    for (auto& argument : argumentStore)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    std::vector<std::string> environmentStore;

    // Inherited variables named in environment are dropped and the given pairs appended, so each
    // given value replaces the inherited one.
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        const auto name = entry.substr (0, entry.find ('='));
        bool replaced = false;

        for (const auto& [key, value] : environment)
            replaced = replaced || key == name;

        if (! replaced)
            environmentStore.push_back (entry);
    }

    for (const auto& [key, value] : environment)
        environmentStore.push_back (key + "=" + value);

    std::vector<char*> envp;

    for (auto& entry : environmentStore)
        envp.push_back (entry.data());

    envp.push_back (nullptr);

    // O_CLOEXEC keeps this descriptor out of the exec. The dup2 copies onto stdout and stderr do
    // not carry the flag, so they survive.
    const auto output = outputFile.empty() ? ::open ("/dev/null", O_WRONLY | O_CLOEXEC)
                                           : ::open (outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (output < 0)
        return -1;

    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);

        // If the parent died before prctl took effect, the child has already been reparented and
        // would never get the death signal, so it exits.
        if (::getppid() != parent)
            ::_exit (127);

        ::dup2 (output, STDOUT_FILENO);
        ::dup2 (output, STDERR_FILENO);

        // Clearing close-on-exec lets this one descriptor reach the program.
        if (keepFd >= 0)
            ::fcntl (keepFd, F_SETFD, 0);

        ::execvpe (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (output);
    return child;
}

std::optional<int> waitForProgram (pid_t process, double timeoutSeconds, bool& stillRunning, long* maxResidentKilobytes)
{
    // Polls every 20 ms instead of blocking so the deadline can be checked. A program ended by a
    // signal gives no exit code, and neither does a failed wait4.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int64_t) (timeoutSeconds * 1000.0));
    stillRunning = false;

    for (;;)
    {
        int status = 0;
        rusage usage {};
        const auto result = ::wait4 (process, &status, WNOHANG, &usage);

        if (result == process)
        {
            if (maxResidentKilobytes != nullptr)
                *maxResidentKilobytes = usage.ru_maxrss;

            return WIFEXITED (status) ? std::optional<int> (WEXITSTATUS (status)) : std::nullopt;
        }

        if (result < 0)
            return std::nullopt;

        if (std::chrono::steady_clock::now() >= deadline)
        {
            stillRunning = true;
            return std::nullopt;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

void stopProgram (pid_t process)
{
    if (process <= 0)
        return;

    ::kill (process, SIGTERM);
    bool stillRunning = false;
    // Each stage waits up to 5 seconds, and SIGKILL follows only if SIGTERM left the program
    // running.
    waitForProgram (process, 5.0, stillRunning);

    if (stillRunning)
    {
        ::kill (process, SIGKILL);
        waitForProgram (process, 5.0, stillRunning);
    }
}

ProgramRun runProgram (const std::string& program, const std::vector<std::string>& arguments,
                       const Environment& environment, const std::string& outputFile, double timeoutSeconds)
{
    ProgramRun run;
    const auto process = startProgram (program, arguments, environment, outputFile);

    if (process < 0)
        return run;

    bool stillRunning = false;
    run.exitCode = waitForProgram (process, timeoutSeconds, stillRunning, &run.maxResidentKilobytes);

    if (stillRunning)
    {
        run.timedOut = true;
        stopProgram (process);
    }

    // With an empty outputFile the output went to /dev/null, and opening the empty path fails, so
    // the output stays empty.
    std::ifstream file (outputFile);
    run.output.assign (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
    return run;
}

} // namespace velmarin::test
