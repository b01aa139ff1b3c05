/*
 * Gives image buttons a pointing-hand cursor while clickable; when not clickable, the base class's
 * enter and exit handling is skipped entirely.
 */
#include "ui/StandardImageButton.h"

void StandardImageButton::mouseEnter (const juce::MouseEvent& event)
{
    if (! clickable)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    ImageButton::mouseEnter (event);
}

void StandardImageButton::mouseExit (const juce::MouseEvent& event)
{
    // mouseEnter already left the normal cursor, so there is nothing to restore.
    if (! clickable)
        return;

    setMouseCursor (juce::MouseCursor::NormalCursor);
    ImageButton::mouseExit (event);
}
