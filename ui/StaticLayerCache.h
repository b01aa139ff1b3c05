#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// What a component draws that never moves (artwork, fixed shapes), drawn once per device scale
// into an image that every paint then copies. The image is made at the scale of the graphics
// context being painted, so the copy lays down the very pixels that drawing the layer there
// would: a plain blit instead of resampling artwork at every paint.
class StaticLayerCache
{
public:
    using PaintLayer = std::function<void (juce::Graphics&)>;

    // Paints the layer of an area (in the component's own units, from its origin) into g; the
    // layer is drawn afresh with paintLayer only when g's scale or the area changed. A vector
    // device gets the layer drawn straight into it.
    void paint (juce::Graphics& g, juce::Rectangle<int> area, const PaintLayer& paintLayer);

    // How many times the layer has been drawn afresh.
    int getRenderCount() const noexcept { return renderCount; }

private:
    juce::Image image;
    juce::Rectangle<int> imageArea;
    float imageScale = 0.0f;
    int renderCount = 0;
};
