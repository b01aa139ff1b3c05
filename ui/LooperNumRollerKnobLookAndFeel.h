#pragma once

#include "ui/RollerKnobLookAndFeel.h"

#include <array>

class PellitonV1AudioProcessor;

// The looper-count roller: one dot per active looper, lit while its slot plays, fading with its
// slot, and blinking for the slot a running recording will replace. The blink steps with the
// editor's refresh, so that drawing the roller again shows the same dots.
class LooperNumRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    explicit LooperNumRollerKnobLookAndFeel (PellitonV1AudioProcessor& processorToShow) : processor (processorToShow) {}

    void drawValue (juce::Graphics&, int x, int y, int width, int height, float value) override;

    // Where dot `index` of `count` goes in the roller's area.
    juce::Rectangle<float> dotBounds (int x, int y, int width, int height, int count, int index) const noexcept;

    // How far the blinking dot is lit at each step of its eight-refresh cycle (step 1 to 8).
    static float blinkProportion (int step) noexcept;

    static constexpr int maximumDots = 5;
    using DotColours = std::array<juce::Colour, maximumDots>;

    // The colours of the first `count` dots as the roller shows them now (the others stay
    // transparent); all transparent before the processor was first prepared.
    DotColours dotColours (int count) const;

    // One step of the blink, once per refresh: onward while a recording runs and its target's
    // dot is among the `count` shown, back to the start whenever no recording runs.
    void advanceBlink (int count) noexcept;

    int getBlinkStep() const noexcept { return blinkStep; }

private:
    juce::Colour dotColour (int index) const;

    PellitonV1AudioProcessor& processor;
    UiPalette dotPalette;
    UiMetrics dotMetrics;
    int blinkStep = 0;
};
