#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

// Rows of the settings overlays and the preset browser's actions: a translucent cream row with a
// chevron at its left; the button's own colours are ignored.
class MenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    UiPalette palette;
    UiMetrics metrics;
    juce::Colour chevronColour { palette.cream };
};
