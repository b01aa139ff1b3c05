/*
 * Draws the large knobs as a filled dark disc with a cream outline circle whose radius tracks the
 * slider position, and the value pop-up as a translucent dark bubble. The protected helpers centre
 * both shapes on the slider's bounds, so subclasses can layer their own shapes between disc and
 * ring.
 */
#include "ui/StandardKnobLookAndFeel.h"

#include "ui/ValueBubble.h"

namespace
{
// Float centre of the bounds; for example x 10 and width 128 give 74.
juce::Point<float> knobCentre (int x, int y, int width, int height) noexcept
{
    return { (float) width * 0.5f + (float) x, (float) height * 0.5f + (float) y };
}
} // namespace

void StandardKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                          const juce::Rectangle<float>& body)
{
    // Alpha byte 0xCC leaves the dark fill about 80 percent opaque.
    drawValueBubble (g, tip, body, UiPalette::withAlphaByte (palette.dark, 0xCC));
}

void StandardKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                                float, float, juce::Slider&)
{
    // The rotary angles are ignored: the value shows only as the ring's radius, and the ring is
    // drawn after the disc so it sits on top.
    fillDisc (g, x, y, width, height, palette.dark);
    drawRing (g, x, y, width, height, position, palette.cream);
}

void StandardKnobLookAndFeel::fillDisc (juce::Graphics& g, int x, int y, int width, int height, juce::Colour colour) const
{
    const auto r = discRadius (width, height);
    const auto centre = knobCentre (x, y, width, height);
    g.setColour (colour);
    g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
}

void StandardKnobLookAndFeel::drawRing (juce::Graphics& g, int x, int y, int width, int height, float position,
                                        juce::Colour colour) const
{
    // Worked example: a 128 x 128 area gives disc radius 60, and position 0.5 gives (60 - 16) *
    // 0.5 + 8 = 30.
    const auto q = ringRadius (discRadius (width, height), position);
    const auto centre = knobCentre (x, y, width, height);
    g.setColour (colour);
    // Stroked with a 2-pixel line centred on the circle.
    g.drawEllipse (centre.x - q, centre.y - q, 2.0f * q, 2.0f * q, 2.0f);
}
