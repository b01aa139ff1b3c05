#include "tests/ui/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
juce::String storedScaleText (const ScopedTemporaryHome& home)
{
    const auto file = settingsFile (home);

    if (! file.existsAsFile())
        return "<no file>";

    const auto xml = juce::parseXML (file);
    auto* size = xml != nullptr ? xml->getChildByName ("windowSize") : nullptr;
    return size != nullptr ? size->getStringAttribute ("attr") : juce::String ("<none>");
}

void writeSettings (const ScopedTemporaryHome& home, const juce::String& windowSizeAttribute)
{
    home.settingsFolder().createDirectory();
    settingsFile (home).replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config Version=\"1.0\">\n"
                                         "  <tooltips attr=\"1\"/>\n  <windowSize attr=\"" + windowSizeAttribute + "\"/>\n</config>\n");
}

float panelScale (PellitonV1AudioProcessorEditor& editor)
{
    return editor.getPanel().getTransform().mat00;
}
} // namespace

// A size given to the editor becomes the nearest of the five: the candidate must beat the best
// width distance so far in both width and height, and ties keep the smaller scale.
TEST (EditorWindow, SnapsEveryGivenSizeAndStoresOnlyChangedScales)
{
    struct Case
    {
        int width, height;
        int expectedWidth, expectedHeight;
        double storedScale; // 0: the settings file is not written
    };

    // Every row starts from a new editor at full size (scale 1.0).
    const Case cases[] = {
        { 1000, 760, 1152, 870, 1.5 },
        { 960, 580, 768, 580, 0 },     // halfway between 768 and 1152 in width: the smaller; 1.0 is already stored
        { 1000, 580, 768, 580, 0 },    // 1.5 is nearer in width, but its height distance is not below 232
        { 768, 1160, 384, 290, 0.5 },  // no height distance is below the best width distance
        { 600, 450, 576, 435, 0.75 },
        { 1500, 1100, 1536, 1160, 2.0 },
        { 0, 0, 384, 290, 0.5 },
        { 5000, 4000, 1536, 1160, 2.0 },
        { 1152, 870, 1152, 870, 0 },   // a snapped size is taken as it is, without snapping
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        EditorFixture fixture;
        fixture.openEditor();
        auto& editor = *fixture.editor;
        ASSERT_EQ (editor.getWidth(), 768);
        settingsFile (fixture.home).deleteFile(); // any write recreates it

        editor.setSize (c.width, c.height);

        EXPECT_EQ (editor.getWidth(), c.expectedWidth);
        EXPECT_EQ (editor.getHeight(), c.expectedHeight);
        const auto snapped = PellitonV1AudioProcessorEditor::nearestUiScale (c.width, c.height);
        EXPECT_EQ (snapped.width, c.expectedWidth);
        EXPECT_EQ (snapped.height, c.expectedHeight);

        if (c.storedScale == 0)
            EXPECT_FALSE (settingsFile (fixture.home).existsAsFile());
        else
            EXPECT_DOUBLE_EQ (storedScaleText (fixture.home).getDoubleValue(), c.storedScale);

        // The panel keeps its base bounds and is scaled as a whole.
        EXPECT_EQ (editor.getPanel().getBounds(), juce::Rectangle<int> (0, 0, 768, 580));
        EXPECT_FLOAT_EQ (panelScale (editor), (float) c.expectedWidth / 768.0f);
        EXPECT_EQ (editor.getResizeCorner().getBounds(),
                   juce::Rectangle<int> (c.expectedWidth - 16, c.expectedHeight - 16, 16, 16));
    }
}

TEST (EditorWindow, OpensAtTheStoredScaleWithoutRewritingIt)
{
    ScopedTemporaryHome home;
    writeSettings (home, "1.5");
    PellitonV1AudioProcessor processor;
    settingsFile (home).deleteFile(); // read at construction; any later write would recreate it

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    EXPECT_EQ (editor->getWidth(), 1152);
    EXPECT_EQ (editor->getHeight(), 870);
    EXPECT_FALSE (settingsFile (home).existsAsFile());
    EXPECT_NE (dynamic_cast<PellitonV1AudioProcessorEditor*> (editor.get()), nullptr);
    processor.editorBeingDeleted (editor.get());
}

