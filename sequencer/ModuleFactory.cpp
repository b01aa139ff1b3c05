/*
 * Builds a built-in module from its numeric type and bounds how much of a module data block needs
 * keeping. Every type is built through makeModule, whose static assertion ties each class's data
 * size to largestModuleDataSize. moduleDataAsRead cuts blocks at that same constant, so a type
 * whose data grows past it stops the build until the constant is raised.
 */
#include "sequencer/ModuleFactory.h"

#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TimingMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

#include <algorithm>

namespace
{
// The longest module data block a built-in type reads (the rhythm module's). Each type is checked
// against it where it is made, so a new, longer type cannot be cut short by moduleDataAsRead.
constexpr int largestModuleDataSize = 838;

template <typename Module>
std::unique_ptr<MidiModule> makeModule (SequencerContext* context, MidiModule::ChangeCallback onChange)
{
    static_assert (Module::dataSize <= largestModuleDataSize, "largestModuleDataSize must cover every module type's data");
    return std::make_unique<Module> (context, std::move (onChange));
}
} // namespace

// Each case maps one type number to one class. A number outside 1..13 returns nullptr, which
// callers must check before using the result.
std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange)
{
    // Types without a class in this build are refused: the chain stays as it is.
    switch (type)
    {
        case 1: return makeModule<PitchShifterMidiModule> (context, std::move (onChange));
        case 2: return makeModule<MidiControllerMidiModule> (context, std::move (onChange));
        case 3: return makeModule<StepSequencerMidiModule> (context, std::move (onChange));
        case 4: return makeModule<TuringMachineMidiModule> (context, std::move (onChange));
        case 5: return makeModule<RandomizerMidiModule> (context, std::move (onChange));
        case 6: return makeModule<SquaresMidiModule> (context, std::move (onChange));
        case 7: return makeModule<BrownianMidiModule> (context, std::move (onChange));
        case 8: return makeModule<ProbabilityMidiModule> (context, std::move (onChange));
        case 9: return makeModule<ChordMidiModule> (context, std::move (onChange));
        case 10: return makeModule<ChannelsMidiModule> (context, std::move (onChange));
        case 11: return makeModule<RhythmMidiModule> (context, std::move (onChange));
        case 12: return makeModule<LimiterMidiModule> (context, std::move (onChange));
        case 13: return makeModule<TimingMidiModule> (context, std::move (onChange));
        default: return nullptr;
    }
}

juce::MemoryBlock moduleDataAsRead (const juce::MemoryBlock& data)
{
    // Keeps at most 839 bytes, the largest size plus one, so a block that is too long still reads
    // as too long. A 10-byte block is copied whole, and a 5000-byte block becomes 839 bytes.
    return { data.getData(), std::min (data.getSize(), (size_t) largestModuleDataSize + 1) };
}
