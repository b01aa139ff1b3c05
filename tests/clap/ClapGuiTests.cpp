// The editor inside a CLAP host's window: velmarin-host's gui command embeds it through
// "clap.gui" in a real X11 window on a private X server. The host checks with the X server
// after every step that the editor's window really is shown, hidden or gone, and fails
// the command otherwise; these tests check its report and its screenshot.

#include "ChildProgram.h"
#include "VirtualDisplay.h"

#include "tests/support/TestSupport.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace velmarin::test
{
namespace
{

class EditorInHostWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { display = std::make_unique<VirtualDisplay>(); }
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (display->isRunning()) << display->getProblem();
    }

    // Runs velmarin-host gui on the private display, with a fresh HOME of its own.
    ProgramRun runGui (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), { "gui", VELMARIN_CLAP_PATH, "--display", display->getName() });
        return runProgram (VELMARIN_HOST_PATH, arguments,
                           { { "HOME", home.folder().getFullPathName().toStdString() },
                             { "VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9" } },
                           home.folder().getChildFile ("host-output.txt").getFullPathName().toStdString(), 120.0);
    }

    juce::File file (const char* name) const { return home.folder().getChildFile (name); }

    static std::unique_ptr<VirtualDisplay> display;
    ScopedTemporaryHome home;
};

std::unique_ptr<VirtualDisplay> EditorInHostWindow::display;

::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got #" << actual.toDisplayString (false) << ", expected #"
                                         << expected.toDisplayString (false);
}

TEST_F (EditorInHostWindow, ScreenshotShowsTheEditorsArtworkInsideTheHostWindow)
{
    const auto shot = file ("editor.png");
    const auto run = runGui ({ "--seconds", "3", "--screenshot", shot.getFullPathName().toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find ("created, 768 x 580"), std::string::npos) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 768);
    ASSERT_EQ (image.getHeight(), 580);

    const UiPalette palette;
    const UiMetrics metrics;
    const auto background = juce::ImageFileFormat::loadFrom (juce::File (VELMARIN_RESOURCES_DIR "/images/velmarin_background_768_580.png"));
    ASSERT_EQ (background.getWidth(), metrics.width);

    // The bottom bar in the palette's dark colour, away from the title's letters and the logo.
    const auto barTop = metrics.height - metrics.bottomBarHeight;

    for (const auto point : { juce::Point<int> (2, barTop + 2), juce::Point<int> (300, barTop + 32),
                              juce::Point<int> (440, metrics.height - 3), juce::Point<int> (metrics.width - 4, barTop + 40) })
        EXPECT_TRUE (coloursMatch (image.getPixelAt (point.x, point.y), palette.dark, 2)) << "bottom bar at " << point.toString();

    // The background artwork as it is, in the knob columns (the corners of the knobs' boxes) ...
    const auto right = metrics.rightColumnX + metrics.knobSize;

    for (const auto point : { juce::Point<int> (metrics.margin + 3, metrics.topRowY + 3),
                              juce::Point<int> (right - 4, metrics.middleRowY + 4),
                              juce::Point<int> (metrics.margin + 4, metrics.lowerRowY + metrics.knobSize - 4) })
        EXPECT_TRUE (coloursMatch (image.getPixelAt (point.x, point.y), background.getPixelAt (point.x, point.y), 2))
            << "background at " << point.toString();

    // ... and darkened by a quarter in the centre band (black at alpha 0x40), below the grid and
    // the pitch, Reverse and looper-count row.
    const juce::Point<int> inBand (metrics.centreX + 4, metrics.height - metrics.bottomBarHeight - 8);
    const auto artwork = background.getPixelAt (inBand.x, inBand.y);
    const auto darkened = juce::Colours::black.withAlpha ((juce::uint8) 0x40);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (inBand.x, inBand.y), artwork.overlaidWith (darkened), 3));

    // The dry knob's dark disc (radius 60 around its box's centre), outside any value ring (at
    // most 52 from the centre).
    const juce::Point<int> inDryDisc (metrics.rightColumnX + metrics.knobSize / 2, metrics.middleRowY + metrics.knobSize / 2 + 56);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (inDryDisc.x, inDryDisc.y), palette.dark, 2));

    // The grid: every dot's centre (faint cream, or gold where a loop plays) is brighter than the
    // band between the dots.
    for (const auto cell : { juce::Point<int> (0, 0), juce::Point<int> (5, 6), juce::Point<int> (10, 12) })
    {
        const juce::Point<int> dot (216 + 32 * cell.x + 8, 32 + 32 * cell.y + 8);
        const auto between = dot + juce::Point<int> (16, 0);
        EXPECT_GT (image.getPixelAt (dot.x, dot.y).getBrightness(), image.getPixelAt (between.x, between.y).getBrightness() + 0.1f)
            << "grid dot " << cell.toString();
    }
}

