/*
 * Draws a menu row: a rounded cream fill whose alpha rises on hover and on press, a right-pointing
 * chevron near the left edge in chevronColour, and the label in the small font, placed by
 * textAreaClearOfArrow so it keeps clear of the chevron.
 */
#include "ui/MenuButtonLookAndFeel.h"

#include "ui/ArrowClearance.h"

void MenuButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    // Pressed wins over hovered: 0x40 down, 0x33 under the mouse, 0x1A at rest.
    const auto alpha = down ? std::uint8_t (0x40) : highlighted ? std::uint8_t (0x33) : std::uint8_t (0x1A);
    g.setColour (UiPalette::withAlphaByte (palette.cream, alpha));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 6.0f);

    // Both arms start at the inset and a height of one inset above or below the middle, meeting at
    // the tip chevronLength further right.
    const auto m = (float) chevronInset();
    const auto middle = (float) button.getHeight() / 2.0f;
    const auto tip = m + (float) chevronLength;
    g.setColour (chevronColour);
    g.drawLine (m, middle - m, tip, middle, 2.0f);
    g.drawLine (m, middle + m, tip, middle, 2.0f);
}

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    const juce::Rectangle<int> box (0, 0, button.getWidth(), button.getHeight());
    // The clear span starts past the chevron's tip plus the gap and ends one inset short of the
    // right edge, matching the chevron's margin on the left.
    const auto clearLeft = chevronInset() + chevronLength + arrowTextGap;
    const auto area = textAreaClearOfArrow (box, metrics.smallFont, text, clearLeft, box.getRight() - chevronInset());

    g.setFont (metrics.smallFont);
    g.setColour (palette.cream);
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}
