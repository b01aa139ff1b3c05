/*
 * Drives two software renderers side by side: `pictureContext` paints the real image, while
 * `inkContext` repeats each shape or glyph in opaque white on a single-channel measuring image.
 * After each shape, the measuring pixels inside its device area are copied into an `InkMark` and
 * cleared. Consecutive glyphs gather into one open run that the next non-glyph call closes into a
 * text mark. `state` keeps the transform, fill and layer opacity alongside the renderers, because
 * the measuring image gets no transparency layers. `measuredEverything` passes only when nothing
 * is left on the measuring image, meaning every drawn pixel was taken into some mark.
 */
#include "tests/ui/InkRecordingContext.h"

namespace velmarin::test
{
// The measuring image starts cleared and is a software image, so `BitmapData` reads its single
// coverage byte per pixel directly.
InkRecordingContext::InkRecordingContext (const juce::Image& target)
    : picture (target),
      inkImage (juce::Image::SingleChannel, target.getWidth(), target.getHeight(), true, juce::SoftwareImageType()),
      pictureContext (target),
      inkContext (inkImage)
{
}

std::vector<InkMark> InkRecordingContext::takeMarks()
{
    // Closing the open run first keeps the last text from being lost. Because `order` comes from
    // `marks.size()`, numbering starts again at 0 after each take.
    endGlyphRun();
    return std::exchange (marks, {});
}

bool InkRecordingContext::measuredEverything() const
{
    // A pending run's glyphs are still on the measuring image; they have to be taken out before
    // the scan, or they would count as unmeasured.
    endGlyphRun();
    const juce::Image::BitmapData pixels (inkImage, juce::Image::BitmapData::readOnly);

    // A byte left here belongs to a mark that drew outside the area `deviceArea` gave it, so no
    // mark holds it.
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (*pixels.getPixelPointer (x, y) != 0)
                return false;

    return true;
}

//==============================================================================
void InkRecordingContext::setOrigin (juce::Point<int> origin)
{
    // Every call other than `drawGlyph` closes the open run, so one text mark holds the glyphs of
    // one text call only.
    endGlyphRun();
    // The new offset applies before the existing transform, in the same order the renderers
    // compose it, so `state.transform` keeps mapping user space to device pixels.
    state.transform = juce::AffineTransform::translation ((float) origin.x, (float) origin.y).followedBy (state.transform);
    pictureContext.setOrigin (origin);
    inkContext.setOrigin (origin);
}

void InkRecordingContext::addTransform (const juce::AffineTransform& transform)
{
    endGlyphRun();
    state.transform = transform.followedBy (state.transform);
    pictureContext.addTransform (transform);
    inkContext.addTransform (transform);
}

float InkRecordingContext::getPhysicalPixelScaleFactor()
{
    // Both images are the same size, so the picture renderer's factor holds for the measuring
    // image as well.
    return pictureContext.getPhysicalPixelScaleFactor();
}

bool InkRecordingContext::clipToRectangle (const juce::Rectangle<int>& area)
{
    endGlyphRun();
    // The measuring image is clipped alike, so coverage is recorded only where the picture can
    // show ink; the result comes from the picture renderer.
    inkContext.clipToRectangle (area);
    return pictureContext.clipToRectangle (area);
}

bool InkRecordingContext::clipToRectangleList (const juce::RectangleList<int>& areas)
{
    endGlyphRun();
    inkContext.clipToRectangleList (areas);
    return pictureContext.clipToRectangleList (areas);
}

void InkRecordingContext::excludeClipRectangle (const juce::Rectangle<int>& area)
{
    endGlyphRun();
    inkContext.excludeClipRectangle (area);
    pictureContext.excludeClipRectangle (area);
}

void InkRecordingContext::clipToPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    endGlyphRun();
    inkContext.clipToPath (path, transform);
    pictureContext.clipToPath (path, transform);
}

void InkRecordingContext::clipToImageAlpha (const juce::Image& image, const juce::AffineTransform& transform)
{
    endGlyphRun();
    inkContext.clipToImageAlpha (image, transform);
    pictureContext.clipToImageAlpha (image, transform);
}

