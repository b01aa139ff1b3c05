#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/AppLookAndFeel.h"
#include "ui/SharedTypefaceLookAndFeel.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

class PellitonV1AudioProcessor;

// The editor's main panel, always laid out and painted at 768 x 580; the editor scales it.
// It draws the background artwork, the darkened centre band, the bottom bar with the title and
// the logo, and the faint dot grid.
class ResizableComponent : public juce::Component
{
public:
    ResizableComponent (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~ResizableComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Which settings overlay kind is in use: wide at every editor size but the smallest.
    void setWideMenu (bool wide);
    bool isWideMenu() const noexcept { return wideMenu; }

    juce::Rectangle<float> getGridCellBounds (int column, int row) const noexcept;

    AppLookAndFeel& getAppLookAndFeel() noexcept { return appLookAndFeel; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }

private:
    // Held first and released last: the process-wide default that gives every text the embedded
    // typeface stays installed while any editor's components exist.
    juce::SharedResourcePointer<SharedTypefaceLookAndFeel> sharedTypefaceDefault;

    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::AudioProcessorValueTreeState& parameterState;
    PellitonV1AudioProcessor& processor;
    UiPalette palette;
    UiMetrics metrics;
    bool wideMenu = true;
    int gridColumns = 11;
    int gridRows = 13;

    juce::Label titleLabel;

    juce::Image backgroundImage;
    juce::Image logoImage;
    juce::Image fullLogoImage;

    AppLookAndFeel appLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
