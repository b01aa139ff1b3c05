#include "ui/SemitoneRollerKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"

juce::String SemitoneRollerKnobLookAndFeel::semitoneText (int semitones)
{
    const auto sign = semitones > 0 ? juce::String ("+") : semitones == 0 ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) : juce::String();
    return sign + juce::String (semitones) + " semitones";
}

void SemitoneRollerKnobLookAndFeel::drawValue (juce::Graphics& g, int x, int y, int width, int height, float)
{
    if (! processor.isPrepared())
        return;

    g.setColour (textPalette.cream);

    if (wide)
    {
        g.setFont (16.0f);
        g.drawFittedText (semitoneText (processor.getQuantisedSemitones()), x, y, width, height, juce::Justification::centred, 1);
    }
    else
    {
        // Half size: larger text, clear of the chevrons.
        g.setFont (20.0f);
        g.drawFittedText (semitoneText (processor.getQuantisedSemitones()), x, y, width - 20, height, juce::Justification::right, 1);
    }
}