bool InkRecordingContext::clipRegionIntersects (const juce::Rectangle<int>& area)
{
    endGlyphRun();
    return pictureContext.clipRegionIntersects (area);
}

juce::Rectangle<int> InkRecordingContext::getClipBounds() const
{
    endGlyphRun();
    return pictureContext.getClipBounds();
}

bool InkRecordingContext::isClipEmpty() const
{
    endGlyphRun();
    return pictureContext.isClipEmpty();
}

void InkRecordingContext::saveState()
{
    // A plain entry (`layer` false) pairs only with `restoreState`.
    savedStates.push_back (state);
    pictureContext.saveState();
    inkContext.saveState();
}

void InkRecordingContext::restoreState()
{
    // A layer entry on top is left for `endTransparencyLayer`, and a mismatched call changes
    // nothing, which keeps both renderers' stacks in step with `savedStates`.
    if (savedStates.empty() || savedStates.back().layer)
        return;

    state = savedStates.back();
    savedStates.pop_back();
    pictureContext.restoreState();
    inkContext.restoreState();
}

void InkRecordingContext::beginTransparencyLayer (float opacity)
{
    // The measuring image takes no layer: marks drawn in one would not reach it. Their opacity
    // carries the layer's instead.
    endGlyphRun();
    // The entry holds the opacity from before the layer. Nested layers multiply, e.g. 0.5 then 0.4
    // gives a mark opacity factor of 0.2.
    auto saved = state;
    saved.layer = true;
    savedStates.push_back (saved);
    state.layerOpacity *= opacity;
    pictureContext.beginTransparencyLayer (opacity);
    // Only the clip stack is saved on the measuring side, so the matching `restoreState` in
    // `endTransparencyLayer` keeps it balanced.
    inkContext.saveState();
}

void InkRecordingContext::endTransparencyLayer()
{
    endGlyphRun();

    if (savedStates.empty() || ! savedStates.back().layer)
        return;

    state = savedStates.back();
    // The saved copy was flagged as a layer, so the flag is cleared on the restored state.
    state.layer = false;
    savedStates.pop_back();
    pictureContext.endTransparencyLayer();
    inkContext.restoreState();
}

void InkRecordingContext::setFill (const juce::FillType& fill)
{
    endGlyphRun();
    // Only the picture gets the fill; the measuring side is set to white before each draw, and the
    // fill here only feeds `currentOpacity`.
    state.fill = fill;
    pictureContext.setFill (fill);
}

void InkRecordingContext::setOpacity (float opacity)
{
    endGlyphRun();
    state.fill.setOpacity (opacity);
    pictureContext.setOpacity (opacity);
}

void InkRecordingContext::setInterpolationQuality (juce::Graphics::ResamplingQuality quality)
{
    pictureContext.setInterpolationQuality (quality);
    inkContext.setInterpolationQuality (quality);
}

//==============================================================================
float InkRecordingContext::currentOpacity() const
{
    // Fill opacity times the strongest gradient stop alpha times layer opacity. For example,
    // opacity 0.5 with stops of alpha 0.2 and 0.8 gives 0.4, and inside a 0.5 layer gives 0.2.
    auto opacity = state.fill.getOpacity();

    if (state.fill.isGradient())
    {
        float strongest = 0.0f;

        for (int i = 0; i < state.fill.gradient->getNumColours(); ++i)
            strongest = juce::jmax (strongest, state.fill.gradient->getColour (i).getFloatAlpha());

        opacity *= strongest;
    }

    return opacity * state.layerOpacity;
}

juce::Rectangle<int> InkRecordingContext::deviceArea (juce::Rectangle<float> userBounds) const
{
    // Clip bounds come back in user space, so they are mapped through the current transform to
    // compare them with device pixels.
    const auto clip = inkContext.getClipBounds().toFloat().transformedBy (state.transform).getSmallestIntegerContainer();
    // Room for the renderer's rounding of where it puts a glyph.
    const auto drawn = userBounds.transformedBy (state.transform).getSmallestIntegerContainer().expanded (2);
    // Intersecting with the image keeps the `BitmapData` read in `takeCoverage` inside the
    // measuring image.
    return drawn.getIntersection (clip).getIntersection (inkImage.getBounds());
}

