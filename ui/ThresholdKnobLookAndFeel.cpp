#include "ui/ThresholdKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"

#include <cmath>

std::optional<float> ThresholdKnobLookAndFeel::levelDiscRadius (float level, float discRadius) noexcept
{
    const auto decibels = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
    const auto aboveFloor = juce::jmin (decibels, 0.0f) + 60.0f;

    if (! (aboveFloor > 0.0f))
        return std::nullopt;

    return (discRadius - 16.0f) * (aboveFloor / 60.0f) + 8.0f;
}

void ThresholdKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                                 float, float, juce::Slider&)
{
    fillDisc (g, x, y, width, height, levelPalette.dark);

    const auto levelColour = UiPalette::withAlphaByte (processor.isRecording() ? levelPalette.gold : juce::Colour (0xFF808080), 0x4C);

    if (const auto radius = levelDiscRadius (processor.getInputLevel(), discRadius (width, height)))
    {
        const auto centreX = (float) width * 0.5f + (float) x;
        const auto centreY = (float) height * 0.5f + (float) y;
        g.setColour (levelColour);
        g.fillEllipse (centreX - *radius, centreY - *radius, 2.0f * *radius, 2.0f * *radius);
    }

    drawRing (g, x, y, width, height, position, levelPalette.cream);
}
