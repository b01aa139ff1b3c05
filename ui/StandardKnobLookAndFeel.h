#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiPalette.h"

// The large round knobs: a dark disc with a cream ring whose radius grows with the value.
class StandardKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Radius of the dark disc of a knob drawn in a width x height area.
    static float discRadius (int width, int height) noexcept
    {
        return (float) (juce::jmin (height / 2, width / 2) - 4);
    }

    // Radius of the value ring: 8 at the minimum, 8 short of the disc's edge at the maximum.
    static float ringRadius (float discRadius, float position) noexcept
    {
        return (discRadius - 16.0f) * position + 8.0f;
    }

protected:
    void fillDisc (juce::Graphics&, int x, int y, int width, int height, juce::Colour) const;
    void drawRing (juce::Graphics&, int x, int y, int width, int height, float position, juce::Colour) const;

    UiPalette palette;
};