std::vector<std::uint8_t> InkRecordingContext::takeCoverage (juce::Rectangle<int> area)
{
    // Row by row, `width × height` bytes, the layout `InkMark::at` reads.
    std::vector<std::uint8_t> coverage ((size_t) (area.getWidth() * area.getHeight()));
    juce::Image::BitmapData pixels (inkImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::readWrite);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        auto* row = pixels.getLinePointer (y);

        for (int x = 0; x < area.getWidth(); ++x)
        {
            coverage[(size_t) (y * area.getWidth() + x)] = row[x * pixels.pixelStride];
            // Clearing as it copies means a later mark overlapping these pixels measures only its
            // own ink, and `measuredEverything` sees only pixels no mark took.
            row[x * pixels.pixelStride] = 0;
        }
    }

    return coverage;
}

template <typename Draw>
void InkRecordingContext::recordShape (juce::Rectangle<float> userBounds, Draw&& draw)
{
    endGlyphRun();
    // The picture is always painted, even when nothing of it can be measured.
    draw (static_cast<juce::LowLevelGraphicsContext&> (pictureContext));

    const auto area = deviceArea (userBounds);

    if (area.isEmpty())
        return;

    // An opaque white fill makes coverage depend on geometry and antialiasing alone; the colour's
    // strength is kept separately in `opacity`.
    inkContext.setFill (juce::Colours::white);
    draw (static_cast<juce::LowLevelGraphicsContext&> (inkContext));

    InkMark mark;
    mark.kind = InkMark::Kind::shape;
    mark.order = (int) marks.size();
    mark.opacity = currentOpacity();
    mark.bounds = area;
    mark.coverage = takeCoverage (area);

    // Shapes that left no coverage, such as those fully clipped out, are dropped, so `order` stays
    // consecutive over the kept marks.
    if (std::any_of (mark.coverage.begin(), mark.coverage.end(), [] (std::uint8_t c) { return c != 0; }))
        marks.push_back (std::move (mark));
}

void InkRecordingContext::fillRect (const juce::Rectangle<int>& area, bool replaceExistingContents)
{
    recordShape (area.toFloat(),
                 [&] (juce::LowLevelGraphicsContext& context) { context.fillRect (area, replaceExistingContents); });
}

void InkRecordingContext::fillRect (const juce::Rectangle<float>& area)
{
    recordShape (area, [&] (juce::LowLevelGraphicsContext& context) { context.fillRect (area); });
}

void InkRecordingContext::fillRectList (const juce::RectangleList<float>& areas)
{
    recordShape (areas.getBounds(), [&] (juce::LowLevelGraphicsContext& context) { context.fillRectList (areas); });
}

void InkRecordingContext::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    recordShape (path.getBoundsTransformed (transform),
                 [&] (juce::LowLevelGraphicsContext& context) { context.fillPath (path, transform); });
}

void InkRecordingContext::drawImage (const juce::Image& image, const juce::AffineTransform& transform)
{
    recordShape (image.getBounds().toFloat().transformedBy (transform),
                 [&] (juce::LowLevelGraphicsContext& context) { context.drawImage (image, transform); });
}

void InkRecordingContext::drawLine (const juce::Line<float>& line)
{
    // The two end points span a zero-height rectangle for a horizontal line, so expanding by 1
    // gives it area.
    recordShape (juce::Rectangle<float> (line.getStart(), line.getEnd()).expanded (1.0f),
                 [&] (juce::LowLevelGraphicsContext& context) { context.drawLine (line); });
}

//==============================================================================
void InkRecordingContext::setFont (const juce::Font& newFont)
{
    // Kept here because `drawGlyph` needs its height, horizontal scale and typeface.
    font = newFont;
    pictureContext.setFont (newFont);
    inkContext.setFont (newFont);
}

const juce::Font& InkRecordingContext::getFont()
{
    return font;
}

