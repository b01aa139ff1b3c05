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

    // The level disc as a knob of this size shows it now; its refresh repaints the knob when
    // this changes.
    struct LevelDisc
    {
        std::optional<float> radius;
        juce::Colour colour;

        // Without a disc the colour shows nowhere.
        bool operator== (const LevelDisc& other) const noexcept
        {
            return radius == other.radius && (! radius.has_value() || colour == other.colour);
        }

        bool operator!= (const LevelDisc& other) const noexcept { return ! operator== (other); }
    };

    LevelDisc levelDisc (int width, int height) const;

private:
    PellitonV1AudioProcessor& processor;
    UiPalette levelPalette;
};
