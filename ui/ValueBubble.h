#pragma once

#include <juce_graphics/juce_graphics.h>

// Background of the knobs' value pop-up: the toolkit's speech-bubble shape without an outline.
void drawValueBubble (juce::Graphics&, juce::Point<float> tip, juce::Rectangle<float> body, juce::Colour fill);
