/*
 * Turns a parsed command line into work and an exit code: runCompanionCommand parses the
 * arguments, then prints help, lists the registry, writes a step sequencer file, or talks to an
 * instance. Talking picks an instance from the registry, claims it in the lock file, attaches a
 * CompanionConnection, runs each LinkStep in command-line order with output flushed after every
 * step, and ends with a goodbye. A parse failure is an ArgumentError and returns 2 with the usage
 * text; any other std::exception, RunError included, is printed on its own and returns 1.
 */
#include "CompanionCommands.h"

#include "CompanionCommandLine.h"
#include "CompanionConnection.h"
#include "InstanceDirectory.h"
#include "ReplyDescription.h"
#include "StepSequenceData.h"

#include "link/LinkRegistryFiles.h"

#include <iostream>

namespace velmarin::companion
{

namespace
{
// A failure on the link or with files, reported without the usage text.
class RunError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string describeAge (std::int64_t refreshedAt, std::int64_t now)
{
    // A refresh time of zero or below means the registry line's time could not be read.
    if (refreshedAt <= 0)
        return "unknown";

    // Integer division truncates toward zero, so 1500 ms ago prints "1 s ago" and up to 999 ms
    // ahead still prints "0 s ago"; only a full second ahead gives "in the future".
    const auto seconds = (now - refreshedAt) / 1000;
    return seconds < 0 ? "in the future" : std::to_string (seconds) + " s ago";
}

int runList (std::ostream& out)
{
    const auto entries = readInstances();
    const auto registry = LinkRegistryFiles().getSharedFile (LinkRegistryFiles::registryFileName);

    // The registry path is printed even when nothing is listed, and listing returns 0 either way.
    if (entries.empty())
    {
        out << "No instances are listed in " << registry.getFullPathName() << "\n";
        return 0;
    }

    const auto now = LinkRegistryFiles::systemTimeMillis();
    out << "Instances listed in " << registry.getFullPathName() << ":\n";

    for (const auto& entry : entries)
    {
        out << "  " << entry.pipeName;

        // Only pipe names of the parsed form carry an id and a product; others print just their
        // pipe name.
        if (entry.instanceId >= 0)
            out << "  instance " << formatInstanceId (entry.instanceId) << " (" << entry.product << ")";

        // Staleness and a missing pipe are separate checks, so a line can show both flags.
        out << "  refreshed " << describeAge (entry.refreshedAt, now) << (entry.isStale (now) ? ", stale" : "")
            << (entry.pipeMissing ? ", no pipe" : "") << "\n";
    }

    return 0;
}

int runMakeSteps (const CompanionPlan& plan, std::ostream& out)
{
    const auto data = makeStepSequenceData (plan.stepPitches);

    // A write failure becomes a RunError and exit code 1; the printed step count is the number of
    // pitches.
    if (! plan.outputFile.replaceWithData (data.getData(), data.getSize()))
        throw RunError ("cannot write " + plan.outputFile.getFullPathName().toStdString());

    out << "Wrote a step sequencer of " << plan.stepPitches.size() << " steps (" << data.getSize() << " bytes) to "
        << plan.outputFile.getFullPathName() << "\n";
    return 0;
}

int runTalk (const CompanionPlan& plan, std::ostream& out)
{
    juce::String error;
    // The current time decides which lines are stale; when nothing fits, error holds the reason
    // and is thrown as is.
    const auto instance = chooseInstance (readInstances(), plan.target, LinkRegistryFiles::systemTimeMillis(), error);

    if (! instance)
        throw RunError (error.toStdString());

    // The claim tells other companions this instance is taken, and the instance drops it when we
    // leave. It is tested and made in one step before attaching, so of two companions racing for
    // one instance, one is refused before it can disturb the other's link.
    LinkRegistryFiles files;
    const auto pipeName = instance->pipeName.toStdString();
    const auto claim = files.addLockEntry (instance->pipeName);
    const auto lockFile = files.getSharedFile (LinkRegistryFiles::lockFileName).getFullPathName().toStdString();

    // With --ignore-claim both refusals are passed over and the run goes on with whatever claim
    // result it got.
    if (claim == LinkRegistryFiles::Claim::claimedBefore && ! plan.ignoreClaim)
        throw RunError ("the instance behind " + pipeName + " is claimed by another companion (its pipe is listed in "
                        + lockFile + "); --ignore-claim attaches all the same");

    if (claim == LinkRegistryFiles::Claim::notWritten && ! plan.ignoreClaim)
        throw RunError ("cannot claim the instance behind " + pipeName + ": the lock file " + lockFile
                        + " cannot be written now; --ignore-claim attaches without a claim");

    CompanionConnection::Timings timings;
    // Only the reply timeout comes from the command line; the other timings keep their defaults.
    timings.replyTimeoutMs = plan.replyTimeoutMs;
    CompanionConnection connection (timings);

    if (! connection.attach (instance->pipeName, error))
    {
        // Never linked, so the instance will not drop it.
        if (claim == LinkRegistryFiles::Claim::claimed)
            files.removeLockEntry (instance->pipeName);
        throw RunError (error.toStdString());
    }

    // The welcome's sender id is only set once the instance restored a saved id; the pipe name
    // always carries the id in use.
    const auto id = instance->instanceId >= 0 ? instance->instanceId : connection.getLinkId();
    out << "Attached to " << instance->pipeName << " (instance " << formatInstanceId (id) << ")\n" << std::flush;

    // Builds the error without throwing it, so its text can also be reused inside a combined
    // message.
    const auto broken = [&instance] { return RunError ("the link to " + instance->pipeName.toStdString() + " broke"); };

    for (const auto& step : plan.steps)
    {
        switch (step.kind)
        {
            case LinkStep::Kind::send:
                if (! connection.sendMessage (step.message))
                    throw broken();
                out << step.description << "\n";
                break;

            case LinkStep::Kind::request:
            {
                if (! connection.isUsable())
                    throw broken();

                const auto reply = connection.request (step.message, step.replyType);

                // A link that is still usable after a failed request means the reply timed out;
                // otherwise the link broke during the send or the wait.
                if (! reply)
                    throw RunError (connection.isUsable() ? step.description + ", but no answer came" : broken().what());

                out << step.description << "\n" << describeMessage (*reply) << "\n";
                break;
            }

            case LinkStep::Kind::ping:
            {
                // ping returns nothing on an unusable link as well, so the check below tells a
                // missing pong from a broken link.
                const auto pong = connection.ping (step.value);

                if (! pong)
                    throw RunError (connection.isUsable() ? step.description + ", but no pong came" : broken().what());

                out << step.description << ": pong " << *pong << "\n";
                break;
            }

            case LinkStep::Kind::wait:
                // stayAttached returns early on a broken or silent link, so usability is tested
                // only after it.
                connection.stayAttached (step.value);

                if (! connection.isUsable())
                    throw broken();

                out << step.description << "\n";
                break;
        }

        // Flushing after each step shows progress before a later step waits or fails.
        out << std::flush;
    }

    // An undelivered goodbye is reported as a broken link and exits 1, after every step has
    // already printed.
    if (! connection.leave())
        throw broken();

    out << "Said goodbye\n";
    return 0;
}
} // namespace

int runCompanionCommand (int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CompanionPlan plan;

    try
    {
        // argv[0], the program name, is dropped, so argc must be at least one.
        plan = parseCompanionCommandLine (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const ArgumentError& e)
    {
        // The error text, a blank line, then the full usage text.
        err << "velmarin-companion: " << e.what() << "\n\n" << companionUsageText;
        return 2;
    }

    try
    {
        // Every Action returns from its case; a value outside them falls through to exit code 1.
        switch (plan.action)
        {
            case CompanionPlan::Action::help:      out << companionUsageText; return 0;
            case CompanionPlan::Action::list:      return runList (out);
            case CompanionPlan::Action::makeSteps: return runMakeSteps (plan, out);
            case CompanionPlan::Action::talk:      return runTalk (plan, out);
        }
    }
    catch (const std::exception& e)
    {
        err << "velmarin-companion: " << e.what() << "\n";
    }

    return 1;
}

} // namespace velmarin::companion
