#include "ui/StaticLayerCache.h"

#include <cmath>

void StaticLayerCache::paint (juce::Graphics& g, juce::Rectangle<int> area, const PaintLayer& paintLayer)
{
    if (area.isEmpty())
        return;

    // A vector device (a printer, a recording) takes the shapes themselves, not pixels.
    if (g.isVectorDevice())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        paintLayer (g);
        return;
    }

    // A uniform scale (the editor's own times the desktop's), as the panel is only ever scaled.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! (scale > 0.0f))
        return;

    if (! image.isValid() || scale != imageScale || area != imageArea)
    {
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil ((float) area.getWidth() * scale)),
                             juce::jmax (1, (int) std::ceil ((float) area.getHeight() * scale)), true, juce::SoftwareImageType());
        imageScale = scale;
        imageArea = area;
        ++renderCount;

        juce::Graphics layer (image);
        layer.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
        paintLayer (layer);
    }

    // Undoing the context's scale leaves a whole-pixel translation: the renderer copies the image
    // as it is. Low quality only keeps a translation that float rounding left a hair off a whole
    // pixel from being resampled.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / imageScale)
                                       .translated ((float) area.getX(), (float) area.getY()));
}
