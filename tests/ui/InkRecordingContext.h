// A graphics context for tests that paints into an image exactly as the software renderer does
// and records, beside it, the device pixels every mark covers: each text (the glyphs one text call
// draws) and each shape (a fill, a line or an image). Texts and shapes are measured as the
// renderer really draws them, not as the code that lays them out says they should be.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace velmarin::test
{
struct InkMark
{
    enum class Kind
    {
        text,
        shape
    };

    Kind kind = Kind::shape;
    int order = 0;                        // place in the drawing order
    float opacity = 1.0f;                 // of its colour, times the layers it is drawn in
    juce::Rectangle<int> bounds;          // device pixels holding its coverage
    std::vector<std::uint8_t> coverage;   // bounds.getWidth() x bounds.getHeight(), row by row
    juce::String text;                    // a text's characters, as far as its glyphs tell them

    // Coverage 0..255 at a device pixel; 0 outside the bounds.
    int at (int x, int y) const noexcept
    {
        if (! bounds.contains (x, y))
            return 0;

        return coverage[(size_t) ((y - bounds.getY()) * bounds.getWidth() + (x - bounds.getX()))];
    }
};

class InkRecordingContext : public juce::LowLevelGraphicsContext
{
public:
    // Paints into `target` (an ARGB image); the marks are measured on an image of the same size.
    explicit InkRecordingContext (const juce::Image& target);

    // The marks drawn so far, in drawing order.
    std::vector<InkMark> takeMarks();

    // Whether every pixel drawn went into a mark: none was drawn outside the area measured for it.
    bool measuredEverything() const;

    // Reported as a vector device: whatever would be cached as pixels is drawn as shapes, so the
    // shapes themselves are recorded.
    bool isVectorDevice() const override { return true; }

    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override;

    bool clipToRectangle (const juce::Rectangle<int>&) override;
    bool clipToRectangleList (const juce::RectangleList<int>&) override;
    void excludeClipRectangle (const juce::Rectangle<int>&) override;
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override;
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override;

    bool clipRegionIntersects (const juce::Rectangle<int>&) override;
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override;

    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer (float opacity) override;
    void endTransparencyLayer() override;

    void setFill (const juce::FillType&) override;
    void setOpacity (float) override;
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override;

    void fillRect (const juce::Rectangle<int>&, bool replaceExistingContents) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override;
    void drawLine (const juce::Line<float>&) override;

    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override;
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    struct State
    {
        juce::AffineTransform transform; // user space to device pixels
        juce::FillType fill;
        float layerOpacity = 1.0f;
        bool layer = false;
    };

    struct GlyphRun
    {
        bool open = false;
        juce::Rectangle<int> bounds;
        float opacity = 1.0f;
        juce::String text;
        juce::Point<float> nextPosition; // where the previous glyph's advance ends, in user space
        float fontHeight = 0.0f;
    };

    // Which character each glyph number stands for, and its advance (at font height 1).
    struct GlyphInfo
    {
        juce::juce_wchar character = 0;
        float advance = 0.0f;
    };

    float currentOpacity() const;
    juce::Rectangle<int> deviceArea (juce::Rectangle<float> userBounds) const;
    // Draws on the measuring image with an opaque fill, then keeps what `area` holds as a mark.
    template <typename Draw>
    void recordShape (juce::Rectangle<float> userBounds, Draw&& draw);
    std::vector<std::uint8_t> takeCoverage (juce::Rectangle<int> area);
    void endGlyphRun() const;
    const GlyphInfo* glyphInfo (const juce::Font&, int glyphNumber);

    juce::Image picture;
    juce::Image inkImage;
    juce::LowLevelGraphicsSoftwareRenderer pictureContext;
    juce::LowLevelGraphicsSoftwareRenderer inkContext;

    State state;
    std::vector<State> savedStates;
    juce::Font font;

    // A run of glyphs ends with the next call that is not a glyph (every text call asks about the
    // clip first), which may come through a const query.
    mutable GlyphRun run;
    mutable std::vector<InkMark> marks;
    std::map<std::pair<juce::Typeface*, int>, GlyphInfo> glyphs;
    std::map<juce::Typeface*, bool> glyphsMapped;
};
} // namespace velmarin::test
