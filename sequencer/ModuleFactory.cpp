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

std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange)
{
    // Types without a class in this build are refused: the chain stays as it is.
    switch (type)
    {
        case 1: return std::make_unique<PitchShifterMidiModule> (context, std::move (onChange));
        case 2: return std::make_unique<MidiControllerMidiModule> (context, std::move (onChange));
        case 3: return std::make_unique<StepSequencerMidiModule> (context, std::move (onChange));
        case 4: return std::make_unique<TuringMachineMidiModule> (context, std::move (onChange));
        case 5: return std::make_unique<RandomizerMidiModule> (context, std::move (onChange));
        case 6: return std::make_unique<SquaresMidiModule> (context, std::move (onChange));
        case 7: return std::make_unique<BrownianMidiModule> (context, std::move (onChange));
        case 8: return std::make_unique<ProbabilityMidiModule> (context, std::move (onChange));
        case 9: return std::make_unique<ChordMidiModule> (context, std::move (onChange));
        case 10: return std::make_unique<ChannelsMidiModule> (context, std::move (onChange));
        case 11: return std::make_unique<RhythmMidiModule> (context, std::move (onChange));
        case 12: return std::make_unique<LimiterMidiModule> (context, std::move (onChange));
        case 13: return std::make_unique<TimingMidiModule> (context, std::move (onChange));
        default: return nullptr;
    }
}

juce::MemoryBlock moduleDataAsRead (const juce::MemoryBlock& data)
{
    constexpr size_t longestRead = (size_t) std::max ({ PitchShifterMidiModule::dataSize, MidiControllerMidiModule::dataSize,
                                                        StepSequencerMidiModule::dataSize, TuringMachineMidiModule::dataSize,
                                                        RandomizerMidiModule::dataSize, SquaresMidiModule::dataSize,
                                                        BrownianMidiModule::dataSize, ProbabilityMidiModule::dataSize,
                                                        ChordMidiModule::dataSize, ChannelsMidiModule::dataSize,
                                                        RhythmMidiModule::dataSize, LimiterMidiModule::dataSize,
                                                        TimingMidiModule::dataSize });
    return { data.getData(), std::min (data.getSize(), longestRead + 1) };
}
