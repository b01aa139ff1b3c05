#pragma once

#include "ui/RollerKnobLookAndFeel.h"

class PellitonV1AudioProcessor;

// The looper-count roller: one dot per active looper, lit while its slot plays, fading with its
// slot, and blinking for the slot a running recording will replace.
class LooperNumRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    explicit LooperNumRollerKnobLookAndFeel (PellitonV1AudioProcessor& processorToShow) : processor (processorToShow) {}

    void drawValue (juce::Graphics&, int x, int y, int width, int height, float value) override;

    // Where dot `index` of `count` goes in the roller's area.
    juce::Rectangle<float> dotBounds (int x, int y, int width, int height, int count, int index) const noexcept;

    // How far the blinking dot is lit at each step of its eight-paint cycle (step 1 to 8).
    static float blinkProportion (int step) noexcept;

    int getBlinkStep() const noexcept { return blinkStep; }

private:
    juce::Colour dotColour (int index);

    PellitonV1AudioProcessor& processor;
    UiPalette dotPalette;
    UiMetrics dotMetrics;
    int blinkStep = 0;
};
