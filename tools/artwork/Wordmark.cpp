/*
 * Draws the logo: a ring emblem on the left and the word VELMARIN to its right. The layout follows
 * the image height, and the width only bounds the text. The text is built as one outline path at a
 * nominal 100 px and then scaled to fit its box.
 */
#include "Artwork.h"

namespace artwork
{
namespace
{
// The emblem: a loop ring with a gap, its playhead dot at the gap, and a fainter echo ring inside.
void drawEmblem (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    const auto stroke = radius * 0.17f;
    const auto gapStart = juce::MathConstants<float>::pi * 0.18f;
    // Arc angles run clockwise from 12 o'clock, so the ring leaves a 0.3 pi opening from -0.12 pi
    // to 0.18 pi near the top.
    const auto gapEnd = juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi * 0.12f;

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, gapStart, gapEnd, true);
    g.setColour (cream);
    g.strokePath (ring, juce::PathStrokeType (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The dot sits on the arc's end at gapStart and is 1.9 strokes across, wider than the ring's
    // line.
    const auto dotRadius = stroke * 0.95f;
    const auto dotCentre = centre + juce::Point<float> (std::sin (gapStart), -std::cos (gapStart)) * radius;
    g.fillEllipse (dotCentre.x - dotRadius, dotCentre.y - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);

    juce::Path echo;
    const auto inner = radius * 0.52f;
    // The echo ring keeps the same opening, rotated 0.9 radians clockwise.
    echo.addCentredArc (centre.x, centre.y, inner, inner, 0.0f, gapStart + 0.9f, gapEnd + 0.9f, true);
    g.setColour (cream.withAlpha (0.55f));
    g.strokePath (echo, juce::PathStrokeType (stroke * 0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Path letterPath (const juce::String& text, const juce::Typeface::Ptr& typeface, float tracking)
{
    const auto font = juce::Font (typeface).withHeight (100.0f);
    juce::Path path;
    float x = 0.0f;

    for (auto character : text)
    {
        juce::GlyphArrangement glyph;
        glyph.addLineOfText (font, juce::String::charToString (character), x, 0.0f);
        glyph.createPath (path);
        // Each character is laid out alone and advanced by its own width plus tracking, so no pair
        // kerning applies. Tracking is in the 100 px units and scales with the path.
        x += font.getStringWidthFloat (juce::String::charToString (character)) + tracking;
    }

    return path;
}
} // namespace

juce::Image drawWordmark (int width, int height, const juce::Typeface::Ptr& typeface)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto w = (float) width;
    const auto h = (float) height;
    const auto emblemRadius = h * 0.34f;
    const auto emblemCentre = juce::Point<float> (h * 0.42f, h * 0.5f);
    drawEmblem (g, emblemCentre, emblemRadius);

    // Spaced capitals, set a little heavier than the typeface by an outline of their own colour.
    auto letters = letterPath ("VELMARIN", typeface, 22.0f);
    // At 70 px high, the text box starts at x 74.2, y 20.3 and is 29.4 tall; at 289 wide it has
    // 210.6 px of width. Fitting keeps the letter proportions.
    const auto textLeft = emblemCentre.x + emblemRadius + h * 0.3f;
    const auto available = juce::Rectangle<float> (textLeft, h * 0.29f, w - textLeft - h * 0.06f, h * 0.42f);
    letters.applyTransform (letters.getTransformToScaleToFit (available, true, juce::Justification::centredLeft));

    g.setColour (cream);
    g.fillPath (letters);
    g.strokePath (letters, juce::PathStrokeType (h * 0.012f, juce::PathStrokeType::curved));
    return image;
}
} // namespace artwork
