#pragma once

#include "ui/RollerKnobLookAndFeel.h"

class PellitonV1AudioProcessor;

// The pitch roller: shows the processor's quantised offset (which may differ from the knob's
// own value), nothing before the processor was first prepared.
class SemitoneRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    explicit SemitoneRollerKnobLookAndFeel (PellitonV1AudioProcessor& processorToShow) : processor (processorToShow) {}

    void drawValue (juce::Graphics&, int x, int y, int width, int height, float value) override;
    void setWide (bool shouldBeWide) noexcept { wide = shouldBeWide; }
    bool isWide() const noexcept { return wide; }

    // "+7 semitones", "-12 semitones", "±0 semitones".
    static juce::String semitoneText (int semitones);

    // The text the roller shows now: none before the processor was first prepared.
    juce::String shownText() const;

private:
    PellitonV1AudioProcessor& processor;
    UiPalette textPalette;
    bool wide = true;
};
