/*
 * Paints the resize corner as faint cream diagonal strokes from the bottom edge up to the right
 * edge, each as thick as 7.5% of the corner's smaller side.
 */
#include "ui/ResizableCornerLookAndFeel.h"

void ResizableCornerLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const auto thickness = (float) juce::jmin (w, h) * 0.075f;
    g.setColour (UiPalette::withAlphaByte (palette.cream, 0x40));

    // t takes the values 0, 0.3, 0.6 and 0.9, giving four strokes; a 20-pixel corner makes each
    // 1.5 pixels thick.
    for (float t = 0.0f; t < 1.0f; t += 0.3f)
        g.drawLine ((float) w * t, (float) h + 1.0f, (float) w + 1.0f, (float) h * t, thickness);
}
