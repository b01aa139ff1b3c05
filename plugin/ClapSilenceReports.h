#pragma once

#include "ClapAbi.h"

#include <atomic>
#include <cstdint>

namespace velmarin::clap
{

// The ways a block leaves the layer silent without the processor having rendered it.
enum class SilenceCause : uint8_t
{
    processWhileInactive,   // process() refused with an error: not activated
    processorSuspended,     // cleared: the processor is suspended
    callbackLockBusy,       // cleared: the processor's callback lock is held elsewhere
    count
};

// Tells the host why the output went silent, so that a silence can be traced later. The audio
// thread only counts (atomics, nothing else); the main thread writes one line per cause for
// each new occurrence through "clap.log". An occurrence is a run of blocks silenced for that
// cause; the first block rendered otherwise ends it.
class SilenceReports
{
public:
    static constexpr int numCauses = static_cast<int> (SilenceCause::count);

    // [audio] One block's outcome: the causes that silenced all or part of it (a bit per cause,
    // none when it rendered normally). True when an occurrence began, so the main thread has
    // something to write.
    bool noteBlock (uint32_t causes) noexcept;

    static constexpr uint32_t bit (SilenceCause cause) noexcept { return 1u << static_cast<uint32_t> (cause); }

    // [main] Writes the occurrences that began since the last call; without a log, only
    // marks them as told.
    void writeNewOccurrences (const clapabi::Host& host, const clapabi::HostLog* log);

    // [main] An activate the layer refused: written at once, on the thread that called it, with
    // what follows from it for the host (none when nothing changes).
    static void writeRefusedActivate (const clapabi::Host& host, const clapabi::HostLog* log, int32_t severity,
                                      const char* reason, const char* consequence);

    uint64_t getSilentBlocks (SilenceCause cause) const noexcept { return of (cause).silentBlocks.load(); }
    uint64_t getOccurrences (SilenceCause cause) const noexcept { return of (cause).occurrences.load(); }

private:
    struct Counters
    {
        std::atomic<uint64_t> silentBlocks { 0 };
        std::atomic<uint64_t> occurrences { 0 };
        std::atomic<bool> inOccurrence { false };   // written by the audio thread only
        uint64_t occurrencesTold = 0;                // main thread only
    };

    const Counters& of (SilenceCause cause) const noexcept { return counters[static_cast<int> (cause)]; }

    Counters counters[numCauses];
};

// The audio thread counts through these: a lock inside one would block it.
static_assert (std::atomic<uint64_t>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

} // namespace velmarin::clap