TEST (EditorWindow, AStoredScaleOutsideTheSetOpensAtTheNearestAndIsReplaced)
{
    struct Case
    {
        const char* stored;
        int width, height;
        const char* rewritten;
    };

    for (const auto& c : { Case { "1.25", 768, 580, "1.0" }, Case { "1.3", 1152, 870, "1.5" }, Case { "0", 384, 290, "0.5" }, Case { "-2", 384, 290, "0.5" },
                           Case { "7", 1536, 1160, "2.0" } })
    {
        SCOPED_TRACE (c.stored);
        ScopedTemporaryHome home;
        writeSettings (home, c.stored);
        PellitonV1AudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_DOUBLE_EQ (storedScaleText (home).getDoubleValue(), juce::String (c.rewritten).getDoubleValue());
        EXPECT_DOUBLE_EQ (processor.getUiScale(), juce::String (c.rewritten).getDoubleValue());
        processor.editorBeingDeleted (editor.get());
    }
}

TEST (EditorWindow, OnlyHalfSizeUsesTheNarrowOverlay)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& editor = *fixture.editor;

    for (const auto& [width, height, wide] : { std::tuple { 384, 290, false }, std::tuple { 576, 435, true },
                                               std::tuple { 768, 580, true }, std::tuple { 1536, 1160, true } })
    {
        editor.setSize (width, height);
        EXPECT_EQ (editor.getPanel().isWideMenu(), wide) << width;
    }
}

TEST (EditorWindow, TheResizeCornerIsConstrainedToTheScaleRangeAtAFixedAspectRatio)
{
    EditorFixture fixture;
    fixture.openEditor();
    const auto& constrainer = fixture.editor->getConstrainer();

    EXPECT_EQ (constrainer.getMinimumWidth(), 384);
    EXPECT_EQ (constrainer.getMinimumHeight(), 290);
    EXPECT_EQ (constrainer.getMaximumWidth(), 1536);
    EXPECT_EQ (constrainer.getMaximumHeight(), 1160);
    EXPECT_DOUBLE_EQ (constrainer.getFixedAspectRatio(), 768.0 / 580.0);
    EXPECT_FALSE (fixture.editor->isResizable());

    // Dragging the corner through sizes between two scales jumps straight to one of them.
    fixture.editor->setBounds (fixture.editor->getBounds().withSize (900, 680));
    EXPECT_EQ (fixture.editor->getWidth(), 768);
    fixture.editor->setBounds (fixture.editor->getBounds().withSize (1000, 755));
    EXPECT_EQ (fixture.editor->getWidth(), 1152);
}

// A host that answers every size change with a size of its own must not make the editor snap
// again from inside its own snap: that bounced between the two sizes until the stack ran out.
TEST (EditorWindow, ASizeImposedDuringASnapIsShownAsItIs)
{
    struct ImposingHost : juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component& component, bool, bool wasResized) override
        {
            if (! wasResized)
                return;

            ++calls;
            component.setSize (imposed.x, imposed.y);
        }

        juce::Point<int> imposed { 1000, 760 };
        int calls = 0;
    };

    EditorFixture fixture;
    fixture.openEditor();
    auto& editor = *fixture.editor;
    int reported = 0;
    editor.onSizeSnapped = [&] (int, int) { ++reported; };

    ImposingHost host;
    editor.addComponentListener (&host);
    editor.setSize (1000, 760);
    editor.removeComponentListener (&host);

    EXPECT_EQ (editor.getWidth(), 1000);
    EXPECT_EQ (editor.getHeight(), 760);
    EXPECT_LT (host.calls, 5);
    EXPECT_EQ (reported, 0) << "the host decided the size; nothing to ask it for";
    // The panel is shown at the imposed size, scaled to fit it.
    EXPECT_FLOAT_EQ (panelScale (editor), juce::jmin (1000.0f / 768.0f, 760.0f / 580.0f));
    EXPECT_EQ (editor.getResizeCorner().getBounds(), juce::Rectangle<int> (984, 744, 16, 16));
}

