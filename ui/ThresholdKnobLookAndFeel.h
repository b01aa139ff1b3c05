#pragma once

#include "ui/StandardKnobLookAndFeel.h"

#include <optional>

class PellitonV1AudioProcessor;

// The threshold knob: the standard knob over a translucent disc showing the input level in
// decibels, gold while a recording runs.
class ThresholdKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit ThresholdKnobLookAndFeel (PellitonV1AudioProcessor& processorToShow) : processor (processorToShow) {}

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Radius of the level disc for a linear input level on a knob whose disc has radius r: 8 at
    // -60 dB growing linearly in decibels to r - 8 at 0 dB and above; none at -60 dB and below.
    static std::optional<float> levelDiscRadius (float level, float discRadius) noexcept;

private:
    PellitonV1AudioProcessor& processor;
    UiPalette levelPalette;
};
