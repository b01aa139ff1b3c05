/*
 * Shared helpers for the CLAP tests: opening the built plug-in library, creating instances, making
 * and measuring test audio, reading files and running shell commands. velmarinLibrary opens the
 * library on first use and keeps it until the program ends, and makeVelmarin builds each
 * PluginInstance on it. burstInput makes a signal whose burst onsetTimes and peakBetween can then
 * find and measure in the output. runCommand hands its line to the shell, so paths built into it
 * go through quote first.
 */
#include "ClapTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace velmarin::test
{
namespace
{
// The plug-in's update check, and that of every velmarin-host these tests start, goes to a
// closed port on this machine, never outside.
const bool updateServerOnThisMachine = setenv ("VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9", 0) == 0;
} // namespace

const char* clapPath() { return VELMARIN_CLAP_PATH; }
const char* hostProgramPath() { return VELMARIN_HOST_PATH; }

const host::ClapLibrary& velmarinLibrary()
{
    // The lambda runs once, on first call; every test needs the library, so failing to open it
    // aborts the whole program.
    static const auto library = []
    {
        std::string error;
        auto opened = host::ClapLibrary::open (clapPath(), error);

        if (opened == nullptr)
        {
            std::fprintf (stderr, "%s\n", error.c_str());
            std::abort();
        }

        return opened;
    }();

    return *library;
}

std::unique_ptr<host::PluginInstance> makeVelmarin (host::HostFeatures features)
{
    auto instance = std::make_unique<host::PluginInstance> (velmarinLibrary(), features);
    std::string error;

    // On failure the instance is dropped and the test goes on with a non-fatal failure, so callers
    // must check for nullptr.
    if (! instance->create ("org.tolvanesound.velmarin", error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }

    return instance;
}

uint32_t paramIdByName (const host::PluginInstance& instance, const std::string& name)
{
    // The first parameter with that name wins.
    for (const auto& param : instance.getParams())
        if (param.name == name)
            return param.id;

    ADD_FAILURE() << "no parameter named " << name;
    return clapabi::invalidId;
}

host::AudioData burstInput (double sampleRate, double seconds, double burstAt, double burstSeconds, float amplitude)
{
    // The output is always stereo, and both channels carry the same burst.
    auto audio = host::AudioData::silence (sampleRate, 2, static_cast<size_t> (seconds * sampleRate));
    const auto first = static_cast<size_t> (burstAt * sampleRate);
    const auto length = static_cast<size_t> (burstSeconds * sampleRate);

    // The burst is cut short at the end of the audio; for example, at 48000 Hz with burstAt 0.5
    // and 0.02 s, frames 24000 to 24959 get the tone.
    for (size_t i = 0; i < length && first + i < audio.getNumFrames(); ++i)
    {
        const auto value = amplitude * static_cast<float> (std::sin (6.283185307179586 * 1000.0 * static_cast<double> (i) / sampleRate));

        for (auto& channel : audio.channels)
            channel[first + i] = value;
    }

    return audio;
}

std::vector<double> onsetTimes (const std::vector<float>& samples, double sampleRate, double from, float threshold, double minGap)
{
    std::vector<double> onsets;
    const auto gap = static_cast<size_t> (minGap * sampleRate);
    // Starting at the full gap counts a signal already loud at `from` as an onset; with minGap 0.1
    // at 48000 Hz, 4800 quiet samples must pass before the next one.
    size_t quietRun = gap;

    for (auto i = static_cast<size_t> (from * sampleRate); i < samples.size(); ++i)
    {
        if (std::abs (samples[i]) > threshold)
        {
            if (quietRun >= gap)
                onsets.push_back (static_cast<double> (i) / sampleRate);

            quietRun = 0;
        }
        else
        {
            ++quietRun;
        }
    }

    return onsets;
}

float peakBetween (const std::vector<float>& samples, double sampleRate, double from, double to)
{
    float peak = 0.0f;
    // A range past the end, or an empty one, gives 0.
    const auto end = std::min (samples.size(), static_cast<size_t> (to * sampleRate));

    for (auto i = static_cast<size_t> (from * sampleRate); i < end; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}

std::vector<uint8_t> readFileBytes (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    // A file that cannot be opened yields no bytes.
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

CommandResult runCommand (const std::string& commandLine)
{
    CommandResult result;
    // stderr is merged into the output; if popen fails, or the command ends by a signal, exitCode
    // stays -1.
    auto* pipe = ::popen ((commandLine + " 2>&1").c_str(), "r");

    if (pipe == nullptr)
        return result;

    std::array<char, 4096> buffer {};

    while (auto n = std::fread (buffer.data(), 1, buffer.size(), pipe))
        result.output.append (buffer.data(), n);

    const auto status = ::pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::string quote (const std::string& text)
{
    std::string quoted = "'";

    for (auto c : text)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

TemporaryFolder::TemporaryFolder()
{
    auto pattern = (std::filesystem::temp_directory_path() / "velmarin-clap-XXXXXX").string();

    // mkdtemp replaces the X's in place, which is why the pattern's own buffer is passed.
    if (::mkdtemp (pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot make a temporary folder";

    path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all (path, ignored);
}

} // namespace velmarin::test
