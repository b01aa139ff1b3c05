#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every image button of the editor. While `clickable` is false it shows the normal cursor and
// never its hover state; clicks still reach it as long as it is enabled.
class StandardImageButton : public juce::ImageButton
{
public:
    StandardImageButton() = default;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    bool clickable = true;
};
