/*
 * Parses the velmarin-host command line into one Options record, runs the info, render or gui
 * command it names, and turns every failure into a message on err with an exit code: 2 for bad
 * arguments, 1 for any other failure, 0 on success. Each command opens the CLAP library and
 * creates a plug-in instance. info prints the descriptor, ports and parameters; gui hands the
 * instance to a GuiSession before the plug-in is created; render streams an input source through
 * the plug-in into a WAV sink. render checks whatever can fail late before it creates the output,
 * and commits the output only when no interruption was seen.
 */
#include "HostCommands.h"

#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "GuiSession.h"
#include "Render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits.h>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace velmarin::host
{

namespace
{
// Printed for --help and after every argument error; the options listed here are written by hand,
// apart from parseOptions, and the two must be kept in step.
const char* const usageText =
    "Usage:\n"
    "  velmarin-host info   [PLUGIN.clap] [--plugin-id ID]\n"
    "  velmarin-host render [PLUGIN.clap] [options]\n"
    "  velmarin-host gui    [PLUGIN.clap] [--seconds S] [--screenshot FILE.png] [--click-gear] [--openings N]\n"
    "                       [--display NAME]\n"
    "\n"
    "PLUGIN.clap defaults to Velmarin.clap beside this program; a bare file name is\n"
    "looked for in the current folder.\n"
    "\n"
    "render options:\n"
    "  -i, --input FILE       input WAV or AIFF; without it a built-in demo phrase is used\n"
    "  -o, --output FILE      output WAV (default: velmarin-demo.wav, or <input>-velmarin.wav)\n"
    "  --sample-rate HZ       render sample rate (default: the input's, 48000 for the demo)\n"
    "  --block-size N         frames per block (default 512)\n"
    "  --tempo BPM            host tempo (default 120)\n"
    "  --play-from SECONDS    the transport starts playing here (default 0)\n"
    "  --play-to SECONDS      the transport stops here (default: plays to the end)\n"
    "  --no-transport         behave as a free-running host without any transport\n"
    "  --set KEY=VALUE[@SEC]  set a parameter, by CLAP id or name, to a number (a whole\n"
    "                         one for stepped parameters) or a text such as \"Pause\";\n"
    "                         with @SEC it changes at that time, within the render\n"
    "  --load-state FILE      load the plug-in state from FILE before rendering\n"
    "  --save-state FILE      save the plug-in state to FILE after rendering\n"
    "  --tail SECONDS         silence appended to the input (default 0)\n"
    "  --realtime             render at the speed of the audio clock, as a sound card would,\n"
    "                         so that the plug-in can be driven from outside while it plays;\n"
    "                         without it the plug-in is told it renders offline (\"clap.render\")\n"
    "  --demo-seconds SECONDS length of the demo phrase (default 10)\n"
    "  --bits 16|24|32        output sample format (default 24; 32 is float)\n"
    "  --plugin-id ID         which plug-in of the file to use (default: the first)\n"
    "  --progress             always show the progress bar\n"
    "  -q, --quiet            print errors only\n"
    "\n"
    "gui: opens an X11 window with the plug-in's editor embedded in it while the demo\n"
    "phrase plays through the plug-in (closing the window ends an opening early):\n"
    "  --seconds S            how long the editor stays open (default 10)\n"
    "  --screenshot FILE      save the window as a PNG image at the end of the first opening\n"
    "  --click-gear           once the editor has drawn itself, click its settings gear (X11\n"
    "                         test events) and go on running; the screenshot shows what followed\n"
    "  --openings N           create, show, hide and destroy the editor N times (default 1)\n"
    "  --display NAME         the X display to use (default: $DISPLAY)\n";

// The character goes through unsigned char because std::tolower is undefined for negative values
// other than EOF; it works byte by byte, so "Mix" becomes "mix" but letters outside ASCII are left
// as the current C locale treats them.
std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

// Strips only spaces and tabs at both ends, not newlines: " 0.5\t" gives "0.5", and an empty or
// all-blank text gives an empty string.
std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");

    if (first == std::string::npos)
        return {};

    const auto last = text.find_last_not_of (" \t");
    // A non-blank character exists here, so last is at least first and the length is at least 1.
    return text.substr (first, last - first + 1);
}

// A number counts only when strtod consumes the whole trimmed text and the result is finite: " -2
// " gives -2 and "1e3" gives 1000, while "1.5x", "", "nan", "inf" and an overflowing "1e400" give
// nullopt.
std::optional<double> parseNumber (const std::string& text)
{
    const auto trimmed = trim (text);

    if (trimmed.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (trimmed.c_str(), &end);

    if (end == trimmed.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// Seven significant digits in the stream's default notation: 0.10000000149 prints "0.1", 48000
// prints "48000" and 1e7 prints "1e+07"; isWithinRange depends on this exact precision.
std::string formatNumber (double value)
{
    std::ostringstream s;
    s << std::setprecision (7) << value;
    return s.str();
}

// Resolves the running program through /proc/self/exe and returns its folder without a trailing
// slash; when readlink fails or the path holds no slash it falls back to ".", which makes the
// default plug-in "./Velmarin.clap".
std::string executableFolder()
{
    char buffer[PATH_MAX] {};
    // readlink does not terminate the buffer, so the returned length n is used to build the
    // string, and one byte of the buffer is kept spare.
    const auto n = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);

    if (n <= 0)
        return ".";

    std::string path (buffer, static_cast<size_t> (n));
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? "." : path.substr (0, slash);
}

// Replaces data with the whole file; false only when the file cannot be opened or a read sets
// badbit, so an empty file gives true with empty data.
bool readBinaryFile (const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        return false;

    data.assign (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
    return ! file.bad();
}

// Writes to path + ".part" and renames that over path, so on POSIX a reader sees either the old
// file or the whole new one, never a half-written one.
bool writeBinaryFile (const std::string& path, const std::vector<uint8_t>& data)
{
    const auto temporary = path + ".part";

    {
        std::ofstream file (temporary, std::ios::binary | std::ios::trunc);

        if (! file)
            return false;

        file.write (reinterpret_cast<const char*> (data.data()), static_cast<std::streamsize> (data.size()));

        // This check catches a failed write before the rename could put an incomplete file at
        // path.
        if (! file)
            return false;
    }

    return std::rename (temporary.c_str(), path.c_str()) == 0;
}

// Whether writeBinaryFile could put a file at path: its temporary file can be
// made, and nothing but a file stands at the path itself.
bool canWriteFileAt (const std::string& path)
{
    // The error_code overloads keep a missing or unreadable path from throwing; such a path is
    // judged by the test file below.
    std::error_code error;

    // A folder or any other non-regular entry at the path cannot be renamed over, so it fails
    // here.
    if (std::filesystem::exists (path, error) && ! std::filesystem::is_regular_file (path, error))
        return false;

    const auto temporary = path + ".part";
    // Opening with app creates the temporary file without truncating one that is already there;
    // the stream closes at the end of this expression, before the removal.
    const bool made = static_cast<bool> (std::ofstream (temporary, std::ios::binary | std::ios::app));
    std::filesystem::remove (temporary, error);
    return made;
}

// Joins the known flag words with commas and no spaces, in a fixed order: automatable plus stepped
// gives "automatable,stepped"; no known flag gives an empty text, and other bits are not shown.
std::string describeFlags (uint32_t flags)
{
    std::string text;
    const auto add = [&text] (const char* word) { text += text.empty() ? word : std::string (",") + word; };

    if ((flags & clapabi::paramIsAutomatable) != 0) add ("automatable");
    if ((flags & clapabi::paramIsStepped) != 0)     add ("stepped");
    if ((flags & clapabi::paramIsEnum) != 0)        add ("enum");
    if ((flags & clapabi::paramIsBypass) != 0)      add ("bypass");
    if ((flags & clapabi::paramIsReadonly) != 0)    add ("read-only");
    if ((flags & clapabi::paramIsHidden) != 0)      add ("hidden");

    return text;
}

// 1 gives "mono", 2 gives "stereo", any other count such as 6 gives "6 channels".
std::string channelWord (size_t channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string (channels) + " channels";
}

// Every setting one command line can carry, for all three commands; its defaults are the ones
// usageText names, and options that the chosen command does not use are accepted and ignored.
struct Options
{
    std::string command;
    std::string pluginPath;
    std::string pluginId;
    std::string input;
    std::string output;
    // Empty means the input's own rate, or 48000 for the demo phrase.
    std::optional<double> sampleRate;
    uint32_t blockSize = 512;
    double tempo = 120.0;
    double playFrom = 0.0;
    // A negative value means the transport plays to the end; parseOptions compares it with
    // playFrom only when it is not negative.
    double playTo = -1.0;
    bool transport = true;
    std::vector<std::string> assignments;
    std::string loadState;
    std::string saveState;
    double tail = 0.0;
    double demoSeconds = 10.0;
    int bits = 24;
    bool progress = false;
    bool quiet = false;
    bool realtime = false;
    GuiSettings gui;
};

// Any failure reported as "velmarin-host: message"; thrown while parsing it gives exit code 2 with
// the usage text, thrown later it gives exit code 1.
class CommandError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A bad argument found once the plug-in or the input is known (a --set the plug-in cannot
// take): exit code 2, as for any bad argument.
class ArgumentError : public CommandError
{
public:
    using CommandError::CommandError;
};

// Whether a value lies within a parameter's range. Bounds often come as floats widened to
// doubles (0.1 becomes 0.10000000149...): a value that reads as a bound, at the precision info
// prints bounds with, is that bound.
bool isWithinRange (double value, const ParamInfo& param)
{
    // The plain inclusive check; only a value outside it goes on to the printed comparison.
    if (value >= param.minValue && value <= param.maxValue)
        return true;

    // Compares the printed forms with the nearer bound: a maximum of 0.10000000149 and a value of
    // 0.1 both print "0.1", so 0.1 passes, while 0.1000001 prints "0.1000001" and is rejected.
    return formatNumber (value) == formatNumber (value < param.minValue ? param.minValue : param.maxValue);
}

// argv[0] is skipped and the first argument is taken as the command, unchecked here; options then
// come in any order and may repeat, the last one winning, except --set, which gathers every
// occurrence. Checks that compare options with each other run after the loop, so their order on
// the line does not matter.
Options parseOptions (int argc, const char* const* argv)
{
    Options options;
    std::vector<std::string> args (argv + 1, argv + argc);

    // A bare program name with no command ends here, reported with the usage text.
    if (args.empty())
        throw CommandError ("no command given");

    options.command = args.front();

    // Moves i onto the value so the loop skips it; the value is taken as it stands even when it
    // starts with '-', so "-o -q" names an output file "-q".
    const auto needValue = [&args] (size_t& i) -> std::string
    {
        if (i + 1 >= args.size())
            throw CommandError ("option " + args[i] + " needs a value");

        return args[++i];
    };

    // name refers to args[i] before needValue moves i on, so the message names the option rather
    // than its value.
    const auto needNumber = [&] (size_t& i) -> double
    {
        const auto& name = args[i];
        const auto value = parseNumber (needValue (i));

        if (! value)
            throw CommandError ("option " + name + " needs a number");

        return *value;
    };

    // Starts at 1 because args[0] is the command.
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "-i" || arg == "--input")             options.input = needValue (i);
        else if (arg == "-o" || arg == "--output")       options.output = needValue (i);
        else if (arg == "--sample-rate")                 options.sampleRate = needNumber (i);
        else if (arg == "--block-size")
        {
            const auto value = needNumber (i);

            // The floor test rejects fractions such as 512.5; NaN cannot reach it, since
            // parseNumber rejects non-finite values.
            if (value < 1 || value > 65536 || value != std::floor (value))
                throw CommandError ("--block-size must be a whole number from 1 to 65536");

            options.blockSize = static_cast<uint32_t> (value);
        }
        else if (arg == "--tempo")                       options.tempo = needNumber (i);
        else if (arg == "--play-from")                   options.playFrom = needNumber (i);
        else if (arg == "--play-to")                     options.playTo = needNumber (i);
        else if (arg == "--no-transport")                options.transport = false;
        else if (arg == "--set")                         options.assignments.push_back (needValue (i));
        else if (arg == "--load-state")                  options.loadState = needValue (i);
        else if (arg == "--save-state")                  options.saveState = needValue (i);
        else if (arg == "--tail")                        options.tail = needNumber (i);
        else if (arg == "--demo-seconds")                options.demoSeconds = needNumber (i);
        else if (arg == "--bits")
        {
            const auto value = needNumber (i);

            // Compared as doubles, so "24" and "24.0" pass and 24.5 fails.
            if (value != 16 && value != 24 && value != 32)
                throw CommandError ("--bits must be 16, 24 or 32");

            options.bits = static_cast<int> (value);
        }
        else if (arg == "--plugin-id")                   options.pluginId = needValue (i);
        else if (arg == "--seconds")
        {
            options.gui.seconds = needNumber (i);

            if (options.gui.seconds < 0.0 || options.gui.seconds > 86400.0)
                throw CommandError ("--seconds must be between 0 and 86400");
        }
        else if (arg == "--screenshot")                  options.gui.screenshotPath = needValue (i);
        else if (arg == "--click-gear")                  options.gui.clickGear = true;
        else if (arg == "--openings")
        {
            const auto value = needNumber (i);

            if (value < 1 || value > 1000 || value != std::floor (value))
                throw CommandError ("--openings must be a whole number from 1 to 1000");

            options.gui.openings = static_cast<int> (value);
        }
        else if (arg == "--display")                     options.gui.display = needValue (i);
        else if (arg == "--progress")                    options.progress = true;
        else if (arg == "--realtime")                    options.realtime = true;
        else if (arg == "-q" || arg == "--quiet")        options.quiet = true;
        else if (! arg.empty() && arg[0] == '-')
            throw CommandError ("unknown option " + arg);
        else if (options.pluginPath.empty())
            options.pluginPath = arg;
        else
            throw CommandError ("unexpected argument " + arg);
    }

    // The default plug-in sits beside the executable, while a path given on the line is used as it
    // stands, relative to the current folder.
    if (options.pluginPath.empty())
        options.pluginPath = executableFolder() + "/Velmarin.clap";

    // Checked only when given: the demo's 48000 and an input file's own rate are not checked here.
    if (options.sampleRate && (*options.sampleRate < 8000.0 || *options.sampleRate > 384000.0))
        throw CommandError ("--sample-rate must be between 8000 and 384000");

    // Zero and below are rejected and 999 itself is allowed.
    if (! (options.tempo > 0.0 && options.tempo <= 999.0))
        throw CommandError ("--tempo must be above 0 and at most 999");

    // With --play-from 2, a --play-to of 2 fails and 3 passes; the default -1 skips the
    // comparison.
    if (options.playFrom < 0.0 || (options.playTo >= 0.0 && options.playTo <= options.playFrom))
        throw CommandError ("--play-to must come after --play-from, and neither may be negative");

    if (options.tail < 0.0 || options.tail > 3600.0)
        throw CommandError ("--tail must be between 0 and 3600 seconds");

    if (options.demoSeconds <= 0.0 || options.demoSeconds > 3600.0)
        throw CommandError ("--demo-seconds must be above 0 and at most 3600");

    return options;
}

// instance is declared after library, so it is destroyed first, before the library it was made
// from is closed.
struct LoadedPlugin
{
    std::unique_ptr<ClapLibrary> library;
    std::unique_ptr<PluginInstance> instance;
};

// Opens the library, wraps an instance around it, sets how much of the plug-in's log is printed
// and creates the plug-in with the chosen id; each failure throws with the message the opening or
// creating code left in error.
LoadedPlugin loadPlugin (const Options& options)
{
    LoadedPlugin loaded;
    std::string error;
    loaded.library = ClapLibrary::open (options.pluginPath, error);

    if (loaded.library == nullptr)
        throw CommandError (error);

    loaded.instance = std::make_unique<PluginInstance> (*loaded.library);
    loaded.instance->setLogPrinting (options.quiet ? LogPrinting::errors : LogPrinting::all);

    if (! loaded.instance->create (options.pluginId, error))
        throw CommandError (error);

    return loaded;
}

// Prints the descriptor, both directions of audio ports and a table of every parameter with its
// range, default, current value as the plug-in's own text, and flags.
int runInfo (const Options& options, std::ostream& out)
{
    auto loaded = loadPlugin (options);
    auto& instance = *loaded.instance;
    const auto* d = instance.getDescriptor();
    // Null strings in the descriptor print as empty, since streaming a null const char* is
    // undefined.
    const auto text = [] (const char* s) { return std::string (s != nullptr ? s : ""); };

    out << text (d->name) << " " << text (d->versionString) << " by " << text (d->vendor) << "\n";
    out << "  id:          " << text (d->id) << "\n";
    out << "  description: " << text (d->description) << "\n";

    std::string features;

    // features is a null-terminated array of strings; a null array gives an empty list.
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features += (features.empty() ? "" : ", ") + std::string (*f);

    out << "  features:    " << features << "\n";
    out << "  CLAP:        " << d->version.major << "." << d->version.minor << "." << d->version.revision << "\n";
    out << "  file:        " << options.pluginPath << "\n";

    out << "Audio ports:\n";

    // Inputs are listed first, then outputs.
    for (const bool isInput : { true, false })
    {
        for (const auto& port : instance.getPorts (isInput))
        {
            out << "  " << (isInput ? "input " : "output") << " " << port.id << "  \"" << port.name << "\"  "
                << port.channelCount << " channel" << (port.channelCount == 1 ? "" : "s")
                << ", " << (port.portType.empty() ? "no type" : port.portType)
                << ((port.flags & clapabi::audioPortIsMain) != 0 ? ", main" : "");

            // invalidId marks a port that has no in-place partner.
            if (port.inPlacePair != clapabi::invalidId)
                out << ", in place with " << (isInput ? "output " : "input ") << port.inPlacePair;

            out << "\n";
        }
    }

    const auto params = instance.getParams();
    out << "Parameters: " << params.size() << "\n";
    // setw applies only to the next item while std::left stays set on the stream; a longer text
    // widens its column and shifts the rest of that row.
    out << "  " << std::left << std::setw (11) << "id" << std::setw (34) << "name" << std::setw (10) << "min"
        << std::setw (10) << "max" << std::setw (10) << "default" << std::setw (30) << "value" << "flags\n";

    for (const auto& param : params)
    {
        const auto value = instance.getParamValue (param.id);
        // "?" is printed when either the value or its text cannot be had.
        const auto valueText = value ? instance.valueToText (param.id, *value) : std::nullopt;

        out << "  " << std::left << std::setw (11) << param.id << std::setw (34) << ("\"" + param.name + "\"")
            << std::setw (10) << formatNumber (param.minValue) << std::setw (10) << formatNumber (param.maxValue)
            << std::setw (10) << formatNumber (param.defaultValue)
            << std::setw (30) << (valueText ? ("\"" + *valueText + "\"") : std::string ("?"))
            << describeFlags (param.flags) << "\n";
    }

    return 0;
}

// The screenshot path is checked before anything opens, so a bad path fails at once. The instance
// is built here, not by loadPlugin, because the GuiSession must exist between the instance's
// construction and create(); the locals are destroyed in reverse, session first, then instance,
// then library. With --quiet the session's step report goes to a stream that is thrown away, while
// the plug-in's log still prints its errors.
int runGui (const Options& options, std::ostream& out)
{
    if (! options.gui.screenshotPath.empty() && ! canWriteFileAt (options.gui.screenshotPath))
        throw CommandError ("cannot write the screenshot " + options.gui.screenshotPath);

    std::string error;
    auto library = ClapLibrary::open (options.pluginPath, error);

    if (library == nullptr)
        throw CommandError (error);

    PluginInstance instance (*library);
    instance.setLogPrinting (options.quiet ? LogPrinting::errors : LogPrinting::all);

    // The host's side of the editor is offered before the plug-in exists, as a host's extensions are.
    GuiSession session (instance, options.gui);

    if (! instance.create (options.pluginId, error))
        throw CommandError (error);

    std::ostringstream quietOut;
    session.run (options.quiet ? quietOut : out);
    return 0;
}

// Ctrl-C or a TERM signal during a render stops it cleanly, so the partly written output goes
// with it, up to the moment the output is committed; a second one ends the program at once, as
// the handler is reset by the first.
std::atomic<bool> renderInterrupted { false };

// Only stores to a lock-free atomic, one of the few things a signal handler may do.
extern "C" void interruptRender (int)
{
    renderInterrupted.store (true);
}

// Installs interruptRender for SIGINT and SIGTERM while it lives and puts the previous handlers
// back when it goes; the flag is a single global, so only one should be alive at a time.
class InterruptibleRender
{
public:
    InterruptibleRender()
    {
        // The handler relies on the store being lock-free; the build fails on a platform where it
        // is not.
        static_assert (std::atomic<bool>::is_always_lock_free);
        // Cleared here so an interruption left from an earlier render does not carry over.
        renderInterrupted.store (false);

        struct sigaction action {};
        action.sa_handler = interruptRender;
        // SA_RESETHAND makes the handler one-shot, so a second signal gets the default action;
        // SA_RESTART lets system calls interrupted by the signal resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGINT, &action, &previousInterrupt);
        ::sigaction (SIGTERM, &action, &previousTerminate);
    }

    ~InterruptibleRender()
    {
        ::sigaction (SIGINT, &previousInterrupt, nullptr);
        ::sigaction (SIGTERM, &previousTerminate, nullptr);
    }

    // The pointer is handed to the render settings, which read it between blocks.
    const std::atomic<bool>* flag() const noexcept { return &renderInterrupted; }
    bool happened() const noexcept { return renderInterrupted.load(); }

private:
    // The dispositions found on entry, restored by the destructor.
    struct sigaction previousInterrupt {}, previousTerminate {};
};

// On a terminal it redraws a 40-character bar on one line with "\r"; elsewhere it prints a line at
// each quarter. Whether it is a terminal is decided by isatty on STDERR_FILENO, whatever stream it
// writes to.
class ProgressBar
{
public:
    ProgressBar (bool enabled, std::ostream& stream)
        : show (enabled), err (stream), terminal (::isatty (STDERR_FILENO) != 0)
    {
    }

    void update (double fraction)
    {
        if (! show)
            return;

        // Truncated toward zero: a fraction of 0.37 gives 37%, which fills 37 * 40 / 100 = 14 of
        // the 40 places.
        const auto percent = static_cast<int> (std::clamp (fraction, 0.0, 1.0) * 100.0);

        if (terminal)
        {
            const auto now = std::chrono::steady_clock::now();

            // Unchanged percentages are skipped, and redraws are limited to one per 100 ms except
            // for 100%, so the final line, which ends with a newline, is never dropped.
            if (percent == lastPercent || (percent < 100 && now - lastDraw < std::chrono::milliseconds (100)))
                return;

            lastDraw = now;
            const auto filled = percent * 40 / 100;
            err << "\rRendering [" << std::string (static_cast<size_t> (filled), '#')
                << std::string (static_cast<size_t> (40 - filled), '.') << "] " << std::setw (3) << percent << "%"
                << (percent == 100 ? "\n" : "") << std::flush;
        }
        else if (percent / 25 > lastMilestone)
        {
            lastMilestone = percent / 25;

            if (lastMilestone > 0)
                err << "Rendering: " << lastMilestone * 25 << "%\n" << std::flush;
        }

        // Kept in both modes, though only the terminal mode reads it.
        lastPercent = percent;
    }

private:
    bool show;
    std::ostream& err;
    bool terminal;
    int lastPercent = -1;
    int lastMilestone = 0;
    std::chrono::steady_clock::time_point lastDraw {};
};

// The steps run in a set order: input source, output path, state-file check, plug-in load and
// optional state load, --set checks, render settings, signal handler, output file, render, state
// save, interruption check, commit, report, state file write and finally the non-finite check;
// each failure throws, and every throw before the commit leaves no output kept.
int runRender (const Options& options, std::ostream& out, std::ostream& err)
{
    // Input first: a bad file should fail before any plug-in work. It is read as the render
    // goes, as the output is written, so neither is ever held whole.
    std::unique_ptr<AudioSource> input;
    std::string inputDescription;
    std::string error;

    if (options.input.empty())
    {
        // The demo is generated at the requested rate, or 48000, so it is never resampled.
        input = std::make_unique<DemoPhraseSource> (options.sampleRate.value_or (48000.0), options.demoSeconds);
        inputDescription = "the built-in demo phrase";
    }
    else
    {
        input = AudioFileSource::open (options.input, error);

        if (input == nullptr)
            throw CommandError (error);

        // More than two channels are rejected before the plug-in is loaded.
        if (input->getNumChannels() > 2)
            throw CommandError (options.input + " has " + std::to_string (input->getNumChannels())
                                + " channels; only mono and stereo files can be rendered");

        inputDescription = options.input;

        // Resampling is added only when a requested rate differs from the file's; the description
        // keeps the file's own rate.
        if (options.sampleRate && *options.sampleRate != input->getSampleRate())
        {
            inputDescription += " (resampled from " + formatNumber (input->getSampleRate()) + " Hz)";
            input = std::make_unique<ResamplingSource> (std::move (input), *options.sampleRate);
        }
    }

    auto outputPath = options.output;

    if (outputPath.empty())
    {
        if (options.input.empty())
        {
            outputPath = "velmarin-demo.wav";
        }
        else
        {
            // The extension is cut only when the last dot lies after the last slash:
            // "dir/song.aiff" gives "dir/song-velmarin.wav", while "v1.2/song" keeps its dot and
            // gives "v1.2/song-velmarin.wav".
            auto stem = options.input;
            const auto dot = stem.find_last_of ('.');
            const auto slash = stem.find_last_of ('/');

            if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                stem = stem.substr (0, dot);

            outputPath = stem + "-velmarin.wav";
        }
    }

    // Whatever can fail after the render is checked before it, so that a
    // failed run leaves no output behind.
    if (! options.saveState.empty() && ! canWriteFileAt (options.saveState))
        throw CommandError ("cannot write the state file " + options.saveState);

    // Input length plus tail: it bounds the times of --set changes and decides whether the
    // progress bar shows.
    const auto totalSeconds = input->getSeconds() + options.tail;

    auto loaded = loadPlugin (options);
    auto& instance = *loaded.instance;
    const auto* d = instance.getDescriptor();
    // Report lines go to out unless --quiet; errors never pass through here, they leave as
    // exceptions.
    const auto say = [&] (const std::string& line) { if (! options.quiet) out << line << "\n"; };

    say (std::string ("Loaded ") + d->name + " " + d->versionString + " (" + d->id + ") from " + options.pluginPath);

    // The state is read and handed to the plug-in before any --set is checked, and the plug-in may
    // reject it.
    if (! options.loadState.empty())
    {
        std::vector<uint8_t> state;

        if (! readBinaryFile (options.loadState, state))
            throw CommandError ("cannot read the state file " + options.loadState);

        if (! instance.loadState (state))
            throw CommandError ("the plug-in rejected the state in " + options.loadState);

        say ("Loaded the plug-in state from " + options.loadState + " (" + std::to_string (state.size()) + " bytes)");
    }

    const auto params = instance.getParams();
    RenderSettings settings;

    // Each --set is parsed, matched to a parameter by id or name, turned into a number directly or
    // through the plug-in's textToValue, then checked for range, whole steps and time;
    // "Mix=50%@2.5" gives key "Mix", text "50%" for the plug-in to read, and a change at 2.5 s.
    for (const auto& assignmentText : options.assignments)
    {
        const auto assignment = parseAssignment (assignmentText);

        if (! assignment)
            throw ArgumentError ("--set expects KEY=VALUE or KEY=VALUE@SECONDS, not \"" + assignmentText + "\"");

        const auto param = findParam (params, assignment->key);

        if (! param)
            throw ArgumentError ("no parameter with the id or name \"" + assignment->key + "\" (see the info command)");

        // A number is tried first, so a text that parses as a number never reaches textToValue.
        auto value = parseNumber (assignment->value);

        if (! value)
            value = instance.textToValue (param->id, assignment->value);

        if (! value)
            throw ArgumentError ("\"" + assignment->value + "\" is not a value of " + param->name);

        if (! isWithinRange (*value, *param))
            throw ArgumentError (param->name + " takes values from " + formatNumber (param->minValue) + " to "
                                 + formatNumber (param->maxValue) + ", not " + formatNumber (*value));

        // A value that reads as a bound goes to the plug-in as that bound.
        value = std::clamp (*value, param->minValue, param->maxValue);

        // Checked after the clamp, so a stepped maximum of 3 given as 3.0000001, which prints as
        // "3", becomes 3 and passes.
        if ((param->flags & clapabi::paramIsStepped) != 0 && *value != std::floor (*value))
            throw ArgumentError (param->name + " takes whole numbers, not " + formatNumber (*value));

        // A change at exactly totalSeconds is rejected; parseAssignment rejects negative @ times,
        // so a negative time can come only from an assignment without @, and it always passes.
        if (assignment->atSeconds >= totalSeconds)
            throw ArgumentError ("the change of " + param->name + " at " + formatNumber (assignment->atSeconds)
                                 + " s falls outside the render, which lasts " + formatNumber (totalSeconds) + " s");

        settings.params.push_back ({ param->id, *value, assignment->atSeconds });

        const auto text = instance.valueToText (param->id, *value);
        say ("Set " + param->name + " (id " + std::to_string (param->id) + ") to " + (text ? *text : formatNumber (*value))
             + (assignment->atSeconds >= 0.0 ? " at " + formatNumber (assignment->atSeconds) + " s" : ""));
    }

    settings.blockSize = options.blockSize;
    settings.transport = options.transport;
    settings.tempo = options.tempo;
    settings.playFrom = options.playFrom;
    settings.playTo = options.playTo;
    settings.tailSeconds = options.tail;
    settings.realtime = options.realtime;

    // A 10 s demo shows no bar unless --progress is given; a render of 60 s or more shows one on
    // its own, and --quiet hides it in every case.
    ProgressBar progress (! options.quiet && (options.progress || totalSeconds >= 60.0), err);
    settings.onProgress = [&progress] (double fraction) { progress.update (fraction); };

    say ("Input: " + inputDescription + ", " + formatNumber (std::round (input->getSeconds() * 100.0) / 100.0) + " s, "
         + channelWord (input->getNumChannels()) + ", " + formatNumber (input->getSampleRate()) + " Hz");

    // From the moment the output file exists, an interruption removes it.
    const InterruptibleRender interruptible;
    settings.stop = interruptible.flag();

    // The output takes the input source's rate and channel count.
    auto output = WavFileSink::create (outputPath, input->getSampleRate(), input->getNumChannels(), options.bits, error);

    if (output == nullptr)
        throw CommandError (error);

    if (options.realtime)
    {
        // Shown at once: whoever drives the plug-in meanwhile waits for this line.
        say ("Rendering in real time for " + formatNumber (std::round (totalSeconds * 100.0) / 100.0) + " s");
        // Flushed here because out may be a buffered pipe that the outside driver reads.
        out << std::flush;
    }

    const auto started = std::chrono::steady_clock::now();
    // A failed render throws before the commit, so its output is not kept.
    const auto result = render (instance, *input, *output, settings);

    if (! result.ok)
        throw CommandError (result.error);

    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    std::string transport = "no transport";

    if (options.transport)
        transport = "transport at " + formatNumber (options.tempo) + " BPM playing from " + formatNumber (options.playFrom)
                  + " s to " + (options.playTo < 0.0 ? std::string ("the end") : formatNumber (options.playTo) + " s");

    const auto sampleRate = input->getSampleRate();
    const auto& summary = result.summary;
    // Frames to seconds at the render rate: 480000 frames at 48000 Hz give 10 s.
    const auto seconds = [sampleRate] (uint64_t frames) { return static_cast<double> (frames) / sampleRate; };

    // Times are rounded to hundredths by std::round (x * 100) / 100.
    say ("Rendered " + formatNumber (std::round (seconds (summary.getFrames()) * 100.0) / 100.0) + " s in "
         + std::to_string (result.blocks) + " blocks of up to " + std::to_string (options.blockSize) + " frames at "
         + formatNumber (sampleRate) + " Hz, " + transport + " (" + formatNumber (std::round (elapsed * 100.0) / 100.0)
         + " s)");

    if (result.latency > 0)
        say ("The plug-in reports a latency of " + std::to_string (result.latency) + " samples (not compensated)");

    if (! result.outputEvents.empty())
        say ("The plug-in reported " + std::to_string (result.outputEvents.size()) + " parameter events");

    std::optional<std::vector<uint8_t>> state;

    // The state is taken after the render but before the commit, so a failure here still leaves no
    // output; it goes to disk only once the output is kept.
    if (! options.saveState.empty())
    {
        state = instance.saveState();

        if (! state)
            throw CommandError ("the plug-in could not save its state");
    }

    // The audio loop only hears of an interruption between blocks; one after the last block, or
    // while the state was saved, stops the run here, before the output is kept.
    if (interruptible.happened())
        throw CommandError (describeStoppedRender (summary.getFrames()));

    // Committing is what keeps the output file.
    if (! output->commit (error))
        throw CommandError (error);

    // The peak of what can be heard; samples that are not numbers are counted apart.
    const auto peak = summary.getPeak();
    const auto nonFinite = summary.getNonFiniteSamples();

    // The peak is shown as 20 * log10 (peak) rounded to tenths: 0.5 gives -6.0206, rounded to -6.0
    // and printed "-6 dBFS"; a peak of 0 prints "silent".
    say ("Wrote " + outputPath + " (" + channelWord (input->getNumChannels()) + ", "
         + (options.bits == 32 ? std::string ("32-bit float") : std::to_string (options.bits) + "-bit") + " WAV, "
         + (nonFinite > 0 ? "peak of its finite samples " : "peak ")
         + (peak > 0.0f ? formatNumber (std::round (20.0 * std::log10 (peak) * 10.0) / 10.0) + " dBFS" : std::string ("silent"))
         + ")");

    if (state)
    {
        // Written through a temporary file and a rename, like every state file here.
        if (! writeBinaryFile (options.saveState, *state))
            throw CommandError ("cannot write the state file " + options.saveState);

        say ("Saved the plug-in state to " + options.saveState + " (" + std::to_string (state->size()) + " bytes)");
    }

    // Kept for a look at it, but a render whose output is not all numbers has failed.
    if (nonFinite > 0)
        throw CommandError ("the plug-in's output holds " + std::to_string (nonFinite) + " non-finite samples (NaN or infinite), from "
                            + formatNumber (seconds (summary.getFirstNonFiniteFrame())) + " s (frame "
                            + std::to_string (summary.getFirstNonFiniteFrame()) + ") to "
                            + formatNumber (seconds (summary.getLastNonFiniteFrame())) + " s (frame "
                            + std::to_string (summary.getLastNonFiniteFrame()) + "); " + outputPath + " is written all the same"
                            + (options.bits == 32 ? std::string (", with them as they are")
                                                  : std::string (", NaN as silence and infinity as full scale")));

    // Reached only when the output and any state file are written and every sample is finite.
    return 0;
}
} // namespace

// A key of digits only is first looked up as an id, read in base 10; if no id matches, or the key
// is not all digits, it is compared with the names case-insensitively after trimming. A parameter
// named "42" is therefore found by name only when no parameter has id 42, and the first match in
// the list wins.
std::optional<ParamInfo> findParam (const std::vector<ParamInfo>& params, const std::string& key)
{
    const auto trimmed = trim (key);

    if (! trimmed.empty() && trimmed.find_first_not_of ("0123456789") == std::string::npos)
    {
        const auto id = std::strtoull (trimmed.c_str(), nullptr, 10);

        for (const auto& param : params)
            if (param.id == id)
                return param;
    }

    const auto wanted = lowerCase (trimmed);

    for (const auto& param : params)
        if (lowerCase (param.name) == wanted)
            return param;

    return std::nullopt;
}

// Splits at the first '=', so the value may itself hold '='; the last '@' in the value starts the
// time, so "Name=a@b@2" gives value "a@b" at 2 s, while "Mode=A@B" fails because "B" is not a
// number. The time must be a finite number of at least 0, and key and value are trimmed and must
// not be empty.
std::optional<ParamAssignment> parseAssignment (const std::string& text)
{
    const auto equals = text.find ('=');

    // "=5" ends here; " =5" passes this test but its key trims to empty and fails below.
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;

    ParamAssignment assignment;
    assignment.key = trim (text.substr (0, equals));
    auto value = text.substr (equals + 1);

    const auto at = value.find_last_of ('@');

    if (at != std::string::npos)
    {
        const auto seconds = parseNumber (value.substr (at + 1));

        if (! seconds || *seconds < 0.0)
            return std::nullopt;

        assignment.atSeconds = *seconds;
        value = value.substr (0, at);
    }

    assignment.value = trim (value);

    if (assignment.key.empty() || assignment.value.empty())
        return std::nullopt;

    return assignment;
}

// Help is recognised before any parsing, and only as the first argument, so it works without a
// plug-in file. Parse errors and unknown commands print the usage text and return 2; a failure
// while running returns 2 for an ArgumentError, without the usage text, and 1 otherwise.
int runHostCommand (int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    if (argc >= 2 && (std::string (argv[1]) == "--help" || std::string (argv[1]) == "-h" || std::string (argv[1]) == "help"))
    {
        out << usageText;
        return 0;
    }

    Options options;

    try
    {
        options = parseOptions (argc, argv);

        // The command is checked only after the whole line parsed, so an option error is reported
        // ahead of an unknown command.
        if (options.command != "info" && options.command != "render" && options.command != "gui")
            throw CommandError ("unknown command \"" + options.command + "\"");
    }
    catch (const CommandError& e)
    {
        err << "velmarin-host: " << e.what() << "\n\n" << usageText;
        return 2;
    }

    try
    {
        if (options.command == "gui")
            return runGui (options, out);

        return options.command == "info" ? runInfo (options, out) : runRender (options, out, err);
    }
    catch (const ArgumentError& e)
    {
        err << "velmarin-host: " << e.what() << "\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        err << "velmarin-host: " << e.what() << "\n";
        return 1;
    }
}

} // namespace velmarin::host
