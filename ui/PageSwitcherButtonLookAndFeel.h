#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

// The preset browser's two tabs: the current one underlined, the other one a dimmed text that
// lights up under the mouse.
class PageSwitcherButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum TabState { unset = 0, currentTab = 1, otherTab = 2 };

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    UiPalette palette;
    UiMetrics metrics;
    int tabState = unset;
};
