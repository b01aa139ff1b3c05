#pragma once

#include "link/OstrelMessage.h"

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmarin::companion
{

// A command line that cannot be run as written; its text says what is wrong.
class ArgumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One thing to do on the link, in command-line order.
struct LinkStep
{
    enum class Kind
    {
        send,     // send message, expect nothing back
        request,  // send message, wait for the reply of replyType and print it
        ping,     // ping with value, wait for the pong
        wait      // stay attached for milliseconds
    };

    Kind kind = Kind::send;
    OstrelMessage message;
    int replyType = -1;
    int value = 0;
    std::string description; // what the step did, as printed
};

// What the command line asks for.
struct CompanionPlan
{
    enum class Action
    {
        help,
        list,       // print the registry
        makeSteps,  // write a step sequencer data file
        talk        // attach to an instance and run the steps
    };

    Action action = Action::help;
    juce::String target;           // --to: pipe name or six-hex instance id; empty: the freshest instance
    int replyTimeoutMs = 3000;     // --timeout
    bool ignoreClaim = false;      // --ignore-claim: attach to an instance another companion has claimed
    std::vector<LinkStep> steps;
    std::vector<int> stepPitches;  // make-steps
    juce::File outputFile;         // make-steps
};

// Reads the command line; files named by commands (module data, presets) are read here, so a
// plan that parses can be run without further checks. Throws ArgumentError.
CompanionPlan parseCompanionCommandLine (const std::vector<std::string>& arguments);

extern const char* const companionUsageText;

} // namespace velmarin::companion
