#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A description in the settings overlays. Its lines are broken by hand to fill the column, so
// each line is drawn on one row, squeezed horizontally when the typeface runs wider, never
// rewrapped (rewrapping leaves one-word rows and pushes the last line out of the label).
class DescriptionLabel : public juce::Label
{
public:
    void paint (juce::Graphics&) override;
};
