#pragma once

#include "sequencer/MidiModule.h"

#include <memory>

// The module of a type 1..13 on the given context, or none for a type this build has no class for.
std::unique_ptr<MidiModule> createBuiltInModule (int type, SequencerContext* context, MidiModule::ChangeCallback onChange);