const InkRecordingContext::GlyphInfo* InkRecordingContext::glyphInfo (const juce::Font& glyphFont, int glyphNumber)
{
    auto typeface = glyphFont.getTypefacePtr();

    if (typeface == nullptr)
        return nullptr;

    // Mapped once per typeface: printable ASCII from `!` to `~` plus a few more characters given
    // as UTF-8, each shaped alone.
    if (! glyphsMapped[typeface.get()])
    {
        glyphsMapped[typeface.get()] = true;
        juce::String characters;

        for (juce::juce_wchar c = 0x21; c < 0x7F; ++c)
            characters += juce::String::charToString (c);

        characters += juce::String (juce::CharPointer_UTF8 ("\xc2\xb1\xe2\x80\xa6\xe2\x88\x92"));

        for (auto c : characters)
        {
            juce::Array<int> numbers;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (juce::String::charToString (c), numbers, offsets);

            // Only characters that shape to exactly one glyph (start and end offsets) are kept,
            // and their advance is measured at height 1. If two characters share a glyph number,
            // `emplace` keeps the first.
            if (numbers.size() == 1 && offsets.size() == 2)
                glyphs.emplace (std::make_pair (typeface.get(), numbers[0]), GlyphInfo { c, offsets[1] - offsets[0] });
        }
    }

    const auto found = glyphs.find ({ typeface.get(), glyphNumber });
    return found != glyphs.end() ? &found->second : nullptr;
}

void InkRecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    pictureContext.drawGlyph (glyphNumber, transform);

    const auto height = font.getHeight();
    // Glyph outlines are at height 1, so they are scaled by height and horizontal scale before the
    // glyph's own transform; height 12 at scale 1 gives `scale(12, 12)`.
    const auto glyphTransform = juce::AffineTransform::scale (height * font.getHorizontalScale(), height).followedBy (transform);
    juce::Path outline;

    if (auto typeface = font.getTypefacePtr())
        typeface->getOutlineForGlyph (glyphNumber, outline);

    const auto area = deviceArea (outline.getBoundsTransformed (glyphTransform));

    // A glyph with no outline or one clipped out opens no run; its picture is already drawn.
    if (area.isEmpty())
        return;

    if (! run.open)
    {
        run = {};
        run.open = true;
        run.bounds = area;
        // Opacity and height are taken from the first glyph. A fill change closes the run, so they
        // hold for every glyph in it.
        run.opacity = currentOpacity();
        run.fontHeight = height;
    }

    run.bounds = run.bounds.getUnion (area);
    inkContext.setFill (juce::Colours::white);
    inkContext.drawGlyph (glyphNumber, transform);

    // The characters, with a space wherever the glyphs leave a word's gap or start a new line.
    const juce::Point<float> position (transform.getTranslationX(), transform.getTranslationY());

    if (const auto* info = glyphInfo (font, glyphNumber))
    {
        // A space marks a jump of more than half the height vertically, or a gap beyond 0.15 ×
        // height past the previous advance. At height 10 with the advance ending at x = 50, a
        // glyph at 51 joins on and one at 53 starts a new word.
        if (run.text.isNotEmpty()
            && (std::abs (position.y - run.nextPosition.y) > 0.5f * height || position.x - run.nextPosition.x > 0.15f * height))
            run.text << " ";

        run.text << juce::String::charToString (info->character);
        run.nextPosition = position + juce::Point<float> (info->advance * height * font.getHorizontalScale(), 0.0f);
    }
}

void InkRecordingContext::endGlyphRun() const
{
    if (! run.open)
        return;

    run.open = false;
    // Const queries close runs too, and taking coverage writes to the measuring image, hence the
    // cast.
    auto& self = const_cast<InkRecordingContext&> (*this);

    InkMark mark;
    mark.kind = InkMark::Kind::text;
    mark.order = (int) marks.size();
    mark.opacity = run.opacity;
    mark.bounds = run.bounds;
    mark.coverage = self.takeCoverage (run.bounds);
    mark.text = run.text;

    // A run whose glyphs left no coverage is dropped, as with shapes.
    if (std::any_of (mark.coverage.begin(), mark.coverage.end(), [] (std::uint8_t c) { return c != 0; }))
        marks.push_back (std::move (mark));
}
} // namespace velmarin::test
