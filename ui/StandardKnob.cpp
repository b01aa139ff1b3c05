/*
 * Wraps the slider's own mouse handling with cursor changes and the owner's hooks, and stores a
 * tooltip together with a tooltip window pointer.
 */
#include "ui/StandardKnob.h"

StandardKnob::~StandardKnob()
{
    // Clears both hooks first, so whatever they capture is released before the Slider base is
    // destroyed.
    onMouseEnter = nullptr;
    onMouseUp = nullptr;
}

void StandardKnob::mouseEnter (const juce::MouseEvent& event)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    if (onMouseEnter)
        onMouseEnter();

    Slider::mouseEnter (event);
}

void StandardKnob::mouseExit (const juce::MouseEvent& event)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    Slider::mouseExit (event);
}

void StandardKnob::mouseDown (const juce::MouseEvent& event)
{
    Slider::mouseDown (event);
}

void StandardKnob::mouseUp (const juce::MouseEvent& event)
{
    // Runs before Slider::mouseUp, so the owner acts while the drag's change gesture is still
    // open.
    if (onMouseUp)
        onMouseUp();

    Slider::mouseUp (event);
}

void StandardKnob::setTooltipWithWindow (const juce::String& tooltipText, juce::TooltipWindow* window)
{
    // Qualified to reach the tooltip client's setter; the window pointer is only stored.
    juce::SettableTooltipClient::setTooltip (tooltipText);
    tooltipWindowRef = window;
}
