#pragma once

#include "sequencer/StepSequencerMidiModule.h"

#include <vector>

namespace velmarin::test
{
// A step sequencer's module data with one step per pitch.
inline juce::MemoryBlock stepSequencerData (const std::vector<int>& pitches)
{
    StepSequencerMidiModule source (nullptr, nullptr);
    for (size_t i = 0; i < pitches.size(); ++i)
        source.steps[i].pitch = pitches[i];
    source.setSequenceLength ((int) pitches.size());
    return source.serialiseModuleData();
}

// A busy step sequencer's module data: eight steps that leap up and down, each lane starting a
// step after the one before, so that every looper plays a different pitch.
inline juce::MemoryBlock staggeredStepSequencerData()
{
    StepSequencerMidiModule source (nullptr, nullptr);
    const int pitches[] = { 0, 3, 7, 12, -5, 2, -12, 5 };
    for (int step = 0; step < 8; ++step)
        source.steps[(size_t) step].pitch = pitches[step];
    source.startOffsets = { 0, 1, 2, 3, 4, 5, 6 };
    return source.serialiseModuleData();
}
} // namespace velmarin::test
