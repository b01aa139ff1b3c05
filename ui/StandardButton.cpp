/*
 * A text button that shows a pointing-hand cursor while hovered and enabled, and calls an optional
 * callback when the mouse enters. It also records a tooltip window alongside its tooltip.
 */
#include "ui/StandardButton.h"

StandardButton::~StandardButton()
{
    // The enter callback is cleared before the base class is torn down.
    onMouseEnter = nullptr;
}

void StandardButton::mouseEnter (const juce::MouseEvent& event)
{
    // A disabled button keeps the normal cursor, so it does not look clickable.
    setMouseCursor (isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    if (onMouseEnter)
        onMouseEnter();

    TextButton::mouseEnter (event);
}

void StandardButton::mouseExit (const juce::MouseEvent& event)
{
    // Always reset on exit, whatever cursor entering set.
    setMouseCursor (juce::MouseCursor::NormalCursor);
    TextButton::mouseExit (event);
}

void StandardButton::mouseDown (const juce::MouseEvent& event)
{
    TextButton::mouseDown (event);
}

void StandardButton::mouseUp (const juce::MouseEvent& event)
{
    TextButton::mouseUp (event);
}

void StandardButton::setTooltipWithWindow (const juce::String& tooltipText, juce::TooltipWindow* window)
{
    setTooltip (tooltipText);
    tooltipWindowRef = window;
}
