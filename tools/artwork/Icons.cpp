/*
 * Draws the editor's small icons, each on its own transparent square canvas. Every length is a
 * fraction of the side, so one function gives the same shape at any resolution. Strokes get
 * rounded joints and caps through roundStroke, and the octave icon builds its arrows from the
 * shared chevron path. Most icons are a single vector pass through a Graphics; the gear adds a
 * per-pixel pass that cuts its axle hole.
 */
#include "Artwork.h"

#include <vector>

namespace artwork
{
namespace
{
juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Builds an open two-segment path with the arms depth/2 on one side of centre and the tip depth/2
// on the other, so the shape is centred both ways.
juce::Path chevron (juce::Point<float> centre, float halfWidth, float depth, bool pointsUp)
{
    const auto tipY = pointsUp ? centre.y - depth / 2.0f : centre.y + depth / 2.0f;
    const auto armY = pointsUp ? centre.y + depth / 2.0f : centre.y - depth / 2.0f;
    juce::Path path;
    path.startNewSubPath (centre.x - halfWidth, armY);
    path.lineTo (centre.x, tipY);
    path.lineTo (centre.x + halfWidth, armY);
    return path;
}

juce::Image canvas (int size)
{
    return juce::Image (juce::Image::ARGB, size, size, true);
}
} // namespace

juce::Image drawGear (int size)
{
    auto image = canvas (size);
    const auto s = (float) size;
    const auto centre = juce::Point<float> (s / 2.0f, s / 2.0f);
    constexpr int teeth = 8;
    // At 144 px the tooth tips reach radius 63.36, the body has radius 44.64 and the hole has
    // radius 20.16.
    const auto outer = s * 0.44f;
    const auto root = s * 0.31f;

    juce::Path gear;
    std::vector<juce::Path> toothPaths;
    gear.addEllipse (centre.x - root - 0.5f, centre.y - root - 0.5f, 2.0f * root + 1.0f, 2.0f * root + 1.0f);

    for (int i = 0; i < teeth; ++i)
    {
        // A tooth: a trapezoid from inside the body out to the rim, its corners softened.
        juce::Path tooth;
        // Each tooth is built pointing up from the origin: 0.17 s wide at 0.8 root, inside the
        // body, narrowing to 0.12 s at the outer radius. Rotating by i times 45 degrees and
        // translating to the centre then places it.
        tooth.addQuadrilateral (-s * 0.085f, -root * 0.8f, s * 0.085f, -root * 0.8f, s * 0.06f, -outer, -s * 0.06f, -outer);
        tooth = tooth.createPathWithRoundedCorners (s * 0.015f);
        tooth.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * (float) i / (float) teeth)
                                  .translated (centre));
        toothPaths.push_back (tooth);
    }

    {
        // Body and teeth filled one by one, so their outlines never cancel out where they overlap.
        juce::Graphics g (image);
        g.setColour (cream);
        g.fillPath (gear);
        for (const auto& tooth : toothPaths)
            g.fillPath (tooth);
    }

    // The axle hole, cut out with a soft one-pixel edge.
    const auto hole = s * 0.14f;
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            const auto distance = centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f });
            // keep ramps over one pixel: it is 0 where a pixel centre lies within hole - 0.5 of
            // the centre and 1 from hole + 0.5 outward. At 144 px, a pixel centre exactly 20.16
            // away keeps half its alpha.
            const auto keep = juce::jlimit (0.0f, 1.0f, distance - hole + 0.5f);
            if (keep < 1.0f)
            {
                const auto colour = pixels.getPixelColour (x, y);
                pixels.setPixelColour (x, y, colour.withAlpha (colour.getFloatAlpha() * keep));
            }
        }
    }

    return image;
}

juce::Image drawOctaveIcon (int size, bool up)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto halfWidth = s * 0.17f;
    const auto depth = s * 0.11f;
    const auto gap = s * 0.13f;
    // direction is -1 for up, which moves towards the top. Both chevrons point the same way and
    // sit gap/2 either side of the middle. At 360 px they sit at y 156.6 and 203.4, and for up the
    // bright one is at 156.6.
    const auto direction = up ? -1.0f : 1.0f;

    // The leading chevron, in the direction of the jump, is the bright one.
    g.setColour (cream.withAlpha (0.6f));
    g.strokePath (chevron ({ s / 2.0f, s / 2.0f - direction * gap / 2.0f }, halfWidth, depth, up), roundStroke (s * 0.055f));
    g.setColour (cream);
    g.strokePath (chevron ({ s / 2.0f, s / 2.0f + direction * gap / 2.0f }, halfWidth, depth, up), roundStroke (s * 0.055f));
    return image;
}

