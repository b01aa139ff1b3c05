// A window around an editor, headless: it collects the areas the editor asks to have repainted,
// as a window's peer does, and paints them, clipped to those areas, into a picture kept from one
// frame to the next. The editor's tests and benchmarks share it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmarin::test
{
class PartialRepaintWindow
{
public:
    explicit PartialRepaintWindow (juce::Component& content)
        : picture (juce::Image::ARGB, juce::jmax (1, content.getWidth()), juce::jmax (1, content.getHeight()), true)
    {
        frame.setSize (content.getWidth(), content.getHeight());
        frame.addAndMakeVisible (content);
        frame.setVisible (true);
        frame.setCachedComponentImage (collector);
    }

    ~PartialRepaintWindow()
    {
        frame.setCachedComponentImage (nullptr);
        frame.removeAllChildren();
    }

    // The areas asked for since the last call (the whole window when it was asked for whole).
    juce::RectangleList<int> takeAreas()
    {
        auto taken = collector->whole ? juce::RectangleList<int> (frame.getLocalBounds()) : collector->areas;
        collector->areas.clear();
        collector->whole = false;
        return taken;
    }

    // Paints the areas asked for into the picture: each cleared, then the window painted with the
    // clip reduced to them. Returns what was painted.
    juce::RectangleList<int> paintAskedAreas()
    {
        const auto areas = takeAreas();
        paintAreas (picture, areas);
        return areas;
    }

    // The whole window painted afresh into a new image.
    juce::Image paintWhole()
    {
        juce::Image image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true);
        paintAreas (image, juce::RectangleList<int> (frame.getLocalBounds()));
        return image;
    }

    juce::Image picture;

private:
    struct AreaCollector : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            whole = true;
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return false;
        }
        void releaseResources() override {}

        juce::RectangleList<int> areas;
        bool whole = false;
    };

    void paintAreas (juce::Image& image, const juce::RectangleList<int>& areas)
    {
        for (const auto& area : areas)
            image.clear (area);

        juce::Graphics g (image);

        if (g.reduceClipRegion (areas))
            frame.paintEntireComponent (g, true);
    }

    juce::Component frame;
    AreaCollector* collector = new AreaCollector(); // owned by the frame
};
} // namespace velmarin::test
