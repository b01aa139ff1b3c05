#pragma once

#include <array>
#include <cstdint>

// How a module's lanes advance.
enum ProgressionType : int
{
    progressionStatic = 0,       // lanes never advance by themselves
    progressionPerLoopCycle = 1, // the processor advances lane i when looper i wraps
    progressionClocked = 2,      // a step clock in samples advances all seven lanes
    progressionNoteTriggered = 3 // incoming note-ons advance the lanes whose channel filter matches
};

// The target of a module update from the link.
enum ModulatorAddress : int
{
    firstModuleAddress = 0,
    modulatorRecord1 = 1,
    modulatorRecord2 = 2,
    modulatorRecord3 = 3,
    modulatorRecord4 = 4
};

constexpr int numLanes = 7;

// How a module's lanes advance, and at which step length. Copied by value.
struct ModulatorProgression
{
    std::int32_t type = progressionClocked;
    double seconds = 0.5;       // step length when not synced
    std::int32_t division = 9;  // note-division index when synced (a quarter of a bar)
    bool synced = true;
    std::array<std::int32_t, numLanes> laneChannels {}; // 0 any channel, 1..16 one channel
    bool reservedFlagA = true;  // carried and serialised; no behaviour
    bool reservedFlagB = true;

    // {2, 0.5, 9, true, all 0, true, true}: what a failed read yields and an empty chain reports.
    static ModulatorProgression defaultProgression() noexcept { return {}; }

    bool operator== (const ModulatorProgression& other) const noexcept
    {
        return type == other.type && seconds == other.seconds && division == other.division && synced == other.synced
               && laneChannels == other.laneChannels && reservedFlagA == other.reservedFlagA
               && reservedFlagB == other.reservedFlagB;
    }
    bool operator!= (const ModulatorProgression& other) const noexcept { return ! (*this == other); }
};
