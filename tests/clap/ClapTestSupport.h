#pragma once

// Helpers for the tests that load the built Velmarin.clap from its file.

#include "AudioData.h"
#include "ClapHost.h"

#include <memory>
#include <string>
#include <vector>

namespace velmarin::test
{

const char* clapPath();
const char* hostProgramPath();

// The library stays open for the whole test program (dlopen is counted).
const host::ClapLibrary& velmarinLibrary();

std::unique_ptr<host::PluginInstance> makeVelmarin (host::HostFeatures features = {});

uint32_t paramIdByName (const host::PluginInstance& instance, const std::string& name);

// Silence with one short 1 kHz burst.
host::AudioData burstInput (double sampleRate, double seconds, double burstAt, double burstSeconds = 0.02, float amplitude = 0.5f);

// Times (seconds) where the signal rises above the threshold after at least
// minGap seconds below it, looking from `from` on.
std::vector<double> onsetTimes (const std::vector<float>& samples, double sampleRate, double from, float threshold, double minGap);

float peakBetween (const std::vector<float>& samples, double sampleRate, double from, double to);

// A whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFileBytes (const std::string& path);

struct CommandResult
{
    int exitCode = -1;
    std::string output;   // stdout and stderr together
};

CommandResult runCommand (const std::string& commandLine);
std::string quote (const std::string& text);

// A fresh folder under the system's temporary folder, removed at the end.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    std::string file (const std::string& name) const { return path + "/" + name; }
    const std::string& getPath() const noexcept { return path; }

private:
    std::string path;
};

} // namespace velmarin::test
