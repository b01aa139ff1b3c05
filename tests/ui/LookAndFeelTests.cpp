/*
 * Tests the application-wide and button look-and-feels: tooltip sizing and placement, tooltip and
 * scrollbar drawing, and how the button looks draw and treat their buttons. Expected tooltip
 * widths are measured here, in the embedded typeface, rather than taken from the code under test.
 * textWiderThan builds strings of a chosen width from repeated words. Images either start
 * transparent or come from render, and the tests read alpha 0 as an untouched pixel. Each test
 * that attaches a look-and-feel to a button detaches it with setLookAndFeel(nullptr) after
 * rendering.
 */
#include "tests/ui/EditorTestSupport.h"
#include "ui/AppLookAndFeel.h"
#include "ui/EmbeddedTypeface.h"
#include "ui/LiveButtonLookAndFeel.h"
#include "ui/MenuButtonLookAndFeel.h"
#include "ui/PageSwitcherButtonLookAndFeel.h"
#include "ui/ButtonFontLookAndFeels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmarin::test
{
namespace
{
// Widths measured in the embedded typeface at the tooltip's height, independently of the code.
int textWidth (const juce::String& text)
{
    // The width is rounded up to a whole pixel because the tooltip bounds compared against it are
    // integer rectangles.
    return (int) std::ceil (juce::Font (createEmbeddedTypeface()).withHeight (20.0f).getStringWidthFloat (text));
}

// Appends the word until the measured width first exceeds the limit, starting from an empty string
// of width 0. The trailing space is trimmed off afterwards.
juce::String textWiderThan (int width)
{
    juce::String text;
    while (textWidth (text) <= width)
        text << "loop ";
    return text.trimEnd();
}

// True only when every pixel still has alpha 0.
bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST (AppLookAndFeelTooltips, BoxSitsInAFixedCornerSizedByTheTextInTheSameFont)
{
    AppLookAndFeel lookAndFeel;
    // 528 is the width at which tooltip text wraps.
    EXPECT_EQ (lookAndFeel.getMaxTooltipWidth(), 528);

    const juce::String shortTip ("Wet volume is the level of the looped audio.");
    // longTip is just wider than 528 and wraps to two lines. veryLongTip is wider than 1056 and
    // needs three.
    const auto longTip = textWiderThan (528);
    const auto veryLongTip = textWiderThan (1056);
    const juce::String twoLines ("First line\nSecond line");
    // Keeps longTip under twice the wrap width, so it cannot spill into a third line.
    ASSERT_LT (textWidth (longTip), 1056);

    struct Case
    {
        juce::String text;
        int lines;
    };

    for (const auto& c : { Case { shortTip, 1 }, Case { longTip, 2 }, Case { veryLongTip, 3 }, Case { twoLines, 2 } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (lookAndFeel.countTooltipLines (c.text), c.lines);

        // Text wider than 528 is capped before adding the 32 margin. Height is 20 per line plus
        // 32, so two lines give a box 72 high.
        const auto boxWidth = juce::jmin (528, textWidth (c.text)) + 32;
        const auto boxHeight = c.lines * 20 + 32;

        // The mouse position is ignored. On the left the box always starts at (16, 16), even with
        // the mouse at (700, 500).
        lookAndFeel.setTooltipOnLeft();
        EXPECT_EQ (lookAndFeel.getTooltipBounds (c.text, { 700, 500 }, { 0, 0, 768, 580 }),
                   juce::Rectangle<int> (16, 16, boxWidth, boxHeight));

        // On the right the box ends 16 short of the 768 edge: a 200-wide box would start at 552.
        lookAndFeel.setTooltipOnRight();
        EXPECT_EQ (lookAndFeel.getTooltipBounds (c.text, { 10, 10 }, { 0, 0, 768, 580 }),
                   juce::Rectangle<int> (768 - 16 - boxWidth, 16, boxWidth, boxHeight));
    }

    // Empty text counts as zero lines.
    EXPECT_EQ (lookAndFeel.countTooltipLines ({}), 0);
}

TEST (AppLookAndFeelTooltips, SwitchedOffDrawsNothingAndOnTheRightTheBoxHugsTheRightEdge)
{
    AppLookAndFeel lookAndFeel;
    const juce::String tip ("Short tip");

    juce::Image off (juce::Image::ARGB, 400, 52, true);
    {
        juce::Graphics g (off);
        // Tooltips are switched off before drawing, so nothing may reach the image.
        lookAndFeel.setTooltipsShown (false);
        lookAndFeel.drawTooltip (g, tip, 400, 52);
    }
    EXPECT_TRUE (isBlank (off));

    lookAndFeel.setTooltipsShown (true);
    lookAndFeel.setTooltipOnRight();
    juce::Image on (juce::Image::ARGB, 400, 52, true);
    {
        juce::Graphics g (on);
        lookAndFeel.drawTooltip (g, tip, 400, 52);
    }

    // The box is black at 0xBF, as wide as the text plus the margin, against the right edge.
    const auto boxWidth = 32 + textWidth (tip);
    // Column 5 lies far left of a short tip's box, so it stays transparent.
    EXPECT_EQ (on.getPixelAt (5, 26).getAlpha(), 0);
    EXPECT_NEAR (on.getPixelAt (400 - 4, 26).getAlpha(), 0xBF, 2);
    // Checks 6 pixels inside the box's left edge and 6 outside it, which pins the width to text
    // plus margin.
    EXPECT_NEAR (on.getPixelAt (400 - boxWidth + 6, 26).getAlpha(), 0xBF, 2);
    EXPECT_EQ (on.getPixelAt (400 - boxWidth - 6, 26).getAlpha(), 0);
}

TEST (AppLookAndFeelScrollbar, DrawsOnlyTheThumbInsetByOnePixel)
{
    AppLookAndFeel lookAndFeel;
    juce::ScrollBar bar (true);
    const UiPalette palette;

    for (const auto mouseOver : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 6, 200, true);
        {
            juce::Graphics g (image);
            // The thumb starts at 40 and is 80 long on a vertical bar. The one-pixel inset keeps
            // column 0 and rows 38 and 122 clear.
            lookAndFeel.drawScrollbar (g, bar, 0, 0, 6, 200, true, 40, 80, mouseOver, false);
        }

        // Thumb (1, 41, 4, 78): inside it cream at 0x80, or 0xBF under the mouse; no track.
        const auto inside = image.getPixelAt (3, 80);
        EXPECT_TRUE (coloursNear (inside, UiPalette::withAlphaByte (palette.cream, mouseOver ? 0xBF : 0x80), 2));
        EXPECT_EQ (image.getPixelAt (3, 38).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (3, 122).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (0, 80).getAlpha(), 0);
    }
}

TEST (LiveButtonLook, ADisabledButtonIsDrawnUndimmedAndEnabledAgainByItsPaint)
{
    LiveButtonLookAndFeel lookAndFeel;
    juce::ImageButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 60, 60);

    juce::Image white (juce::Image::ARGB, 10, 10, true);
    white.clear (white.getBounds(), juce::Colours::white);
    // Every state uses the same white image at 0.5 opacity with no overlay colour. Any difference
    // in the drawing would therefore come from the look-and-feel itself.
    button.setImages (false, true, true, white, 0.5f, juce::Colours::transparentWhite, white, 0.5f,
                      juce::Colours::transparentWhite, white, 0.5f, juce::Colours::transparentWhite);
    button.setEnabled (false);

    const auto image = render (button);
    button.setLookAndFeel (nullptr);

    const UiPalette palette;
    // Drawing has enabled the button again.
    EXPECT_TRUE (button.isEnabled());
    // The centre shows the same white at 0.5 over the dark background that an enabled button would
    // show, with no extra dimming for the disabled state.
    EXPECT_TRUE (coloursNear (image.getPixelAt (30, 30), palette.dark.overlaidWith (juce::Colours::white.withAlpha (0.5f)), 2));
}

TEST (MenuButtonLook, IgnoresTheButtonsOwnColours)
{
    MenuButtonLookAndFeel lookAndFeel;
    juce::TextButton button ("X");
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 300, 40);

    const auto image = render (button);
    button.setLookAndFeel (nullptr);

    const UiPalette palette;
    // Away from the text and chevron, the face is cream at 0x1A even though the button asks for
    // red.
    EXPECT_TRUE (coloursNear (image.getPixelAt (250, 20), UiPalette::withAlphaByte (palette.cream, 0x1A), 2));
    // The chevron's tip at (m + 12, h / 2) with m = 8.
    EXPECT_GT (image.getPixelAt (19, 20).getAlpha(), 0x80);
}

