#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Every knob of the editor: an up-down cursor, and hooks for the owner when the mouse enters and
// when a drag or click ends (before the slider closes the parameter's change gesture).
class StandardKnob : public juce::Slider
{
public:
    StandardKnob() = default;
    ~StandardKnob() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void setTooltipWithWindow (const juce::String& tooltipText, juce::TooltipWindow* window);

    std::function<void()> onMouseUp;
    std::function<void()> onMouseEnter;
    juce::TooltipWindow* tooltipWindowRef = nullptr;
};
