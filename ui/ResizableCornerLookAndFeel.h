#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiPalette.h"

// The editor's resize corner: four faint diagonal cream lines.
class ResizableCornerLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

private:
    UiPalette palette;
};
