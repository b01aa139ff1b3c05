#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstddef>

// The step a module whose lanes walk a sequence stands on: lane 0's position, or in ADDING mode the
// current step of the branch used last (0 without branches, or when that branch is of another type).
// SteppedModule has the lane positions in `positions`.
template <typename SteppedModule>
int currentStepOf (SteppedModule& module)
{
    if (module.sequencerMode != ADDING)
        return module.positions[0];

    const juce::ScopedLock sl (module.lock);
    if (module.lastBranchIndex < 0 || module.lastBranchIndex >= (int) module.branches.size())
        return 0;

    auto* branch = dynamic_cast<SteppedModule*> (module.branches[(size_t) module.lastBranchIndex].clone.get());
    return branch != nullptr ? currentStepOf (*branch) : 0;
}

// The step at index, or nullptr when index lies outside the steps.
template <typename Step, std::size_t numSteps>
const Step* stepAt (const std::array<Step, numSteps>& steps, int index) noexcept
{
    return (index >= 0 && (std::size_t) index < numSteps) ? &steps[(std::size_t) index] : nullptr;
}
