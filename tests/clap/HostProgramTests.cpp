// velmarin-host render run as a program: the file it writes, its memory over the length of a
// render, its check of the output, its failures, and the lines it prints for the plug-in. Most
// runs use velmarin-signal-test.clap, whose output the tests know from the input alone; one uses
// Velmarin.clap, whose file equals the library's render of the same settings.

#include "AudioFiles.h"
#include "ChildProgram.h"
#include "ClapTestSupport.h"
#include "DemoPhrase.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace velmarin;

namespace
{
const char* signalPluginPath() { return VELMARIN_SIGNAL_TEST_CLAP_PATH; }

// Full-scale enough to reach every bit of a 16 or 24 bit file, different on each channel.
host::AudioData testSignal (double sampleRate, size_t channels, double seconds)
{
    auto audio = host::AudioData::silence (sampleRate, channels, static_cast<size_t> (seconds * sampleRate));

    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < audio.getNumFrames(); ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            audio.channels[c][i] = static_cast<float> (0.6 * std::sin (6.283185307179586 * (220.0 + 110.0 * (double) c) * t)
                                                       + 0.3 * std::sin (6.283185307179586 * 3517.0 * t * t));
        }

    return audio;
}

host::AudioData withTail (host::AudioData audio, double seconds)
{
    for (auto& channel : audio.channels)
        channel.resize (channel.size() + static_cast<size_t> (seconds * audio.sampleRate), 0.0f);

    return audio;
}

// The WAV files in a folder, an output's temporary files among them.
std::vector<std::string> wavFilesIn (const std::string& folder)
{
    std::vector<std::string> files;

    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.path().extension() == ".wav")
            files.push_back (entry.path().filename().string());

    return files;
}

class HostProgramRun : public ::testing::Test
{
protected:
    test::ProgramRun host (const std::vector<std::string>& arguments, const test::Environment& environment = {})
    {
        return test::runProgram (test::hostProgramPath(), arguments, environment, folder.file ("output.txt"), 240.0);
    }

    void writeInput (const std::string& name, const host::AudioData& audio, int bits)
    {
        std::string error;
        ASSERT_TRUE (host::writeWavFile (folder.file (name), audio, bits, error)) << error;
    }

    test::TemporaryFolder folder;
};

