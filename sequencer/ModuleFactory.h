#pragma once

#include "sequencer/MidiModule.h"

#include <memory>

// The module of a type 1..13 on the given context, or none for a type this build has no class for.
std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange);

// A module data block as the module types read it. No type reads more than its own block size, nor
// tells a longer block from one a byte longer than the largest, so a longer block is cut there:
// loading the result does what loading the whole block would, and copying it costs little.
juce::MemoryBlock moduleDataAsRead (const juce::MemoryBlock& data);
