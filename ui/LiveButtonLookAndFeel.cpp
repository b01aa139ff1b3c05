/*
 * Draws a performance button as a dark rounded tile with a thin grey outline, then stretches its
 * image over the tile: a plain copy at the given opacity unless the overlay colour is opaque, and
 * a copy tinted with the overlay through the image's alpha unless the overlay is fully
 * transparent. A translucent overlay gets both, the tint on top. The button is re-enabled at every
 * paint.
 */
#include "ui/LiveButtonLookAndFeel.h"

void LiveButtonLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                             int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                             juce::ImageButton& button)
{
    juce::Path tile;
    tile.addRoundedRectangle ((float) imageX, (float) imageY, (float) imageW, (float) imageH, 12.0f);

    g.setColour (palette.dark);
    g.fillPath (tile);
    g.setColour (juce::Colour (0xFF8E989B));
    g.strokePath (tile, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // A click must reach a button whatever the panel's refresh did to its enablement; only its
    // clickable flag and its opacities carry that state.
    button.setEnabled (true);

    // Without a valid image only the tile is drawn.
    if (image == nullptr || ! image->isValid())
        return;

    // stretchToFit ignores the image's aspect ratio and fills the whole tile area.
    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (image->getBounds().toFloat(),
                                                   juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());

    if (! overlayColour.isOpaque())
    {
        g.setOpacity (imageOpacity);
        g.drawImageTransformed (*image, transform, false);
    }

    if (! overlayColour.isTransparent())
    {
        g.setColour (overlayColour);
        // The true flag fills the image's alpha channel with the current colour, painting its
        // shape in the overlay colour.
        g.drawImageTransformed (*image, transform, true);
    }
}