TEST (EditorWindow, ReportsTheSizesItSnapsItselfTo)
{
    EditorFixture fixture;
    fixture.openEditor();
    std::vector<juce::Point<int>> reported;
    fixture.editor->onSizeSnapped = [&] (int width, int height) { reported.push_back ({ width, height }); };

    fixture.editor->setSize (1000, 760);
    fixture.editor->setSize (1152, 870); // already snapped: nothing to report
    fixture.editor->setSize (400, 300);

    const std::vector<juce::Point<int>> expected { { 1152, 870 }, { 384, 290 } };
    EXPECT_EQ (reported, expected);
}

TEST (EditorWindow, ControlParameterIndexComesFromTheNearestParamIdOnTheWayUp)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& editor = *fixture.editor;

    const auto indexOf = [&] (const juce::String& id) {
        for (auto* parameter : fixture.processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == id)
                return parameter->getParameterIndex();
        return -2;
    };

    juce::Component knob, knobPart, unknown, plain;
    knob.getProperties().set ("paramId", "thresholdVolumeDb");
    knob.addChildComponent (knobPart);
    unknown.getProperties().set ("paramId", "noSuchParameter");
    unknown.addChildComponent (plain);
    editor.getPanel().addChildComponent (knob);
    editor.getPanel().addChildComponent (unknown);

    juce::Component reverse;
    reverse.getProperties().set ("paramId", "reversePlayback");
    editor.getPanel().addChildComponent (reverse);

    struct Case
    {
        juce::Component* component;
        int expected;
    };

    for (const auto& c : { Case { &editor.getPanel(), -1 }, Case { &editor, -1 }, Case { &knob, indexOf ("thresholdVolumeDb") },
                           Case { &knobPart, indexOf ("thresholdVolumeDb") }, Case { &unknown, -1 }, Case { &plain, -1 },
                           Case { &reverse, indexOf ("reversePlayback") } })
    {
        EXPECT_GE (c.expected, -1);
        EXPECT_EQ (editor.getControlParameterIndex (*c.component), c.expected);
    }

    EXPECT_NE (indexOf ("thresholdVolumeDb"), indexOf ("reversePlayback"));
    editor.getPanel().removeChildComponent (&knob);
    editor.getPanel().removeChildComponent (&unknown);
    editor.getPanel().removeChildComponent (&reverse);
}

// What the panel shows before the processor is prepared: artwork, band, bottom bar, logo, grid.
TEST (EditorWindow, RendersTheArtworkBandBarAndGrid)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& editor = *fixture.editor;
    editor.setSize (768, 580);

    const auto image = render (editor);
    saveSnapshot (image, "editor-full-size");
    const UiPalette palette;

    // The bottom bar is the palette's dark, left of the logo and below the title's text.
    EXPECT_TRUE (coloursNear (image.getPixelAt (300, 575), palette.dark, 1));
    EXPECT_TRUE (coloursNear (image.getPixelAt (2, 512), palette.dark, 1));
    // A grid dot's centre (column 0, row 0 at 216, 32) is cream at 30 % over the darkened band.
    const auto dot = image.getPixelAt (224, 40);
    const auto between = image.getPixelAt (240, 40);
    EXPECT_GT (dot.getBrightness(), between.getBrightness() + 0.1f);
    // The background artwork is opaque and dark teal, not empty.
    const auto background = image.getPixelAt (100, 100);
    EXPECT_EQ (background.getAlpha(), 255);
    EXPECT_GT (background.getGreen(), background.getRed());
    // The logo puts cream into the bottom bar's right part.
    int creamPixels = 0;
    for (int x = 463; x < 752; ++x)
        for (int y = 509; y < 579; ++y)
            creamPixels += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (creamPixels, 200);

    editor.setSize (384, 290);
    saveSnapshot (render (editor), "editor-half-size");
    editor.setSize (1536, 1160);
    const auto doubled = render (editor);
    saveSnapshot (doubled, "editor-double-size");
    EXPECT_TRUE (coloursNear (doubled.getPixelAt (600, 1150), palette.dark, 1));
}

TEST (EditorWindow, TheResizeCornerDrawsFaintCreamLines)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& corner = fixture.editor->getResizeCorner();
    const auto image = render (corner);

    int drawn = 0;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                ++drawn;
                EXPECT_LE (image.getPixelAt (x, y).getAlpha(), 0x40 + 1);
            }

    EXPECT_GT (drawn, 20);
    // The top-left pixel lies above every line.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}
} // namespace velmarin::test
