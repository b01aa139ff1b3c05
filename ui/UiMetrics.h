#pragma once

#include <juce_graphics/juce_graphics.h>

// Layout numbers and font sizes of the 768 x 580 base layout; the editor scales the whole panel.
struct UiMetrics
{
    int referenceWidth = 768;
    int referenceHeight = 580;
    int width = 768;
    int height = 580;
    int margin = 32;
    int knobSize = 128;
    int bottomBarHeight = 72;
    int topRowY = 32;
    int middleRowY = 192;
    int lowerRowY = 352;
    int rightColumnX = 608;
    int titleHeight = 44;
    int largeTextHeight = 32;
    int mediumTextHeight = 28;
    int smallTextHeight = 24;
    int labelHeight = 20;
    int controlHeight = 24;

    // No typeface name: text takes the embedded typeface through the default look-and-feel.
    juce::Font titleFont { (float) titleHeight };
    juce::Font mediumFont { (float) mediumTextHeight };
    juce::Font largeFont { (float) largeTextHeight };
    juce::Font smallFont { (float) smallTextHeight };
    juce::Font labelFont { (float) labelHeight };

    int centreX = knobSize + 2 * margin;
    int centreWidth = width - 2 * knobSize - 4 * margin;
    int gridTop = margin;
    int gridBottom = lowerRowY + knobSize - margin;
    int gridPitch = 32;
    int dotSize = 16;
    int pageButtonHeight = 32;
    int overlayX = width / 2;
    int overlayWidth = width - width / 2;
    int overlayMargin = 32;
    int overlayContentWidth = width / 2 - 64;
};
