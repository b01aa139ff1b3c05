/*
 * Paints the preset browser's tab buttons from tabState alone and ignores the colour passed in.
 * The current tab gets an underline and full-strength text; any other state gets a rounded fill on
 * hover or press.
 */
#include "ui/PageSwitcherButtonLookAndFeel.h"

void PageSwitcherButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool highlighted, bool down)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    if (tabState == currentTab)
    {
        g.setColour (UiPalette::withAlphaByte (palette.cream, 0xBF));
        g.drawLine (4.5f, h - 4.5f, w - 4.5f, h - 4.5f, 1.0f);
        return;
    }

    // A tab that is not current (otherTab or unset) has no fill at rest, a faint fill under the
    // mouse and a stronger one while pressed. jmax keeps the rectangle from going negative on
    // buttons smaller than 9 pixels.
    const auto alpha = down ? std::uint8_t (0x33) : highlighted ? std::uint8_t (0x1A) : std::uint8_t (0);
    g.setColour (UiPalette::withAlphaByte (palette.cream, alpha));
    g.fillRoundedRectangle (4.5f, 4.5f, juce::jmax (w - 9.0f, 0.0f), juce::jmax (h - 9.0f, 0.0f), 6.0f);
}

void PageSwitcherButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Only otherTab dims the text; unset draws it like the current tab.
    g.setColour (tabState == otherTab ? UiPalette::withAlphaByte (palette.cream, 0x80) : palette.cream);
    g.setFont (metrics.mediumFont);
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(), juce::Justification::centred, 1, 1.0f);
}
