/*
 * Implements the editor's style: every font request gets the embedded typeface, scroll bars show
 * only a cream thumb, and tooltips are measured with the same font and width limit they are drawn
 * with. getTooltipBounds and drawTooltip both count rows through countTooltipLines, so the box is
 * as tall as the rows drawn in it. The shown and left or right switches are read at each call and
 * take effect on the next tooltip.
 */
#include "ui/AppLookAndFeel.h"

#include "ui/EmbeddedTypeface.h"

#include <cmath>

// Member order matters here: typeface is built first, the tooltip font is made from it, and the
// width limit is three quarters of the panel's width less one and a half margins.
AppLookAndFeel::AppLookAndFeel()
    : typeface (createEmbeddedTypeface()),
      tooltipFont (juce::Font (typeface).withHeight ((float) metrics.labelHeight)),
      maxTooltipWidth ((int) (metrics.width * 0.75 - metrics.margin * 1.5))
{
}

void AppLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool)
{
    // The thumb takes the track's full breadth and only the thumb's span along it; no track is
    // drawn.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);

    // The thumb is half opaque at rest and three quarters opaque under the mouse.
    g.setColour (UiPalette::withAlphaByte (palette.cream, isMouseOver ? 0xBF : 0x80));
    // A one-pixel inset on every side; jmax keeps a thumb under two pixels from getting a negative
    // size.
    g.fillRoundedRectangle ((float) thumb.getX() + 1.0f, (float) thumb.getY() + 1.0f,
                            (float) juce::jmax (thumb.getWidth() - 2, 0), (float) juce::jmax (thumb.getHeight() - 2, 0), 3.0f);
}

juce::Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    // Whatever font is asked for, the embedded typeface is returned, so all text measures and
    // renders alike.
    return typeface;
}

int AppLookAndFeel::countTooltipLines (const juce::String& text) const
{
    // An empty tooltip needs no rows.
    if (text.isEmpty())
        return 0;

    int lines = 0;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto lineWidth = (int) std::ceil (tooltipFont.getStringWidthFloat (line));
        // Integer division counts the full widths a line overruns: with a limit of 300, a
        // 650-pixel line takes 650 / 300 + 1 = 3 rows and a 299-pixel line takes 1.
        lines += lineWidth / maxTooltipWidth + 1;
    }

    return lines;
}

juce::Rectangle<int> AppLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int>, juce::Rectangle<int>)
{
    // The pointer position and parent area are ignored: the box always sits half a margin from the
    // panel's top and from its left or right edge.
    const auto textWidth = (int) std::ceil (tooltipFont.getStringWidthFloat (tipText));
    const auto boxWidth = juce::jmin (maxTooltipWidth, textWidth) + metrics.margin;
    // Height is rows times the font height plus one margin, the same row count drawTooltip passes
    // to its fitted text.
    const auto boxHeight = (int) ((float) countTooltipLines (tipText) * tooltipFont.getHeight()) + metrics.margin;
    const auto x = tooltipOnLeft ? metrics.margin / 2 : metrics.width - metrics.margin / 2 - boxWidth;

    return { x, metrics.margin / 2, boxWidth, boxHeight };
}

void AppLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // With tooltips off nothing is painted, though the tooltip window still takes the bounds
    // computed above.
    if (! tooltipsEnabled)
        return;

    const auto lines = countTooltipLines (text);
    const auto inset = metrics.margin / 2;

    // The text is laid out once only to measure its fitted width, so the dark box hugs the text
    // rather than the window.
    juce::GlyphArrangement layout;
    layout.addFittedText (tooltipFont, text, (float) inset, 0.0f, (float) (width - metrics.margin), (float) height,
                          juce::Justification::centredLeft, lines, 1.0f);
    const auto textWidth = layout.getBoundingBox (0, -1, true).getWidth();

    const auto boxWidth = (int) ((float) metrics.margin + textWidth);
    // A box within 10 pixels of the window's width is pinned left, since right-aligning it would
    // gain nothing.
    const auto boxX = (tooltipOnLeft || boxWidth + 10 >= width) ? 0 : width - boxWidth;

    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0xBF));
    g.fillRoundedRectangle ((float) boxX, 0.0f, (float) boxWidth, (float) height, 8.0f);

    g.setColour (palette.cream);
    g.setFont (tooltipFont);
    g.drawFittedText (text, boxX + inset, 0, width - metrics.margin, height, juce::Justification::centredLeft, lines, 1.0f);
}
