/*
 * Fills a rounded speech bubble whose arrow points at tip, with no outline.
 */
#include "ui/ValueBubble.h"

void drawValueBubble (juce::Graphics& g, juce::Point<float> tip, juce::Rectangle<float> body, juce::Colour fill)
{
    // Arrow base capped at 15 and at a fifth of the body's width and height.
    const auto arrowBaseWidth = juce::jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f);

    juce::Path bubble;
    bubble.addBubble (body.reduced (0.5f), body.getUnion ({ tip.x, tip.y, 1.0f, 1.0f }), tip, 5.0f, arrowBaseWidth);

    g.setColour (fill);
    g.fillPath (bubble);
}
