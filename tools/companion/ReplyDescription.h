#pragma once

#include "link/OstrelMessage.h"

#include <juce_core/juce_core.h>

namespace velmarin::companion
{

// The name of a module type (1..13) as the companion prints it, or "none" for 0.
juce::String moduleTypeName (int type);

// A received message in readable form, one or more lines without a final line end: the state as
// its parameters, the module snapshot as its entries, anything else by its type.
juce::String describeMessage (const OstrelMessage& message);

} // namespace velmarin::companion
