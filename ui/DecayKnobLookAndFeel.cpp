/*
 * Draws the standard knob first, then writes "Infinite" over it in white while the processor
 * reports an infinite hold; the knob's pointer still shows its own value underneath.
 */
#include "ui/DecayKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"

bool DecayKnobLookAndFeel::showsInfinite() const noexcept
{
    return processor.isHoldInfinite();
}

void DecayKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    StandardKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, position, rotaryStartAngle, rotaryEndAngle, slider);

    if (! showsInfinite())
        return;

    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    // Inset 8 pixels on every side and kept to one line, so the word shrinks rather than wraps on
    // a small knob.
    g.drawFittedText ("Infinite", x + 8, y + 8, width - 16, height - 16, juce::Justification::centred, 1);
}
