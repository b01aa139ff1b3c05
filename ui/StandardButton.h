#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Every text button of the editor: a pointing hand while it can be clicked, and a hook for the
// owner when the mouse enters.
class StandardButton : public juce::TextButton
{
public:
    StandardButton() = default;
    ~StandardButton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void setTooltipWithWindow (const juce::String& tooltipText, juce::TooltipWindow* window);

    std::function<void()> onMouseEnter;
    juce::TooltipWindow* tooltipWindowRef = nullptr;
};
