#pragma once

#include <juce_graphics/juce_graphics.h>

// The one typeface every text of the editor is set in, made from the font carried in the
// plug-in's resources. Each call makes a new typeface object.
juce::Typeface::Ptr createEmbeddedTypeface();