//==============================================================================
// A render is read, processed and written a block at a time. Through the signal plug-in, the
// file holds the input as the host feeds it: read, resampled and padded whole, apart from the
// render. Through Velmarin, the file equals the library's render of the same settings, which
// shows only that the command line and the library agree.
TEST_F (HostProgramRun, StreamedRendersWriteTheInputAsFedOrTheLibrarysRender)
{
    writeInput ("stereo-44100.wav", testSignal (44100.0, 2, 1.7), 24);
    writeInput ("mono-48000.wav", testSignal (48000.0, 1, 1.3), 16);

    host::AudioData stereoIn, monoIn;
    std::string error;
    ASSERT_TRUE (host::readAudioFile (folder.file ("stereo-44100.wav"), stereoIn, error)) << error;
    ASSERT_TRUE (host::readAudioFile (folder.file ("mono-48000.wav"), monoIn, error)) << error;

    // The library's render of the demo through Velmarin, with the settings the command line gets.
    host::RenderSettings velmarinSettings;
    velmarinSettings.blockSize = 480;
    velmarinSettings.tailSeconds = 1.0;
    auto velmarin = test::makeVelmarin();
    ASSERT_NE (velmarin, nullptr);
    const auto velmarinWhole = host::render (*velmarin, host::makeDemoPhrase (48000.0, 4.0), velmarinSettings);
    ASSERT_TRUE (velmarinWhole.ok) << velmarinWhole.error;

    struct Case
    {
        const char* name;
        std::string plugin;
        std::vector<std::string> arguments;
        host::AudioData expected;   // what the file holds
        int bits;
    };

    // The signal plug-in passes its input through, so its output is the input as the host feeds it.
    const Case cases[] = {
        { "resampled, with a tail", signalPluginPath(),
          { "-i", folder.file ("stereo-44100.wav"), "--sample-rate", "48000", "--tail", "0.25", "--block-size", "300" },
          withTail (host::resample (stereoIn, 48000.0), 0.25), 24 },
        { "mono", signalPluginPath(), { "-i", folder.file ("mono-48000.wav"), "--block-size", "1000", "--bits", "16" }, monoIn, 16 },
        { "the demo", signalPluginPath(), { "--sample-rate", "44100", "--demo-seconds", "3", "--block-size", "64", "--bits", "32" },
          host::makeDemoPhrase (44100.0, 3.0), 32 },
        { "Velmarin", test::clapPath(), { "--demo-seconds", "4", "--block-size", "480", "--tail", "1" }, velmarinWhole.output, 24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto streamed = folder.file ("streamed.wav");
        const auto whole = folder.file ("whole.wav");

        std::vector<std::string> arguments { "render", c.plugin, "-o", streamed, "-q" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = host (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        ASSERT_TRUE (host::writeWavFile (whole, c.expected, c.bits, error)) << error;
        const auto streamedBytes = test::readFileBytes (streamed);
        ASSERT_GT (streamedBytes.size(), 1000u);
        EXPECT_TRUE (streamedBytes == test::readFileBytes (whole));
    }
}

// Rendered offline, loops that need a buffer larger than the default (a whole bar at 40 bpm, a
// macro loop of 6 s) are kept however fast the machine renders, and each render gives the same
// bytes. With the dry signal off, only the loop can sound in its second pass, from 12.5 s (the
// phrase's first note at 0.5 s, 6 s a pass), where it replays the phrase at the wet level.
TEST_F (HostProgramRun, OfflineRendersKeepLoopsThatNeedALargerBufferAndAreAlike)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
    };

    const Case cases[] = {
        { "a whole bar at 40 bpm", { "--demo-seconds", "24", "--tempo", "40", "--set", "Tempo syncing=On",
                                     "--set", "Looper size (synced)=Whole note (1 bar)" } },
        { "a macro loop of 6 s", { "--demo-seconds", "20", "--set", "Macro-looper mode=1", "--set", "Macro-looper size=6" } },
    };

    const auto phrase = host::makeDemoPhrase (48000.0, 3.0);
    constexpr float wetGain = 0.5f; // the default wet volume

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = folder.file ("offline.wav");
        std::vector<uint8_t> firstBytes;

        for (int render = 0; render < 3; ++render)
        {
            std::vector<std::string> arguments { "render", test::clapPath(), "-o", output, "-q", "--bits", "32", "--set", "Dry volume=0" };
            arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
            const auto run = host (arguments);
            ASSERT_EQ (run.exitCode, 0) << run.output;

            const auto bytes = test::readFileBytes (output);
            if (render == 0)
                firstBytes = bytes;
            else
                EXPECT_TRUE (bytes == firstBytes) << "render " << render << " differs from the first";
        }

        host::AudioData written;
        std::string error;
        ASSERT_TRUE (host::readAudioFile (output, written, error)) << error;
        ASSERT_EQ (written.getNumChannels(), 2u);

        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_GT (test::peakBetween (written.channels[channel], 48000.0, 12.0, 15.0),
                       0.8f * wetGain * test::peakBetween (phrase.channels[channel], 48000.0, 0.0, 3.0))
                << "channel " << channel;
    }
}

