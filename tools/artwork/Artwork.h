#pragma once

#include <juce_graphics/juce_graphics.h>

// Velmarin's own artwork, drawn with JUCE Graphics. Every image is cream (or textured teal for
// the background) on transparent, sized as the editor loads it.
namespace artwork
{
inline const juce::Colour cream { 0xFFFDFCE8 };
inline const juce::Colour dark { 0xFF2A3C3A };
inline const juce::Colour gold { 0xFFEAC78C };
inline const juce::Colour coral { 0xFFE07A62 };

juce::Image drawBackground (int width, int height);
juce::Image drawWordmark (int width, int height, const juce::Typeface::Ptr& typeface);

juce::Image drawGear (int size);
juce::Image drawOctaveIcon (int size, bool up);
juce::Image drawReverseIcon (int size);
juce::Image drawRecordIcon (int size);
juce::Image drawPlayIcon (int size);
juce::Image drawPauseIcon (int size);
juce::Image drawPageArrow (int size, bool right);
} // namespace artwork
