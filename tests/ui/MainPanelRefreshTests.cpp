// The editor's refresh repaints only what changed since the refresh before. Here the areas it asks
// to repaint are collected as a window's peer collects them and painted, clipped to those areas,
// over the picture so far; at every refresh that composed picture must equal a full repaint of the
// same state, pixel for pixel.

#include "tests/support/EngineTestSupport.h"
#include "tests/ui/EditorTestSupport.h"
#include "tests/ui/PartialRepaintWindow.h"
#include "ui/StaticLayerCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace velmarin::test
{
namespace
{
// The first pixel at which two images differ, if any.
std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (std::memcmp (first.getPixelPointer (x, y), second.getPixelPointer (x, y), (size_t) first.pixelStride) != 0)
                return juce::Point<int> (x, y);

    return std::nullopt;
}

long long areaOf (const juce::RectangleList<int>& areas)
{
    long long total = 0;

    for (const auto& area : areas)
        total += (long long) area.getWidth() * area.getHeight();

    return total;
}

// Short tones a few times a second, at several pitches: each rise past the threshold records a
// loop, so loops come, play, fade and are replaced throughout.
float phrase (int channel, long long sample)
{
    const auto period = 40000LL;
    const auto within = sample % period;
    const auto frequency = 220.0 * (1.0 + (double) ((sample / period) % 4) * 0.25);
    const auto gain = within < 6000 ? 0.5f : 0.0f;
    return gain * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) sample / 48000.0 + channel);
}
} // namespace

// Loops playing and the musician and the processor changing things meanwhile (reverse, the
// looper count, the pitch and its quantization, performance mode, an update banner, a paused
// transport): after every refresh the picture composed from the repainted areas is the full
// picture.
TEST (MainPanelRefresh, PartialRepaintsComposeTheFullPicture)
{
    for (const auto scale : { 0.5f, 1.0f, 2.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        Engine engine;
        engine.prepare();
        std::unique_ptr<PellitonV1AudioProcessorEditor> editor (
            dynamic_cast<PellitonV1AudioProcessorEditor*> (engine.processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setSize ((int) (768.0f * scale), (int) (580.0f * scale));
        ASSERT_EQ (editor->getWidth(), (int) (768.0f * scale));
        auto& panel = editor->getPanel();

        PartialRepaintWindow window (*editor);
        window.picture = window.paintWhole();
        window.takeAreas();

        const auto editorArea = (long long) editor->getWidth() * editor->getHeight();
        long long repainted = 0;
        int loopsSeen = 0;

        for (int tick = 1; tick <= 90; ++tick)
        {
            SCOPED_TRACE ("refresh " + std::to_string (tick));

            switch (tick)
            {
                case 25: engine.processor.setBoolParameter ("reversePlayback", true); break;
                case 35: engine.set ("looperBufferNumber", 3.0f); break;
                case 40: engine.set ("semitonePlayback", -7.0f); break;
                case 45: engine.processor.getUpdateState().updateAvailable.store (true); break;
                case 50: engine.processor.setBoolParameter ("liveMode", true); break;
                case 55: engine.playHead.playing = false; break;
                case 60: engine.playHead.playing = true; break;
                case 62: engine.processor.setBoolParameter ("liveMode", false); break;
                case 65: engine.set ("quantization", 1.0f); break; // octaves: -7 now plays as -12
                case 75: engine.processor.setBoolParameter ("reversePlayback", false); break;
                case 80: engine.set ("looperBufferNumber", 5.0f); break;
                default: break;
            }

            engine.run (4000, phrase);
            panel.refresh();

            // What the refresh asked for, then what painting that asked for in turn.
            for (int frame = 0; frame < 4; ++frame)
            {
                const auto areas = window.paintAskedAreas();

                if (areas.isEmpty())
                    break;

                ASSERT_FALSE (areas.containsRectangle (editor->getLocalBounds())) << "the whole editor repainted";
                repainted += areaOf (areas);
            }

            const auto difference = firstDifference (window.picture, window.paintWhole());
            ASSERT_FALSE (difference.has_value()) << "first differing pixel at " << difference->toString();

            for (int slot = 0; slot < PellitonV1AudioProcessor::numSlots; ++slot)
                loopsSeen += engine.processor.getLooper (slot)->getState() != Looper::idle ? 1 : 0;
        }

        EXPECT_GT (loopsSeen, 90) << "loops played through the refreshes";
        EXPECT_LT (repainted, editorArea * 90 / 10) << "a refresh repaints a small part of the editor on average";
        saveSnapshot (window.picture, "panel-refreshed-" + juce::String (scale));
        engine.processor.editorBeingDeleted (editor.get());
    }
}

// With nothing moving, a refresh repaints nothing at all.
TEST (MainPanelRefresh, ARefreshWithNothingChangedRepaintsNothing)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    PartialRepaintWindow window (*fixture.editor);
    auto& panel = fixture.editor->getPanel();

    panel.refresh();
    window.takeAreas();

    for (int tick = 0; tick < 5; ++tick)
    {
        panel.refresh();
        EXPECT_TRUE (window.takeAreas().isEmpty()) << tick;
    }

    // A change repaints just what shows it: the Reverse button.
    panel.getReverseButton().onClick();
    panel.refresh();
    const auto areas = window.takeAreas();
    EXPECT_EQ (areas.getBounds(), panel.getReverseButton().getBounds());
}

// The cached layer lays down the pixels that drawing the layer directly into a window of its size
// gives (as the panel's full repaints did), at every editor scale; anywhere else in a larger
// picture it is the same copy, moved; and it is drawn afresh only for another scale.
TEST (StaticLayerCache, CopiesArePixelForPixelWhatDrawingGives)
{
    juce::Image artwork (juce::Image::ARGB, 97, 61, true);
    {
        juce::Graphics g (artwork);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkcyan, 0.0f, 0.0f, juce::Colours::orange, 97.0f, 61.0f, false));
        g.fillAll();
    }

    const juce::Rectangle<int> area (200, 120);
    const auto paintLayer = [&artwork, area] (juce::Graphics& g) {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (artwork, area.toFloat());
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
        g.fillRect (30, 0, 90, 100);
        g.drawImage (artwork, { 150.0f, 90.0f, 41.0f, 23.0f });
        g.setColour (juce::Colours::white.withAlpha (0.3f));

        for (int i = 0; i < 6; ++i)
            g.fillEllipse (8.0f + 32.0f * (float) i, 40.0f, 16.0f, 16.0f);
    };

    StaticLayerCache cache;

    for (const auto scale : { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        const auto width = (int) ((float) area.getWidth() * scale), height = (int) ((float) area.getHeight() * scale);
        const auto draw = [&] (juce::Point<int> origin, int extra, bool cached) {
            juce::Image image (juce::Image::ARGB, width + extra, height + extra, true);
            juce::Graphics g (image);
            g.setOrigin (origin);
            g.addTransform (juce::AffineTransform::scale (scale));
            cached ? cache.paint (g, area, paintLayer) : paintLayer (g);
            return image;
        };

        const auto cached = draw ({}, 0, true);
        auto difference = firstDifference (cached, draw ({}, 0, false));
        EXPECT_FALSE (difference.has_value()) << "first differing pixel at " << difference->toString();

        const juce::Point<int> offset (13, 7);
        const auto moved = draw (offset, 20, true);
        difference = firstDifference (cached, moved.getClippedImage (cached.getBounds() + offset));
        EXPECT_FALSE (difference.has_value()) << "moved: first differing pixel at " << difference->toString();
    }

    EXPECT_EQ (cache.getRenderCount(), 5) << "once per scale";
}
} // namespace velmarin::test
