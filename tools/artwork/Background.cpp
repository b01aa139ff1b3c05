/*
 * Paints the editor background: a dark vertical gradient, two soft radial glows, two sets of
 * wobbling elliptical ripple rings, scattered gold motes, a vignette, and finally per-pixel grain.
 * Every random value comes from a juce::Random with a fixed seed, so each run at the same size
 * gives the same pixels. The grain pass runs last because it rewrites every pixel and forces its
 * alpha to 1.
 */
#include "Artwork.h"

#include <cmath>

namespace artwork
{
namespace
{
// Rings of a slowly wobbling ripple: the texture of a loop spreading through still water.
void drawRipples (juce::Graphics& g, juce::Point<float> centre, float firstRadius, float lastRadius, float spacing,
                  float phase, float opacity)
{
    // Rings start at firstRadius and step by spacing while still below lastRadius. If lastRadius
    // is not above firstRadius, no ring is drawn, so the fade's division is never reached. At 768
    // wide the first call draws rings at 18, 31, … 720, which is 55 rings.
    for (auto radius = firstRadius; radius < lastRadius; radius += spacing)
    {
        juce::Path ring;
        constexpr int steps = 360;

        for (int i = 0; i <= steps; ++i)
        {
            const auto angle = juce::MathConstants<float>::twoPi * (float) i / (float) steps;
            // Ripples with 3 and 5 lobes bend the radius by at most 5.5% either way. The radius
            // term shifts each ring's phase, so neighbouring rings don't wobble in step.
            const auto wobble = 1.0f + 0.035f * std::sin (3.0f * angle + radius * 0.011f + phase)
                                + 0.02f * std::sin (5.0f * angle - radius * 0.017f + 2.0f * phase);
            // The 0.82 factor on y squashes each ring into a wide ellipse.
            const auto point = centre + juce::Point<float> (std::cos (angle), std::sin (angle) * 0.82f) * (radius * wobble);

            if (i == 0)
                ring.startNewSubPath (point);
            else
                ring.lineTo (point);
        }

        ring.closeSubPath();
        // Rings fade as they spread.
        const auto fade = 1.0f - 0.75f * (radius - firstRadius) / (lastRadius - firstRadius);
        g.setColour (cream.withAlpha (opacity * fade));
        g.strokePath (ring, juce::PathStrokeType (1.1f));
    }
}

void addGrain (juce::Image& image, int seed)
{
    juce::Random random (seed);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            // Shifts each pixel by -4 to +4 levels out of 255. The same shift goes to red, green
            // and blue, so grain changes brightness rather than hue, and each channel is clamped
            // to 0..1.
            const auto shift = (float) (random.nextInt (9) - 4) / 255.0f;
            pixels.setPixelColour (x, y, juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, colour.getFloatRed() + shift),
                                                                      juce::jlimit (0.0f, 1.0f, colour.getFloatGreen() + shift),
                                                                      juce::jlimit (0.0f, 1.0f, colour.getFloatBlue() + shift),
                                                                      1.0f));
        }
    }
}
} // namespace

juce::Image drawBackground (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto w = (float) width;
    const auto h = (float) height;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF243B38), 0.0f, 0.0f, juce::Colour (0xFF152523), 0.0f, h, false));
    g.fillAll();

    // This glow has alpha 0.55 a quarter of the way across and fades to nothing at a radius of
    // 0.58 times the width.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3F5E59).withAlpha (0.55f), w * 0.24f, h * 0.26f,
                                             juce::Colour (0xFF3F5E59).withAlpha (0.0f), w * 0.24f + w * 0.58f, h * 0.26f, true));
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF35524E).withAlpha (0.45f), w * 0.8f, h * 0.78f,
                                             juce::Colour (0xFF35524E).withAlpha (0.0f), w * 0.8f + w * 0.5f, h * 0.78f, true));
    g.fillAll();

    drawRipples (g, { w * 0.26f, h * 0.38f }, 18.0f, w * 0.95f, 13.0f, 0.4f, 0.075f);
    drawRipples (g, { w * 0.78f, h * 0.62f }, 24.0f, w * 0.7f, 17.0f, 2.1f, 0.05f);

    // A few gold motes drifting with the ripples.
    juce::Random random (17);
    for (int i = 0; i < 36; ++i)
    {
        const auto x = random.nextFloat() * w;
        const auto y = random.nextFloat() * h;
        const auto size = 1.5f + random.nextFloat() * 2.5f;
        g.setColour (gold.withAlpha (0.08f + random.nextFloat() * 0.14f));
        g.fillEllipse (x, y, size, size);
    }

    // Vignette.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.0f), w * 0.5f, h * 0.45f,
                                             juce::Colours::black.withAlpha (0.42f), 0.0f, 0.0f, true));
    g.fillAll();

    addGrain (image, 5);
    return image;
}
} // namespace artwork
