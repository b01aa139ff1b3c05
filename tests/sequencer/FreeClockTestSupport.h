#pragma once

#include "sequencer/MidiModule.h"

namespace velmarin::test
{
// Starts the module running with `progressionType` on a clock free of the host's tempo, a step
// every `stepSeconds`.
inline void runOnFreeClock (MidiModule& module, int progressionType, double stepSeconds)
{
    auto progression = module.getProgression();
    progression.type = progressionType;
    progression.synced = false;
    progression.seconds = stepSeconds;
    module.setProgression (progression, true);
    module.setRunStateRunning();
}
} // namespace velmarin::test
