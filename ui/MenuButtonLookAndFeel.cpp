#include "ui/MenuButtonLookAndFeel.h"

void MenuButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    const auto alpha = down ? std::uint8_t (0x40) : highlighted ? std::uint8_t (0x33) : std::uint8_t (0x1A);
    g.setColour (UiPalette::withAlphaByte (palette.cream, alpha));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 6.0f);

    const auto m = (float) (metrics.margin / 4);
    const auto middle = (float) button.getHeight() / 2.0f;
    g.setColour (chevronColour);
    g.drawLine (m, middle - m, m + 12.0f, middle, 2.0f);
    g.drawLine (m, middle + m, m + 12.0f, middle, 2.0f);
}

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (metrics.smallFont);
    g.setColour (palette.cream);
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(), juce::Justification::centred, 1);
}
