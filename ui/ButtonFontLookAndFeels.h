#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"

// The panel's Reverse button: a small text in the wide layout, a larger one at half size, where
// the whole panel is drawn at half scale.
class ResizableButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    UiMetrics metrics;
    bool wide = true;
};

// The narrow settings overlay's buttons: one text size for all.
class MiniOverflowMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    UiMetrics metrics;
};