juce::Image drawReverseIcon (int size)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto centre = juce::Point<float> (s / 2.0f, s / 2.0f);
    const auto radius = s * 0.17f;
    const auto start = juce::MathConstants<float>::pi * 0.35f;
    const auto end = juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi * 0.05f;

    juce::Path arc;
    // Angles run clockwise from 12 o'clock. The arc covers 1.6 pi and leaves a 0.4 pi opening
    // between -0.05 pi and 0.35 pi, where the arrowhead sits.
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, end, start, true);
    g.setColour (cream);
    g.strokePath (arc, roundStroke (s * 0.045f));

    // Arrowhead at the open end, pointing the way the loop turns (anticlockwise: backwards).
    const auto base = centre + juce::Point<float> (std::sin (start), -std::cos (start)) * radius;
    const auto along = juce::Point<float> (-std::cos (start), -std::sin (start));
    const auto across = juce::Point<float> (std::sin (start), -std::cos (start));
    const auto length = s * 0.1f;
    juce::Path head;
    head.startNewSubPath (base + along * length);
    head.lineTo (base - along * (length * 0.2f) + across * (length * 0.75f));
    head.lineTo (base - along * (length * 0.2f) - across * (length * 0.75f));
    head.closeSubPath();
    g.fillPath (head.createPathWithRoundedCorners (s * 0.012f));
    return image;
}

juce::Image drawRecordIcon (int size)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto ring = s * 0.2f;
    const auto dot = s * 0.12f;

    g.setColour (cream);
    // At 600 px this is a ring of radius 120 with a 21 px stroke around a coral dot of radius 72,
    // leaving a transparent gap of about 37 px.
    g.drawEllipse (s / 2.0f - ring, s / 2.0f - ring, 2.0f * ring, 2.0f * ring, s * 0.035f);
    g.setColour (coral);
    g.fillEllipse (s / 2.0f - dot, s / 2.0f - dot, 2.0f * dot, 2.0f * dot);
    return image;
}

juce::Image drawPlayIcon (int size)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto height = s * 0.36f;
    // Shifted right of centre so the triangle looks centred.
    const auto left = s / 2.0f - height * 0.36f;

    juce::Path triangle;
    triangle.addTriangle (left, s / 2.0f - height / 2.0f, left, s / 2.0f + height / 2.0f, left + height * 0.9f, s / 2.0f);
    g.setColour (cream);
    g.fillPath (triangle.createPathWithRoundedCorners (s * 0.03f));
    return image;
}

juce::Image drawPauseIcon (int size)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto barWidth = s * 0.085f;
    const auto barHeight = s * 0.34f;
    const auto gap = s * 0.075f;

    g.setColour (cream);
    // The two bars are placed symmetrically about the middle, gap apart. At 600 px each bar is 51
    // x 204 with a 45 px gap between them.
    g.fillRoundedRectangle (s / 2.0f - gap / 2.0f - barWidth, s / 2.0f - barHeight / 2.0f, barWidth, barHeight, barWidth * 0.35f);
    g.fillRoundedRectangle (s / 2.0f + gap / 2.0f, s / 2.0f - barHeight / 2.0f, barWidth, barHeight, barWidth * 0.35f);
    return image;
}

juce::Image drawPageArrow (int size, bool right)
{
    auto image = canvas (size);
    juce::Graphics g (image);
    const auto s = (float) size;
    const auto halfHeight = s * 0.26f;
    const auto depth = s * 0.16f;
    // The tip and the arms sit depth either side of the middle, so right makes the chevron point
    // rightwards. At 96 px that puts the tip at x 63.36 and the arms at 32.64, with an 8.64 px
    // stroke.
    const auto tipX = right ? s / 2.0f + depth : s / 2.0f - depth;
    const auto armX = right ? s / 2.0f - depth : s / 2.0f + depth;

    juce::Path arrow;
    arrow.startNewSubPath (armX, s / 2.0f - halfHeight);
    arrow.lineTo (tipX, s / 2.0f);
    arrow.lineTo (armX, s / 2.0f + halfHeight);
    g.setColour (cream);
    g.strokePath (arrow, roundStroke (s * 0.09f));
    return image;
}
} // namespace artwork
