#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiPalette.h"

// The large performance buttons: the image on a dark rounded tile. A button's state shows only
// through the image opacities the panel chooses, never through dimming when disabled.
class LiveButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

private:
    UiPalette palette;
};
