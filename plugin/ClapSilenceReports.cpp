/*
 * Counts silenced blocks per cause on the audio thread and turns them into log lines on the main
 * thread. noteBlock takes one bitmask per block, counts a silent block for each set cause, and
 * starts an occurrence at the first silenced block of a run. writeNewOccurrences compares each
 * cause's occurrence count with the number already told and writes one line covering the
 * difference. writeRefusedActivate writes at once. The counters are atomics shared by both
 * threads, while occurrencesTold belongs to the main thread.
 */
#include "ClapSilenceReports.h"

#include <cstdio>
#include <iterator>

namespace velmarin::clap
{

namespace
{
struct CauseText
{
    int32_t severity;
    const char* text;
};

// One row per SilenceCause, in its order.
constexpr CauseText causeTexts[] = {
    { clapabi::logHostMisbehaving,
      "process() was called while the plug-in was not activated: the block was refused with an error and its output left unwritten" },
    { clapabi::logWarning, "the processor was suspended: the block was output as silence" },
    { clapabi::logWarning, "the processor's callback lock was held elsewhere: the block was output as silence" },
};

// Ties the table to SilenceCause: a cause added without a row fails to compile, so causeTexts[i]
// stays in range.
static_assert (std::size (causeTexts) == SilenceReports::numCauses);

void write (const clapabi::Host& host, const clapabi::HostLog* log, int32_t severity, const char* text)
{
    // Without the log extension or its function, the line is dropped, but occurrencesTold has
    // already moved on.
    if (log != nullptr && log->log != nullptr)
        log->log (&host, severity, text);
}
} // namespace

bool SilenceReports::noteBlock (uint32_t causes) noexcept
{
    bool began = false;

    for (int i = 0; i < numCauses; ++i)
    {
        auto& c = counters[i];
        const bool silenced = (causes & (1u << i)) != 0;

        if (silenced)
        {
            c.silentBlocks.fetch_add (1, std::memory_order_relaxed);

            // exchange returns the previous flag, so only the first block of a run counts an
            // occurrence. For example, silenced blocks 1 to 3, a clean block 4 and a silenced
            // block 5 give silentBlocks 4 and occurrences 2.
            if (! c.inOccurrence.exchange (true, std::memory_order_relaxed))
            {
                // Release pairs with the acquire load in writeNewOccurrences.
                c.occurrences.fetch_add (1, std::memory_order_release);
                began = true;
            }
        }
        else
        {
            c.inOccurrence.store (false, std::memory_order_relaxed);
        }
    }

    return began;
}

void SilenceReports::writeNewOccurrences (const clapabi::Host& host, const clapabi::HostLog* log)
{
    for (int i = 0; i < numCauses; ++i)
    {
        auto& c = counters[i];
        const auto occurrences = c.occurrences.load (std::memory_order_acquire);

        if (occurrences == c.occurrencesTold)
            continue;

        // Occurrences that came and went between two main-thread turns share one line.
        const auto first = c.occurrencesTold + 1;
        char line[400];

        // With 2 occurrences told and 5 now counted, first is 3 and the line reads "occurrences 3
        // to 5".
        if (first == occurrences)
            std::snprintf (line, sizeof (line), "Silent output: %s (occurrence %llu; %llu such blocks so far)",
                           causeTexts[i].text, (unsigned long long) occurrences,
                           (unsigned long long) c.silentBlocks.load (std::memory_order_relaxed));
        else
            std::snprintf (line, sizeof (line), "Silent output: %s (occurrences %llu to %llu; %llu such blocks so far)",
                           causeTexts[i].text, (unsigned long long) first, (unsigned long long) occurrences,
                           (unsigned long long) c.silentBlocks.load (std::memory_order_relaxed));

        c.occurrencesTold = occurrences;
        write (host, log, causeTexts[i].severity, line);
    }
}

void SilenceReports::writeRefusedActivate (const clapabi::Host& host, const clapabi::HostLog* log, int32_t severity,
                                           const char* reason, const char* consequence)
{
    char line[400];

    if (consequence != nullptr)
        std::snprintf (line, sizeof (line), "activate refused: %s; %s", reason, consequence);
    else
        std::snprintf (line, sizeof (line), "activate refused: %s", reason);

    write (host, log, severity, line);
}

} // namespace velmarin::clap
