#include "sequencer/ModuleFactory.h"

std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange)
{
    // Each module type adds its case here as its class lands; until then the chain refuses it.
    juce::ignoreUnused (type, context, onChange);
    return nullptr;
}
