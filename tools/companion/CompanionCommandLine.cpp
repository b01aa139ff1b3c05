/*
 * Turns the companion's command-line words into a CompanionPlan: help, list, make-steps, or a talk
 * plan holding an ordered list of LinkSteps. One ArgumentReader cursor walks the words. Options
 * set fields on the plan, and each command name hands the cursor to parseLinkStep, which takes
 * that command's values and builds its message with the makers from CompanionMessages.h. Any bad
 * word ends parsing with an ArgumentError naming the problem. Data files are read during parsing,
 * so a missing or oversized file fails before any plan is returned.
 */
#include "CompanionCommandLine.h"

#include "CompanionMessages.h"
#include "StepSequenceData.h"

#include <cmath>
#include <cstdlib>

namespace velmarin::companion
{

// Ranges stated here match the checks in parseLinkStep and parseProgression, such as module type
// 1..13 and division 0..22.
const char* const companionUsageText =
    "Usage:\n"
    "  velmarin-companion list\n"
    "  velmarin-companion make-steps PITCHES FILE\n"
    "  velmarin-companion [--to INSTANCE] [--timeout SECONDS] [--ignore-claim] COMMAND [ARGUMENTS]\n"
    "                     [COMMAND [ARGUMENTS]]...\n"
    "\n"
    "list prints the instances in the link registry (\"no pipe\": the instance has unloaded).\n"
    "make-steps writes the data of a step sequencer playing PITCHES (1 to 16 semitone\n"
    "offsets, such as 0,3,7,12) to FILE.\n"
    "\n"
    "Otherwise the companion attaches to one instance (--to: a pipe name from list, or the\n"
    "instance id the settings overlay shows; default: the most recently refreshed instance\n"
    "whose pipe exists), says hello, runs the commands in order while keeping the link alive,\n"
    "prints the replies and says goodbye. --timeout is how long it waits for each answer\n"
    "(default 3).\n"
    "Before attaching it claims the instance in the lock file beside the registry, and it\n"
    "refuses an instance another companion has claimed; --ignore-claim attaches all the same\n"
    "(for a claim left behind by a companion that did not end cleanly).\n"
    "\n"
    "Commands:\n"
    "  state                      ask for the instance's parameters and print them\n"
    "  snapshot                   ask for the module snapshot and print it\n"
    "  ping VALUE                 ping the instance and print the pong\n"
    "  module TYPE FILE PROGRESSION\n"
    "                             make the first module a module of TYPE (1..13; 3 is the step\n"
    "                             sequencer) with the data in FILE; PROGRESSION is static, wrap\n"
    "                             (each loop wrap steps its slot's lane), notes (MIDI notes step\n"
    "                             the lanes), clock (a quarter note), clock:DIVISION (a note\n"
    "                             division 0..22) or clock:SECONDSs (such as clock:0.5s)\n"
    "  steps PITCHES PROGRESSION  the same with a step sequencer playing PITCHES\n"
    "  modulator ADDRESS KIND FILE\n"
    "                             store FILE as modulator record ADDRESS (1..4) of KIND (1..7)\n"
    "  midi EVENTS                MIDI notes, comma-separated: NOTE[:VELOCITY][@SAMPLE][/CHANNEL]\n"
    "                             (velocity 0 is a note-off; defaults 100, sample 0, channel 1)\n"
    "  reverse MODES              up to seven comma-separated modes, one per loop slot: own (follow\n"
    "                             the Reverse switch), forward or reversed (or 0, 1, 2)\n"
    "  slide SECONDS              pitch glide time, 0 to 60 seconds\n"
    "  pitches LIST               the scale as comma-separated pitch classes 0..11, or none\n"
    "  play start|stop|reset      start, stop, or stop and reset the pitch sequencer\n"
    "  sync off|host|host-reset   whether the sequencer follows the host's transport\n"
    "  preset NAME FILE           load the preset XML in FILE under NAME (the loops keep playing)\n"
    "  wait SECONDS               stay attached, keeping the link alive\n";

namespace
{
// Module data and preset files are small; anything larger is not what the user meant to send.
constexpr juce::int64 maximumFileSize = 1024 * 1024;
// Divisions for clock:DIVISION are numbered 0 to 22.
constexpr int numNoteDivisions = 23;

// Wraps the text in double quotes so that empty or spaced values stay visible in error messages.
std::string quoted (const std::string& text)
{
    return "\"" + text + "\"";
}

std::optional<double> parseNumber (const std::string& text)
{
    // strtod would skip leading whitespace, so it is refused here. Together with the end check
    // below, both " 3" and "3 " are rejected.
    if (text.empty() || std::isspace ((unsigned char) text.front()))
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (text.c_str(), &end);

    // Rejects text with no number, anything after the number, and infinities or NaN. strtod still
    // accepts forms such as "1e2" and "0x10".
    if (end == text.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

int parseInteger (const std::string& text, int minimum, int maximum, const std::string& what)
{
    const auto value = parseNumber (text);

    // Integral values in any strtod form pass: "7.0" gives 7 and "1e1" gives 10, while "7.5"
    // fails. Both ends of the range are inclusive.
    if (! value || *value != std::floor (*value) || *value < minimum || *value > maximum)
        throw ArgumentError (what + " must be a whole number from " + std::to_string (minimum) + " to "
                             + std::to_string (maximum) + ", not " + quoted (text));

    return (int) *value;
}

std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;

    for (;;)
    {
        // Always yields at least one item: "" gives one empty item, "0,,3" an empty middle item,
        // and "5," an empty last item. The number parsers then reject each empty item.
        const auto comma = text.find (',', start);
        items.push_back (text.substr (start, comma == std::string::npos ? std::string::npos : comma - start));

        if (comma == std::string::npos)
            return items;

        start = comma + 1;
    }
}

std::vector<int> parseIntegerList (const std::string& text, int minimum, int maximum, const std::string& what)
{
    std::vector<int> values;

    for (const auto& item : splitList (text))
        values.push_back (parseInteger (item, minimum, maximum, what));

    return values;
}

std::vector<int> parseStepPitches (const std::string& text)
{
    auto pitches = parseIntegerList (text, -24, 24, "a step pitch");

    // An empty list cannot reach this point, because splitList's single empty item fails
    // parseInteger, so the step count is always 1 to 16.
    if (pitches.size() > 16)
        throw ArgumentError ("a step sequencer has at most 16 steps, not " + std::to_string (pitches.size()));

    return pitches;
}

ModulatorProgression parseProgression (const std::string& text)
{
    // Starting from the default keeps every field a branch does not set, such as synced and
    // division for plain clock.
    auto progression = ModulatorProgression::defaultProgression();

    if (text == "static")
        progression.type = progressionStatic;
    else if (text == "wrap")
        progression.type = progressionPerLoopCycle;
    else if (text == "notes")
        progression.type = progressionNoteTriggered;
    else if (text == "clock")
        progression.type = progressionClocked;
    else if (text.rfind ("clock:", 0) == 0)
    {
        progression.type = progressionClocked;
        const auto length = text.substr (6);

        // A trailing s marks seconds and turns sync off: "clock:0.5s" gives 0.5 s unsynced.
        // "clock:7" keeps sync and sets division 7, and "clock:" fails as a note division.
        if (! length.empty() && length.back() == 's')
        {
            const auto seconds = parseNumber (length.substr (0, length.size() - 1));

            if (! seconds || *seconds <= 0.0 || *seconds > 60.0)
                throw ArgumentError ("a clock step in seconds must be above 0 and at most 60, not " + quoted (length));

            progression.synced = false;
            progression.seconds = *seconds;
        }
        else
        {
            progression.division = parseInteger (length, 0, numNoteDivisions - 1, "a note division");
        }
    }
    else
    {
        throw ArgumentError ("the progression must be static, wrap, notes, clock, clock:DIVISION or clock:SECONDSs, not "
                             + quoted (text));
    }

    return progression;
}

std::vector<NoteEvent> parseNoteEvents (const std::string& text)
{
    std::vector<NoteEvent> events;

    for (auto item : splitList (text))
    {
        NoteEvent event;
        const auto original = item;

        // Suffixes are stripped from the right: channel first, then sample, then velocity, so they
        // must appear as :VELOCITY@SAMPLE/CHANNEL. "60:0@128/2" gives channel 2, sample 128,
        // velocity 0 and note 60, while "60/2:5" fails because "2:5" is not a channel.
        if (const auto slash = item.find ('/'); slash != std::string::npos)
        {
            event.channel = parseInteger (item.substr (slash + 1), 1, 16, "a MIDI channel");
            item.resize (slash);
        }

        if (const auto at = item.find ('@'); at != std::string::npos)
        {
            // 1 << 24 caps the sample position at 16777216.
            event.samplePosition = parseInteger (item.substr (at + 1), 0, 1 << 24, "a sample position");
            item.resize (at);
        }

        if (const auto colon = item.find (':'); colon != std::string::npos)
        {
            event.velocity = parseInteger (item.substr (colon + 1), 0, 127, "a velocity");
            item.resize (colon);
        }

        // Fields without a suffix keep NoteEvent's own defaults.
        event.note = parseInteger (item, 0, 127, "a MIDI note in " + quoted (original));
        events.push_back (event);
    }

    return events;
}

std::array<int, 7> parseReverseModes (const std::string& text)
{
    const auto items = splitList (text);

    if (items.size() > 7)
        throw ArgumentError ("reverse takes at most seven modes, not " + std::to_string (items.size()));

    // The array is zero-initialised, so slots past the listed modes stay 0 (own). For example,
    // "forward,2" gives 1, 2, then five 0s.
    std::array<int, 7> modes {};

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];

        if (item == "own" || item == "0")
            modes[i] = 0;
        else if (item == "forward" || item == "1")
            modes[i] = 1;
        else if (item == "reversed" || item == "2")
            modes[i] = 2;
        else
            throw ArgumentError ("a reverse mode is own, forward or reversed (or 0, 1, 2), not " + quoted (item));
    }

