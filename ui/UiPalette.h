#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's five colours. Every class that draws keeps its own copy.
struct UiPalette
{
    juce::Colour cream { 0xFFFDFCE8 };
    juce::Colour dark { 0xFF2A3C3A };
    juce::Colour gold { 0xFFEAC78C };
    juce::Colour creamAlpha30 { cream.withAlpha (0.3f) };
    juce::Colour goldAlpha75 { gold.withAlpha (0.75f) };

    // A colour with its alpha byte replaced (the resize corner, tooltips and buttons use fixed bytes).
    static juce::Colour withAlphaByte (juce::Colour colour, std::uint8_t alpha) noexcept
    {
        return juce::Colour (colour.getRed(), colour.getGreen(), colour.getBlue(), alpha);
    }
};