// The memory a render takes does not depend on how long it is: a long render holds neither its
// input nor its output. Whole buffers for the extra length would take `wholeBuffers`.
TEST_F (HostProgramRun, MemoryStaysTheSameWhateverTheLength)
{
    constexpr double shortSeconds = 10.0, longSeconds = 130.0, rate = 48000.0;
    const auto wholeBuffers = (longSeconds - shortSeconds) * rate * 2 /* channels */ * sizeof (float) * 2 /* in and out */;

    writeInput ("short.wav", testSignal (44100.0, 2, shortSeconds), 16);
    writeInput ("long.wav", testSignal (44100.0, 2, longSeconds), 16);

    // AddressSanitizer keeps freed memory aside for a while; the measure is of what is held.
    const char* asanOptions = std::getenv ("ASAN_OPTIONS");
    const test::Environment environment { { "ASAN_OPTIONS", std::string (asanOptions != nullptr ? asanOptions : "") + ":quarantine_size_mb=1" } };

    struct Case
    {
        const char* name;
        std::vector<std::string> shortRender, longRender;
    };

    const Case cases[] = {
        { "the demo", { "--demo-seconds", "10" }, { "--demo-seconds", "130" } },
        { "a resampled file", { "-i", folder.file ("short.wav"), "--sample-rate", "48000" },
          { "-i", folder.file ("long.wav"), "--sample-rate", "48000" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        long kilobytes[2] {};

        for (int i = 0; i < 2; ++i)
        {
            std::vector<std::string> arguments { "render", signalPluginPath(), "-o", folder.file ("out.wav"), "-q", "--bits", "16" };
            const auto& length = i == 0 ? c.shortRender : c.longRender;
            arguments.insert (arguments.end(), length.begin(), length.end());

            const auto run = host (arguments, environment);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            kilobytes[i] = run.maxResidentKilobytes;
        }

        EXPECT_LT (static_cast<double> (kilobytes[1] - kilobytes[0]) * 1024.0, wholeBuffers / 8)
            << "10 s took " << kilobytes[0] << " kB, 130 s " << kilobytes[1] << " kB";
    }
}

//==============================================================================
// An output with samples that are not numbers is no render: the host says how many there
// are and from when, keeps the file for a look, and fails.
TEST_F (HostProgramRun, NonFiniteOutputFailsTheRenderAndSaysWhereItBegins)
{
    writeInput ("mono-44100.wav", testSignal (44100.0, 1, 1.0), 24);

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        double rate;
        double seconds;
        size_t channels;         // of the file: a stereo port's NaN and infinity mix down to one NaN
        double nonFiniteFrom;    // < 0: none
    };

    const Case cases[] = {
        { "stereo", { "--demo-seconds", "2", "--set", "Non-finite from=1.5" }, 48000.0, 2.0, 2, 1.5 },
        { "mono", { "-i", folder.file ("mono-44100.wav"), "--set", "Non-finite from=0.25" }, 44100.0, 1.0, 1, 0.25 },
        { "clean", { "--demo-seconds", "2" }, 48000.0, 2.0, 2, -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.file (std::string (c.name) + ".wav");
        std::vector<std::string> arguments { "render", signalPluginPath(), "-o", out, "--bits", "32" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = host (arguments);

        host::AudioData written;
        std::string error;
        ASSERT_TRUE (host::readAudioFile (out, written, error)) << error << "\n" << run.output;

        size_t nonFiniteInFile = 0;

        for (const auto& channel : written.channels)
            for (auto sample : channel)
                nonFiniteInFile += std::isfinite (sample) ? 0 : 1;

        if (c.nonFiniteFrom < 0.0)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (nonFiniteInFile, 0u);
            EXPECT_EQ (run.output.find ("non-finite"), std::string::npos) << run.output;
            continue;
        }

        const auto first = static_cast<size_t> (std::llround (c.nonFiniteFrom * c.rate));
        const auto last = static_cast<size_t> (c.seconds * c.rate) - 1;
        const auto count = (last - first + 1) * c.channels;

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_EQ (nonFiniteInFile, count);

        for (const auto& expected : { "holds " + std::to_string (count) + " non-finite samples",
                                      "(frame " + std::to_string (first) + ")", "(frame " + std::to_string (last) + ")",
                                      std::string ("peak of its finite samples") })
            EXPECT_NE (run.output.find (expected), std::string::npos) << expected << "\n" << run.output;
    }
}

// What the plug-in logs reaches stderr with its severity; quiet keeps only the errors.
TEST_F (HostProgramRun, PrintsWhatThePluginLogsWithItsSeverity)
{
    struct Case
    {
        bool quiet;
        bool infoShown;
    };

    for (const auto& c : { Case { false, true }, Case { true, false } })
    {
        SCOPED_TRACE (c.quiet ? "quiet" : "not quiet");
        std::vector<std::string> arguments { "render", signalPluginPath(), "-o", folder.file ("log.wav"), "--demo-seconds", "1",
                                             "--set", "Non-finite from=0.5" };

        if (c.quiet)
            arguments.push_back ("-q");

        const auto run = host (arguments);
        EXPECT_EQ (run.output.find ("[plug-in info] activated at 48000 Hz") != std::string::npos, c.infoShown) << run.output;
        EXPECT_NE (run.output.find ("[plug-in error] writes non-finite samples from 0.5 s"), std::string::npos) << run.output;
    }
}

// Interrupted, a render fails cleanly: the output it was writing goes with it.
TEST_F (HostProgramRun, AnInterruptedRenderLeavesNoFileBehind)
{
    const auto log = folder.file ("interrupted.txt");
    const auto process = test::startProgram (test::hostProgramPath(),
                                             { "render", signalPluginPath(), "--realtime", "--demo-seconds", "60", "-o",
                                               folder.file ("interrupted.wav") },
                                             {}, log);
    ASSERT_GT (process, 0);

    // Under way once it says so (the output file is made before).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    std::string said;

    while (said.find ("Rendering in real time") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto bytes = test::readFileBytes (log);
        said.assign (bytes.begin(), bytes.end());
    }

    ASSERT_NE (said.find ("Rendering in real time"), std::string::npos) << said;
    ::kill (process, SIGINT);

    bool stillRunning = false;
    const auto exitCode = test::waitForProgram (process, 30.0, stillRunning);

    if (stillRunning)
        test::stopProgram (process);

    const auto bytes = test::readFileBytes (log);
    said.assign (bytes.begin(), bytes.end());
    EXPECT_EQ (exitCode, std::optional<int> (1)) << said;
    EXPECT_NE (said.find ("the render was stopped"), std::string::npos) << said;

    const auto left = wavFilesIn (folder.getPath());
    EXPECT_TRUE (left.empty()) << left.front();
}

// Interrupted after its last block, while the plug-in saves its state, a render fails all the
// same: the audio loop is over, but the output is not yet kept, so it goes.
TEST_F (HostProgramRun, AnInterruptionAfterTheLastBlockStillFailsTheRender)
{
    const auto log = folder.file ("late.txt");
    const auto gate = folder.file ("gate");
    const auto process = test::startProgram (test::hostProgramPath(),
                                             { "render", signalPluginPath(), "--demo-seconds", "0.5", "-o", folder.file ("late.wav"),
                                               "--save-state", folder.file ("late.state") },
                                             { { "VELMARIN_SIGNAL_TEST_SAVE_GATE", gate } }, log);
    ASSERT_GT (process, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto waitFor = [&deadline] (const std::function<bool()>& condition)
    {
        while (! condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return condition();
    };

    std::string said;
    const auto saving = [&]
    {
        const auto bytes = test::readFileBytes (log);
        said.assign (bytes.begin(), bytes.end());
        return said.find ("saving its state once") != std::string::npos;
    };

    ASSERT_TRUE (waitFor (saving)) << said;
    ::kill (process, SIGINT);

    // The signal is no longer pending once a thread of the host has taken it.
    const auto taken = [process]
    {
        std::ifstream status ("/proc/" + std::to_string (process) + "/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("ShdPnd:", 0) == 0)
                return (std::stoull (line.substr (7), nullptr, 16) & (1ull << (SIGINT - 1))) == 0;

        return false;
    };

    EXPECT_TRUE (waitFor (taken));
    std::ofstream (gate).put ('\n');

    bool stillRunning = false;
    const auto exitCode = test::waitForProgram (process, 60.0, stillRunning);

    if (stillRunning)
        test::stopProgram (process);

    saving();
    EXPECT_EQ (exitCode, std::optional<int> (1)) << said;
    EXPECT_NE (said.find ("the render was stopped after 24000 frames"), std::string::npos) << said;
    EXPECT_FALSE (std::filesystem::exists (folder.file ("late.state")));

    const auto left = wavFilesIn (folder.getPath());
    EXPECT_TRUE (left.empty()) << left.front();
}

// A write that fails, here on a file-size limit, fails the render, whether it happens as the
// blocks are written or only when the last buffered samples go out at the end; nothing is left
// under the output's name or beside it.
TEST_F (HostProgramRun, AFailedWriteFailsTheRenderAndLeavesNoFile)
{
    constexpr int limitKilobytes = 64;

    struct Case
    {
        const char* name;
        const char* demoSeconds;   // of 16 bit stereo at 48000 Hz: 192000 bytes a second
    };

    // 0.4 s is some 77 kB: past the limit by less than the output stream's buffer holds.
    const Case cases[] = { { "in the last buffered samples", "0.4" }, { "while writing blocks", "2" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.file (std::string ("limited-") + c.demoSeconds + ".wav");

        // An ignored SIGXFSZ stays ignored across exec, so writes past the limit fail with EFBIG.
        const auto run = test::runProgram ("/bin/bash",
                                           { "-c", "trap '' XFSZ; ulimit -f " + std::to_string (limitKilobytes) + "; exec \"$0\" \"$@\"",
                                             test::hostProgramPath(), "render", signalPluginPath(), "-o", out, "-q", "--bits", "16",
                                             "--demo-seconds", c.demoSeconds },
                                           {}, folder.file ("output.txt"), 240.0);

        EXPECT_EQ (run.exitCode, std::optional<int> (1)) << run.output;
        EXPECT_NE (run.output.find ("writing " + out + " failed"), std::string::npos) << run.output;

        const auto left = wavFilesIn (folder.getPath());
        EXPECT_TRUE (left.empty()) << left.front();

        for (const auto& file : left)
            std::filesystem::remove (folder.file (file));
    }
}

//==============================================================================
// Sources read in blocks of any size give the samples of one read of everything.
TEST (HostAudioSources, ReadInAnyBlocksTheyGiveTheSamplesOfTheWhole)
{
    struct Case
    {
        const char* name;
        double fromRate, toRate;   // toRate 0: the demo phrase at fromRate
    };

    const Case cases[] = {
        { "44100 to 48000", 44100.0, 48000.0 },
        { "48000 to 44100", 48000.0, 44100.0 },
        { "96000 to 8000", 96000.0, 8000.0 },
        { "8000 to 384000", 8000.0, 384000.0 },
        { "the demo phrase", 44100.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto input = testSignal (c.fromRate, 2, 0.7);
        const auto whole = c.toRate > 0.0 ? host::resample (input, c.toRate) : host::makeDemoPhrase (c.fromRate, 1.6);

        for (const size_t block : { size_t (1), size_t (7), size_t (4096), whole.getNumFrames() })
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (block));

            std::unique_ptr<host::AudioSource> source;

            if (c.toRate > 0.0)
                source = std::make_unique<host::ResamplingSource> (std::make_unique<host::MemorySource> (input), c.toRate);
            else
                source = std::make_unique<host::DemoPhraseSource> (c.fromRate, 1.6);

            ASSERT_EQ (source->getNumFrames(), whole.getNumFrames());

            // One block more than the whole, which reads as silence.
            auto read = host::AudioData::silence (source->getSampleRate(), 2, whole.getNumFrames() + block);
            std::string error;

            for (size_t start = 0; start < read.getNumFrames(); start += block)
            {
                float* const channels[] = { read.channels[0].data() + start, read.channels[1].data() + start };
                ASSERT_TRUE (source->read (channels, std::min (block, read.getNumFrames() - start), error)) << error;
            }

            for (size_t ch = 0; ch < 2; ++ch)
            {
                for (size_t i = 0; i < whole.getNumFrames(); ++i)
                    ASSERT_EQ (read.channels[ch][i], whole.channels[ch][i]) << "channel " << ch << ", frame " << i;

                for (size_t i = whole.getNumFrames(); i < read.getNumFrames(); ++i)
                    ASSERT_EQ (read.channels[ch][i], 0.0f) << "past the end, frame " << i;
            }
        }
    }
}

// Every channel of a file is read, however many it has.
TEST (HostAudioSources, AFileOfManyChannelsIsReadWhole)
{
    test::TemporaryFolder folder;
    const auto path = folder.file ("many.wav");

    // Each channel holds its own number, kept exactly as 32 bit floats.
    auto audio = host::AudioData::silence (48000.0, 70, 100);

    for (size_t c = 0; c < audio.getNumChannels(); ++c)
        std::fill (audio.channels[c].begin(), audio.channels[c].end(), static_cast<float> (c + 1) / 128.0f);

    std::string error;
    ASSERT_TRUE (host::writeWavFile (path, audio, 32, error)) << error;

    host::AudioData read;
    ASSERT_TRUE (host::readAudioFile (path, read, error)) << error;
    ASSERT_EQ (read.getNumChannels(), audio.getNumChannels());

    for (size_t c = 0; c < audio.getNumChannels(); ++c)
        EXPECT_EQ (read.channels[c], audio.channels[c]) << "channel " << c;
}

} // namespace
