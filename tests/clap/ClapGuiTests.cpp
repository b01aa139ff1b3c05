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
