/*
 * Finds where a one-line text goes beside an arrow: the whole box when the trimmed text, centred
 * there, stays inside the clear span, else the overlap of the box and that span, where the text is
 * centred anew.
 */
#include "ui/ArrowClearance.h"

juce::Rectangle<int> textAreaClearOfArrow (juce::Rectangle<int> box, const juce::Font& font, const juce::String& text,
                                           int clearLeft, int clearRight)
{
    // The fitted text is laid out without its outer white space.
    const auto width = font.getStringWidthFloat (text.trim());
    const auto centredLeft = (float) box.getX() + ((float) box.getWidth() - width) / 2.0f;

    if (centredLeft >= (float) clearLeft && centredLeft + width <= (float) clearRight)
        return box;

    const auto left = juce::jmax (box.getX(), clearLeft);
    const auto right = juce::jmin (box.getRight(), clearRight);
    // jmax keeps the width at zero rather than negative when the span and the box do not overlap.
    return { left, box.getY(), juce::jmax (0, right - left), box.getHeight() };
}
