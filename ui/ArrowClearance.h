#pragma once

#include <juce_graphics/juce_graphics.h>

// Where a one-line text goes in a box that also holds an arrow at one end. The text stays between
// `clearLeft` and `clearRight`: centred in the whole box when that already keeps it there (so a
// text that fits looks as it always did), else centred in the part of the box beside the arrow,
// where the text fitting squeezes it if it must.
// How far a text keeps from an arrow's nearest point, from an outline and from the control beside
// it: room for a stroke and a clear gap at the smallest scale.
inline constexpr int arrowTextGap = 4;

juce::Rectangle<int> textAreaClearOfArrow (juce::Rectangle<int> box, const juce::Font&, const juce::String& text,
                                           int clearLeft, int clearRight);
