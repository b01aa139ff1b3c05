#include "ui/SemitoneRollerKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"
#include "ui/ArrowClearance.h"

juce::String SemitoneRollerKnobLookAndFeel::semitoneText (int semitones)
{
    const auto sign = semitones > 0 ? juce::String ("+") : semitones == 0 ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) : juce::String();
    return sign + juce::String (semitones) + " semitones";
}

juce::String SemitoneRollerKnobLookAndFeel::shownText() const
{
    return processor.isPrepared() ? semitoneText (processor.getQuantisedSemitones()) : juce::String();
}

void SemitoneRollerKnobLookAndFeel::drawValue (juce::Graphics& g, int x, int y, int width, int height, float)
{
    const auto text = shownText();

    if (text.isEmpty())
        return;

    g.setColour (textPalette.cream);

    if (wide)
    {
        drawCentredValueText (g, text, 16.0f, x, y, width, height);
    }
    else
    {
        // Half size: larger text, ending a little short of the chevrons and starting clear of the
        // box's outline, squeezed between the two when it must be.
        constexpr int gapBeforeChevrons = 6;
        const auto left = x + arrowTextGap;
        const auto right = x + width - chevronsInset - chevronsWidth - gapBeforeChevrons;
        g.setFont (20.0f);
        g.drawFittedText (text, left, y, right - left, height, juce::Justification::right, 1);
    }
}
