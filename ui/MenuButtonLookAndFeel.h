#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

// Rows of the settings overlays and the preset browser's actions: a translucent cream row with a
// chevron at its left; the button's own colours are ignored. A text too long to sit centred clear
// of the chevron moves right of it, squeezed there if it must be.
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

private:
    int chevronInset() const noexcept { return metrics.margin / 4; }

    static constexpr int chevronLength = 12;
};
