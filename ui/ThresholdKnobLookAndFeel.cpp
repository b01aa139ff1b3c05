/*
 * Draws the threshold knob as the standard dark disc, then a translucent disc sized from the
 * processor's current input level, then the value ring on top. levelDisc reads the processor's
 * state each time it is called, so painting and any refresh that compares results see the same
 * values.
 */
#include "ui/ThresholdKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"

#include <cmath>

std::optional<float> ThresholdKnobLookAndFeel::levelDiscRadius (float level, float discRadius) noexcept
{
    // Silence, negative levels and tiny positive levels all land on -100 dB.
    const auto decibels = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
    // Levels above 0 dB clamp to 0; level 0.1 is -20 dB, 40 above the floor, so a disc of radius
    // 60 gets 44 * 40 / 60 + 8, about 37.3.
    const auto aboveFloor = juce::jmin (decibels, 0.0f) + 60.0f;

    // Only a strictly positive margin above -60 dB draws a disc.
    if (! (aboveFloor > 0.0f))
        return std::nullopt;

    return (discRadius - 16.0f) * (aboveFloor / 60.0f) + 8.0f;
}

ThresholdKnobLookAndFeel::LevelDisc ThresholdKnobLookAndFeel::levelDisc (int width, int height) const
{
    // Grey while not recording; both colours take alpha byte 0x4C.
    const auto colour = UiPalette::withAlphaByte (processor.isRecording() ? levelPalette.gold : juce::Colour (0xFF808080), 0x4C);
    return { levelDiscRadius (processor.getInputLevel(), discRadius (width, height)), colour };
}

void ThresholdKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                                 float, float, juce::Slider&)
{
    fillDisc (g, x, y, width, height, levelPalette.dark);

    if (const auto disc = levelDisc (width, height); disc.radius.has_value())
    {
        const auto radius = *disc.radius;
        // Same centre as the base class helpers use.
        const auto centreX = (float) width * 0.5f + (float) x;
        const auto centreY = (float) height * 0.5f + (float) y;
        g.setColour (disc.colour);
        g.fillEllipse (centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius);
    }

    drawRing (g, x, y, width, height, position, levelPalette.cream);
}