TEST_F (EditorInHostWindow, EditorIsCreatedShownHiddenAndDestroyedTwice)
{
    const auto run = runGui ({ "--seconds", "0.5", "--openings", "2" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Each step in order, for both openings; the host verified each against the X server.
    size_t from = 0;

    for (const auto* opening : { "Editor 1 of 2: ", "Editor 2 of 2: " })
    {
        for (const auto* step : { "created, 768 x 580", "embedded in window", "hidden", "destroyed" })
        {
            const auto at = run.output.find (std::string (opening) + step, from);
            ASSERT_NE (at, std::string::npos) << opening << step << " missing or out of order in:\n" << run.output;
            from = at;
        }
    }

    EXPECT_NE (run.output.find ("blocks of the demo phrase"), std::string::npos) << run.output;
}

// A click on the gear (X11 test events, sent by the host once the editor has drawn itself) opens
// the wide settings overlay: the left half of the panel dimmed, the right half under the overlay's
// dark panel, the page's controls and title on top. Each probe point is one the closed panel paints
// in a colour known from the artwork and the palette, and that the overlay paints differently.
TEST_F (EditorInHostWindow, GearClickOpensTheSettingsOverlayOverThePanel)
{
    const auto closedShot = file ("closed.png");
    const auto closedRun = runGui ({ "--seconds", "1", "--screenshot", closedShot.getFullPathName().toStdString() });
    ASSERT_EQ (closedRun.exitCode, 0) << closedRun.output;

    const auto openShot = file ("open.png");
    const auto openRun = runGui ({ "--seconds", "2", "--click-gear", "--screenshot", openShot.getFullPathName().toStdString() });
    ASSERT_EQ (openRun.exitCode, 0) << openRun.output;

    const UiPalette palette;
    const UiMetrics metrics;
    const int gearSize = 36;   // the gear's square in the panel's top-right corner

    // The host aimed at the gear's centre, and the click came before the screenshot.
    const auto clicked = "clicked the gear at (" + std::to_string (metrics.width - gearSize / 2) + ", "
                         + std::to_string (gearSize / 2) + ") of the editor's 768 x 580 window";
    const auto clickedAt = openRun.output.find (clicked);
    EXPECT_NE (clickedAt, std::string::npos) << openRun.output;
    EXPECT_LT (clickedAt, openRun.output.find ("Wrote ")) << openRun.output;

    const auto closed = juce::ImageFileFormat::loadFrom (closedShot);
    const auto open = juce::ImageFileFormat::loadFrom (openShot);
    ASSERT_TRUE (closed.isValid());
    ASSERT_TRUE (open.isValid());
    ASSERT_EQ (open.getBounds(), juce::Rectangle<int> (metrics.width, metrics.height));

    const auto background = juce::ImageFileFormat::loadFrom (juce::File (VELMARIN_RESOURCES_DIR "/images/velmarin_background_768_580.png"));
    ASSERT_EQ (background.getWidth(), metrics.width);

    const auto black = [] (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); };
    const auto leftHalfOverlay = [&] (juce::Colour panel) { return panel.overlaidWith (black (38)); };
    const auto rightHalfOverlay = [&] (juce::Colour panel)
    { return panel.overlaidWith (palette.dark.withAlpha ((juce::uint8) 217)).overlaidWith (black (128)); };
    const auto artwork = [&] (int x, int y) { return background.getPixelAt (x, y); };
    const auto centreBand = [&] (int x, int y) { return artwork (x, y).overlaidWith (black (0x40)); };

    const auto barTop = metrics.height - metrics.bottomBarHeight;
    const auto rightMargin = metrics.width - 12;           // right of the right column's knobs
    const juce::Point<int> presetsButton (464, 80 + 16);   // page 0's Presets button, between its chevron and text, between two grid columns

    struct Probe
    {
        const char* where;
        juce::Point<int> at;
        juce::Colour closed;
        juce::Colour open;
    };

    const Probe probes[] {
        { "left column artwork", { metrics.margin + 3, metrics.topRowY + 3 }, artwork (metrics.margin + 3, metrics.topRowY + 3),
          leftHalfOverlay (artwork (metrics.margin + 3, metrics.topRowY + 3)) },
        { "bottom bar, left", { 2, barTop + 2 }, palette.dark, leftHalfOverlay (palette.dark) },
        { "bottom bar, right", { metrics.width - 4, barTop + 40 }, palette.dark, rightHalfOverlay (palette.dark) },
        { "right margin, middle row", { rightMargin, metrics.middleRowY + 60 }, artwork (rightMargin, metrics.middleRowY + 60),
          rightHalfOverlay (artwork (rightMargin, metrics.middleRowY + 60)) },
        { "right margin, lower row", { rightMargin, metrics.lowerRowY + 64 }, artwork (rightMargin, metrics.lowerRowY + 64),
          rightHalfOverlay (artwork (rightMargin, metrics.lowerRowY + 64)) },
        { "centre band, between grid columns", { 400, 300 }, centreBand (400, 300), rightHalfOverlay (centreBand (400, 300)) },
        { "Presets button", presetsButton, centreBand (presetsButton.x, presetsButton.y),
          rightHalfOverlay (centreBand (presetsButton.x, presetsButton.y)).overlaidWith (palette.cream.withAlpha ((juce::uint8) 0x1A)) },
    };

    constexpr int tolerance = 2;   // a few blends, each rounded to 8 bits

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (std::string (probe.where) + " at " + probe.at.toString().toStdString());

        // Only a point the two pictures show apart can tell an open overlay from a closed one.
        ASSERT_FALSE (coloursMatch (probe.open, probe.closed, 2 * tolerance));
        EXPECT_TRUE (coloursMatch (closed.getPixelAt (probe.at.x, probe.at.y), probe.closed, tolerance)) << "closed";
        EXPECT_TRUE (coloursMatch (open.getPixelAt (probe.at.x, probe.at.y), probe.open, tolerance)) << "open";
    }

    // The panel's cream title "Velmarin" (solid strokes of a 44-high font) dimmed with the left half.
    const juce::Rectangle<int> panelTitle (14, metrics.height - metrics.titleHeight - 14, metrics.width / 2 - 14, metrics.titleHeight);
    std::optional<juce::Point<int>> inTitleStroke;

    for (int y = panelTitle.getY(); y < panelTitle.getBottom() && ! inTitleStroke; ++y)
        for (int x = panelTitle.getX(); x < panelTitle.getRight() && ! inTitleStroke; ++x)
            if (coloursMatch (closed.getPixelAt (x, y), palette.cream, 1))
                inTitleStroke = juce::Point<int> (x, y);

    ASSERT_TRUE (inTitleStroke.has_value()) << "no cream title in " << panelTitle.toString();
    EXPECT_TRUE (coloursMatch (open.getPixelAt (inTitleStroke->x, inTitleStroke->y), leftHalfOverlay (palette.cream), tolerance))
        << "title stroke at " << inTitleStroke->toString();

    // The overlay's title "Additional Controls" in gold, left of the title box: solid strokes of a 32-high
    // font come out in the palette's gold itself. Under the overlay no other gold is left there.
    const juce::Rectangle<int> titleBox (metrics.width / 2 + 32, 32, 160, 32);
    int goldPixels = 0;

    for (int y = titleBox.getY(); y < titleBox.getBottom(); ++y)
        for (int x = titleBox.getX(); x < titleBox.getRight(); ++x)
            if (coloursMatch (open.getPixelAt (x, y), palette.gold, tolerance))
                ++goldPixels;

    EXPECT_GT (goldPixels, 0) << "no gold title in " << titleBox.toString();
}

TEST (EditorWithoutDisplay, GuiCommandFailsClearlyWhenThereIsNoXServer)
{
    const ScopedTemporaryHome home;
    const auto run = runProgram (VELMARIN_HOST_PATH, { "gui", VELMARIN_CLAP_PATH, "--display", ":32767", "--seconds", "0" },
                                 { { "HOME", home.folder().getFullPathName().toStdString() } },
                                 home.folder().getChildFile ("host-output.txt").getFullPathName().toStdString(), 60.0);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.output.find ("cannot open the X display :32767"), std::string::npos) << run.output;
}

} // namespace
} // namespace velmarin::test