TEST (PageSwitcherLook, OnlyTheOtherTabIsDimmed)
{
    struct Case
    {
        int tabState;
        bool dimmedText;
    };

    for (const auto& c : { Case { PageSwitcherButtonLookAndFeel::unset, false }, Case { PageSwitcherButtonLookAndFeel::currentTab, false },
                           Case { PageSwitcherButtonLookAndFeel::otherTab, true } })
    {
        PageSwitcherButtonLookAndFeel lookAndFeel;
        lookAndFeel.tabState = c.tabState;
        juce::TextButton button ("IIIIIIII");
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, 200, 50);
        const auto image = render (button);
        button.setLookAndFeel (nullptr);

        int brightest = 0;
        for (int x = 0; x < 200; ++x)
            brightest = juce::jmax (brightest, (int) image.getPixelAt (x, 25).getAlpha());

        // Text counts as dimmed when no pixel on that row rises above 0x80, allowing 2 for
        // rounding.
        EXPECT_EQ (brightest <= 0x80 + 2, c.dimmedText) << c.tabState;
        // The current tab is underlined, 4.5 from the bottom.
        EXPECT_EQ (image.getPixelAt (100, 45).getAlpha() > 0x60, c.tabState == PageSwitcherButtonLookAndFeel::currentTab);
    }
}

TEST (ButtonFonts, ReverseButtonTextGrowsAtHalfSizeAndNarrowOverlayButtonsShareOneHeight)
{
    ResizableButtonLookAndFeel reverse;
    juce::TextButton button;
    // The wide reverse button's font follows the button height: 16 at 28 and 12 at 20. At half
    // size, 28 gives 20.
    EXPECT_FLOAT_EQ (reverse.getTextButtonFont (button, 28).getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (reverse.getTextButtonFont (button, 20).getHeight(), 12.0f);
    reverse.wide = false;
    EXPECT_FLOAT_EQ (reverse.getTextButtonFont (button, 28).getHeight(), 20.0f);

    MiniOverflowMenuButtonLookAndFeel narrow;
    // The narrow overflow button keeps 24 whatever the button height, whether 10 or 100.
    EXPECT_FLOAT_EQ (narrow.getTextButtonFont (button, 10).getHeight(), 24.0f);
    EXPECT_FLOAT_EQ (narrow.getTextButtonFont (button, 100).getHeight(), 24.0f);
}
} // namespace velmarin::test
