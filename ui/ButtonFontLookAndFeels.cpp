/*
 * Picks the text size for the panel's Reverse button and the overlay's buttons.
 */
#include "ui/ButtonFontLookAndFeels.h"

juce::Font ResizableButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Wide: 60% of the height, capped at 16 (40 px gives 16); otherwise a fixed 20.
    return juce::Font (wide ? juce::jmin ((float) buttonHeight * 0.6f, 16.0f) : 20.0f);
}

juce::Font MiniOverflowMenuButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font ((float) metrics.smallTextHeight);
}
