/*
 * Paints each hand-broken line on a row of its own, fitted to the full width with squeezing
 * allowed down to half, dimmed to half alpha while the label is disabled.
 */
#include "ui/DescriptionLabel.h"

void DescriptionLabel::paint (juce::Graphics& g)
{
    // While editing, the editor shows the text; painting it too would draw it twice.
    if (isBeingEdited())
        return;

    const auto font = getFont();
    g.setFont (font);
    g.setColour (findColour (juce::Label::textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));

    const auto lines = juce::StringArray::fromLines (getText());
    const auto lineHeight = juce::roundToInt (font.getHeight());
    auto area = getLocalBounds();

    for (const auto& line : lines)
    {
        // Lines that would start below the label's bottom are dropped; the last drawn row may be
        // cut short by removeFromTop.
        if (area.getHeight() <= 0)
            break;

        g.drawFittedText (line, area.removeFromTop (lineHeight), getJustificationType(), 1, 0.5f);
    }
}
