#include "sequencer/ModuleFactory.h"

#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"

std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange)
{
    // Types without a class in this build are refused: the chain stays as it is.
    switch (type)
    {
        case 1: return std::make_unique<PitchShifterMidiModule> (context, std::move (onChange));
        case 2: return std::make_unique<MidiControllerMidiModule> (context, std::move (onChange));
        case 3: return std::make_unique<StepSequencerMidiModule> (context, std::move (onChange));
        default: return nullptr;
    }
}