    return modes;
}

juce::MemoryBlock readDataFile (const std::string& path, const std::string& what)
{
    // Relative paths are resolved against the current directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));

    if (! file.existsAsFile())
        throw ArgumentError ("the " + what + " file " + quoted (path) + " does not exist");

    // The size is checked before loading, so an oversized file is never read. Exactly 1 MiB
    // (1048576 bytes) passes.
    if (file.getSize() > maximumFileSize)
        throw ArgumentError ("the " + what + " file " + quoted (path) + " is larger than 1 MiB");

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        throw ArgumentError ("the " + what + " file " + quoted (path) + " cannot be read");

    return data;
}

// Consumes the values a command takes, in order.
class ArgumentReader
{
public:
    explicit ArgumentReader (const std::vector<std::string>& argumentsToRead) : arguments (argumentsToRead) {}

    bool atEnd() const noexcept { return next >= arguments.size(); }
    // take does no bounds check; callers test atEnd first or go through takeValue.
    const std::string& take() { return arguments[next++]; }

    const std::string& takeValue (const std::string& command, const std::string& valueName)
    {
        // Running out of words becomes an ArgumentError such as "module needs a FILE and a
        // PROGRESSION".
        if (atEnd())
            throw ArgumentError (command + " needs " + valueName);

        return take();
    }

private:
    // The vector is held by reference, so it must outlive the reader, and the strings take returns
    // refer into it.
    const std::vector<std::string>& arguments;
    size_t next = 0;
};

LinkStep sendStep (OstrelMessage message, std::string description)
{
    LinkStep step;
    step.kind = LinkStep::Kind::send;
    step.message = std::move (message);
    step.description = std::move (description);
    return step;
}

// A request differs from a send only in its kind and in carrying the reply type.
LinkStep requestStep (OstrelMessage message, int replyType, std::string description)
{
    auto step = sendStep (std::move (message), std::move (description));
    step.kind = LinkStep::Kind::request;
    step.replyType = replyType;
    return step;
}

LinkStep parseLinkStep (const std::string& command, ArgumentReader& in)
{
    using Playback = OstrelMessage::PlaybackMessage;
    using Sync = OstrelMessage::PlaybackSyncMessage;

    if (command == "state")
        return requestStep (makeStateRequest(), OstrelMessage::Type::state, "asked for the state");

    if (command == "snapshot")
        return requestStep (makeSnapshotRequest(), OstrelMessage::Type::modulatorSync, "asked for the module snapshot");

    if (command == "ping")
    {
        LinkStep step;
        step.kind = LinkStep::Kind::ping;
        // The range stops at -2147483647, one above the lowest int.
        step.value = parseInteger (in.takeValue (command, "a VALUE"), -2147483647, 2147483647, "the ping value");
        step.description = "pinged with " + std::to_string (step.value);
        return step;
    }

    if (command == "module")
    {
        // Values are taken in the order TYPE, FILE, PROGRESSION, but the file is read last, so a
        // bad progression is reported before a missing file.
        const auto type = parseInteger (in.takeValue (command, "a TYPE, a FILE and a PROGRESSION"), 1, 13, "the module type");
        const auto& path = in.takeValue (command, "a FILE and a PROGRESSION");
        const auto progression = parseProgression (in.takeValue (command, "a PROGRESSION"));
        const auto data = readDataFile (path, "module data");
        return sendStep (makeModuleUpdate (firstModuleAddress, 0, type, progression, data),
                         "sent module type " + std::to_string (type) + " with " + std::to_string (data.getSize())
                             + " bytes from " + path);
    }

    if (command == "steps")
    {
        const auto& pitchText = in.takeValue (command, "PITCHES and a PROGRESSION");
        const auto pitches = parseStepPitches (pitchText);
        const auto progression = parseProgression (in.takeValue (command, "a PROGRESSION"));
        // steps builds the step data from PITCHES instead of reading a file, and always uses the
        // step sequencer type.
        return sendStep (makeModuleUpdate (firstModuleAddress, 0, stepSequencerModuleType, progression,
                                           makeStepSequenceData (pitches)),
                         "sent a step sequencer playing " + pitchText);
    }

    if (command == "modulator")
    {
        const auto address = parseInteger (in.takeValue (command, "an ADDRESS, a KIND and a FILE"), 1, 4, "the modulator address");
        const auto kind = parseInteger (in.takeValue (command, "a KIND and a FILE"), 1, 7, "the modulator kind");
        const auto& path = in.takeValue (command, "a FILE");
        const auto data = readDataFile (path, "modulator data");
        // Modulator records get the default progression, since this command takes none.
        return sendStep (makeModuleUpdate (address, 0, kind, ModulatorProgression::defaultProgression(), data),
                         "sent modulator " + std::to_string (address) + " of kind " + std::to_string (kind));
    }

    if (command == "midi")
    {
        const auto& text = in.takeValue (command, "EVENTS");
        return sendStep (makeMidi (parseNoteEvents (text)), "sent MIDI " + text);
    }

    if (command == "reverse")
    {
        const auto& text = in.takeValue (command, "MODES");
        return sendStep (makeReverse (parseReverseModes (text)), "sent reverse modes " + text);
    }

    if (command == "slide")
    {
        const auto& text = in.takeValue (command, "SECONDS");
        const auto seconds = parseNumber (text);

        // Both ends are allowed: 0 and 60 seconds pass, while 60.1 fails.
        if (! seconds || *seconds < 0.0 || *seconds > 60.0)
            throw ArgumentError ("the slide time must be a number of seconds from 0 to 60, not " + quoted (text));

        return sendStep (makeSlideTime (*seconds), "sent a slide time of " + text + " s");
    }

    if (command == "pitches")
    {
        const auto& text = in.takeValue (command, "a LIST");
        // "none" sends an empty list. Otherwise each class must be 0 to 11, and duplicates are
        // passed on as given.
        const auto pitches = text == "none" ? std::vector<int> {} : parseIntegerList (text, 0, 11, "a pitch class");
        return sendStep (makeQuantizedPitches (pitches), "sent the pitch list " + text);
    }

    if (command == "play")
    {
        const auto& text = in.takeValue (command, "start, stop or reset");

        if (text == "start")
            return sendStep (makePlayback (Playback::start), "started the sequencer");
        if (text == "stop")
            return sendStep (makePlayback (Playback::stop), "stopped the sequencer");
        if (text == "reset")
            return sendStep (makePlayback (Playback::stopAndReset), "stopped and reset the sequencer");

        throw ArgumentError ("play takes start, stop or reset, not " + quoted (text));
    }

    if (command == "sync")
    {
        const auto& text = in.takeValue (command, "off, host or host-reset");

        if (text == "off")
            return sendStep (makePlaybackSync (Sync::off), "set playback sync off");
        if (text == "host")
            return sendStep (makePlaybackSync (Sync::followHost), "set playback sync to follow the host");
        if (text == "host-reset")
            return sendStep (makePlaybackSync (Sync::followHostAndResetOnStop),
                             "set playback sync to follow the host and reset on stop");

        throw ArgumentError ("sync takes off, host or host-reset, not " + quoted (text));
    }

    if (command == "preset")
    {
        const auto& name = in.takeValue (command, "a NAME and a FILE");
        const auto& path = in.takeValue (command, "a FILE");
        const auto data = readDataFile (path, "preset");
        // The preset file's bytes are sent as text through MemoryBlock::toString.
        return sendStep (makePresetLoad (juce::String (name), data.toString()), "loaded the preset " + quoted (name));
    }

    if (command == "wait")
    {
        const auto& text = in.takeValue (command, "SECONDS");
        const auto seconds = parseNumber (text);

        if (! seconds || *seconds < 0.0 || *seconds > 86400.0)
            throw ArgumentError ("wait takes a number of seconds from 0 to 86400, not " + quoted (text));

        LinkStep step;
        step.kind = LinkStep::Kind::wait;
        // The time is stored in milliseconds: "1.5" becomes 1500, and 86400 s gives 86400000,
        // which fits an int.
        step.value = (int) std::lround (*seconds * 1000.0);
        step.description = "stayed attached for " + text + " s";
        return step;
    }

    // Any word in command position that matches no command ends up here, including a stray extra
    // value after a command.
    throw ArgumentError ("unknown command " + quoted (command));
}
} // namespace

