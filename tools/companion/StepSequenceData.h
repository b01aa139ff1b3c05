#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velmarin::companion
{

// The module type number of the step sequencer on the link.
constexpr int stepSequencerModuleType = 3;

// The step sequencer's 448-byte data block: one step per pitch (semitones, 1 to 16 of them), every
// step on with gate and velocity multipliers 1, the sequence as long as the list, every lane
// starting at step 0. Empty when the list is empty or longer than 16.
juce::MemoryBlock makeStepSequenceData (const std::vector<int>& pitches);

} // namespace velmarin::companion
