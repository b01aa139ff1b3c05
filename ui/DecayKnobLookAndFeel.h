#pragma once

#include "ui/StandardKnobLookAndFeel.h"

class PellitonV1AudioProcessor;

// The hold-time knobs: the standard knob, with "Infinite" written on it while the processor
// holds loops forever (the processor's flag decides, not the knob's value).
class DecayKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit DecayKnobLookAndFeel (PellitonV1AudioProcessor& processorToShow) : processor (processorToShow) {}

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Whether the knobs show "Infinite" now.
    bool showsInfinite() const noexcept;

private:
    PellitonV1AudioProcessor& processor;
};