CompanionPlan parseCompanionCommandLine (const std::vector<std::string>& arguments)
{
    CompanionPlan plan;
    ArgumentReader in (arguments);

    if (in.atEnd())
        throw ArgumentError ("no command given");

    bool sawOptions = false;

    // Options and commands may interleave, as in "state --timeout 5 ping 1". Each command takes
    // its values from the same cursor, so "ping -5" works, while a lone "-5" is an unknown option.
    while (! in.atEnd())
    {
        const auto& argument = in.take();

        // Help wins wherever it stands as a word of its own, even after commands, and ends parsing
        // at once.
        if (argument == "--help" || argument == "-h" || argument == "help")
        {
            plan.action = CompanionPlan::Action::help;
            return plan;
        }

        if (argument == "--to")
        {
            // A repeated --to or --timeout keeps the last value.
            plan.target = juce::String (in.takeValue (argument, "an INSTANCE (a pipe name or an instance id)"));
            sawOptions = true;
        }
        else if (argument == "--timeout")
        {
            const auto& text = in.takeValue (argument, "SECONDS");
            const auto seconds = parseNumber (text);

            if (! seconds || *seconds <= 0.0 || *seconds > 600.0)
                throw ArgumentError ("--timeout must be above 0 and at most 600 seconds, not " + quoted (text));

            // Converts seconds to milliseconds: "2.5" gives 2500.
            plan.replyTimeoutMs = (int) std::lround (*seconds * 1000.0);
            sawOptions = true;
        }
        else if (argument == "--ignore-claim")
        {
            plan.ignoreClaim = true;
            sawOptions = true;
        }
        else if (! argument.empty() && argument[0] == '-')
        {
            throw ArgumentError ("unknown option " + argument);
        }
        else if ((argument == "list" || argument == "make-steps") && plan.steps.empty())
        {
            // They refuse options given earlier, and the check below refuses anything after their
            // own values.
            if (sawOptions)
                throw ArgumentError (argument + " takes no options");

            if (argument == "list")
            {
                plan.action = CompanionPlan::Action::list;
            }
            else
            {
                plan.action = CompanionPlan::Action::makeSteps;
                plan.stepPitches = parseStepPitches (in.takeValue (argument, "PITCHES and a FILE"));
                // The output path is resolved against the current directory, and the pitches are
                // checked as for steps.
                plan.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (
                    juce::String (in.takeValue (argument, "a FILE")));
            }

            if (! in.atEnd())
                throw ArgumentError ("unexpected argument " + quoted (in.take()) + " after " + argument);

            return plan;
        }
        else
        {
            plan.steps.push_back (parseLinkStep (argument, in));
        }
    }

    // Reached when only options were given, such as "--to x", which leaves nothing to run.
    if (plan.steps.empty())
        throw ArgumentError ("no command given");

    plan.action = CompanionPlan::Action::talk;
    return plan;
}

} // namespace velmarin::companion
