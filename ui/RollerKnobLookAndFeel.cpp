/*
 * Draws the roller knobs, and each subclass decides how the value is written. drawRotarySlider
 * paints the dark outlined box and the two chevrons, then passes the slider's value to the
 * subclass's drawValue. The number styles turn the value into text through valueText and write it
 * with drawCentredValueText, which keeps the text clear of the chevrons. Value bubbles use the
 * shared bubble drawing with a translucent dark fill.
 */
#include "ui/RollerKnobLookAndFeel.h"

#include "ui/ArrowClearance.h"
#include "ui/ValueBubble.h"

#include <sstream>

namespace
{
// A standard output stream's default form: at most six significant digits, no trailing zeros.
juce::String streamText (float value)
{
    std::ostringstream stream;
    stream << (double) value;
    return stream.str();
}
} // namespace

void RollerKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                        const juce::Rectangle<float>& body)
{
    // Alpha 0xCC is 204 of 255, so the bubble is mostly opaque.
    drawValueBubble (g, tip, body, UiPalette::withAlphaByte (palette.dark, 0xCC));
}

void RollerKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                              juce::Slider& slider)
{
    const auto right = x + width;
    const auto centreY = y + height / 2;
    const juce::Colour outline (0xFF8E989B);

    juce::Path box;
    // The half-pixel offset puts the 1-pixel outline on pixel centres, so it is drawn crisp and
    // not spread over two pixels.
    box.addRoundedRectangle ((float) x + 0.5f, (float) y + 0.5f, (float) juce::jmax (right - 1, 0),
                             (float) juce::jmax (y + height - 1, 0), 6.0f);
    g.setColour (palette.dark);
    g.fillPath (box);
    g.setColour (outline);
    g.strokePath (box, juce::PathStrokeType (1.0f));

    const auto line = [&g] (int x1, int y1, int x2, int y2) {
        g.drawLine ((float) x1, (float) y1, (float) x2, (float) y2, 1.0f);
    };
    // For a box at x = 0 that is 100 wide, inner is 94, tip is 90 and outer is 86. The upper
    // chevron peaks 6 pixels above the centre and the lower one 6 pixels below it, each spanning 8
    // pixels.
    const auto inner = right - chevronsInset, tip = inner - chevronsWidth / 2, outer = inner - chevronsWidth;
    line (inner, centreY - 2, tip, centreY - 6);
    line (tip, centreY - 6, outer, centreY - 2);
    line (inner, centreY + 2, tip, centreY + 6);
    line (tip, centreY + 6, outer, centreY + 2);

    drawValue (g, x, y, width, height, (float) slider.getValue());
}

void RollerKnobLookAndFeel::drawCentredValueText (juce::Graphics& g, const juce::String& text, float fontHeight, int x, int y,
                                                  int width, int height) const
{
    const juce::Font font (fontHeight);
    const juce::Rectangle<int> box (x, y, width, height);
    // The text may reach no further right than arrowTextGap short of the chevrons' left end, which
    // is chevronsInset + chevronsWidth in from the box's right edge.
    const auto clearRight = x + width - chevronsInset - chevronsWidth - arrowTextGap;

    g.setFont (font);
    g.drawFittedText (text, textAreaClearOfArrow (box, font, text, x + arrowTextGap, clearRight), juce::Justification::centred, 1);
}

void NumberRollerKnobLookAndFeel::drawValue (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    g.setColour (textPalette.cream);
    drawCentredValueText (g, valueText (value), valueTextHeight, x, y, width, height);
}

juce::String FrequencyRollerKnobLookAndFeel::valueText (float value) const
{
    // 440.0 gives "440 Hz" and 1234.5678 gives "1234.57 Hz", because the stream form trims to six
    // significant digits.
    return streamText (value) + " Hz";
}

juce::String SecondsRollerKnobLookAndFeel::valueText (float value) const
{
    // Always two decimal places, unlike the stream form the other styles use.
    return juce::String (value, 2) + " seconds";
}

juce::String PercentageRollerKnobLookAndFeel::valueText (float value) const
{
    return streamText (value) + "%";
}
