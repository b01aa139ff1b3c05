#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

// The small roller knobs: a dark rounded box with an up and a down chevron at its right end;
// each subclass writes the value inside, clear of the chevrons.
class RollerKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    virtual void drawValue (juce::Graphics&, int x, int y, int width, int height, float value) = 0;

protected:
    // One line centred in the box, or, when that would run into the chevrons, centred in the part
    // of the box left of them.
    void drawCentredValueText (juce::Graphics&, const juce::String& text, float fontHeight, int x, int y, int width,
                               int height) const;

    UiPalette palette;
    UiMetrics metrics;

    // The chevrons span this far in from the box's right edge.
    static constexpr int chevronsInset = 6;
    static constexpr int chevronsWidth = 8;
};

// A number with its unit, in one line centred in the box.
class NumberRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    void drawValue (juce::Graphics&, int x, int y, int width, int height, float value) override;
    virtual juce::String valueText (float value) const = 0;

    float valueTextHeight = 16.0f;

protected:
    UiPalette textPalette;
};

class FrequencyRollerKnobLookAndFeel : public NumberRollerKnobLookAndFeel
{
public:
    juce::String valueText (float value) const override;
};

class SecondsRollerKnobLookAndFeel : public NumberRollerKnobLookAndFeel
{
public:
    juce::String valueText (float value) const override;
};

class PercentageRollerKnobLookAndFeel : public NumberRollerKnobLookAndFeel
{
public:
    juce::String valueText (float value) const override;
};
