#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

// The editor's own style, set on its main panel and its tooltip window: the embedded typeface,
// thumb-only scroll bars and a tooltip box fixed in the panel's top-left or top-right corner
// that can be switched off.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel();

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void setTooltipsShown (bool shown) noexcept { tooltipsEnabled = shown; }
    void setTooltipOnLeft() noexcept { tooltipOnLeft = true; }
    void setTooltipOnRight() noexcept { tooltipOnLeft = false; }
    bool areTooltipsShown() const noexcept { return tooltipsEnabled; }
    bool isTooltipOnLeft() const noexcept { return tooltipOnLeft; }

    // Lines the tooltip box needs: each line of the text takes one more for every full
    // `maxTooltipWidth` of its width.
    int countTooltipLines (const juce::String& text) const;

    const juce::Font& getTooltipFont() const noexcept { return tooltipFont; }
    int getMaxTooltipWidth() const noexcept { return maxTooltipWidth; }

private:
    UiPalette palette;
    UiMetrics metrics;
    bool tooltipsEnabled = true;
    bool tooltipOnLeft = true;
    // Made before the tooltip font, which is set in it so that measuring never depends on the default.
    juce::Typeface::Ptr typeface;
    juce::Font tooltipFont;
    int maxTooltipWidth = 0;

    JUCE_DECLARE_NON_COPYABLE (AppLookAndFeel)
};
