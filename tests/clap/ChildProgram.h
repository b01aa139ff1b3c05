#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmarin::test
{

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a program with these variables added to the environment; its output and errors
// go to outputFile (nowhere when empty). keepFd stays open in the program (-1: none).
// The program is ended when this process dies. -1 when it cannot be started.
pid_t startProgram (const std::string& program, const std::vector<std::string>& arguments,
                    const Environment& environment, const std::string& outputFile, int keepFd = -1);

// The program's exit code once it ended, or nothing when it is still running after
// timeoutSeconds or was ended by a signal. maxResidentKilobytes, when given, receives the
// most memory the program held at once.
std::optional<int> waitForProgram (pid_t process, double timeoutSeconds, bool& stillRunning,
                                   long* maxResidentKilobytes = nullptr);

// Asks the program to end, then ends it for good if it has not after a few seconds.
void stopProgram (pid_t process);

struct ProgramRun
{
    std::optional<int> exitCode;   // nothing: it could not start, was killed or timed out
    bool timedOut = false;
    std::string output;            // standard output and error together
    long maxResidentKilobytes = 0; // the most memory it held at once
};

// Runs a program to its end, killing it after timeoutSeconds.
ProgramRun runProgram (const std::string& program, const std::vector<std::string>& arguments,
                       const Environment& environment, const std::string& outputFile, double timeoutSeconds);

} // namespace velmarin::test
