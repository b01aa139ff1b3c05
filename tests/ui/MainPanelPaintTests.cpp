/*
 * Tests for the main panel's loop grid and its painting. `slotFrame` and `recorderFrame` take a
 * loop's display fields, the reverse flag, the `Track` left by the paint before and the shared
 * `Grid`, and return the moving dot, its trailing dot and whether to clear the promoted flag; they
 * also update that `Track` in place. `alphaByte` turns an opacity into the byte the dots are drawn
 * with. The painting tests drive a real editor through `EditorFixture`: they publish slot fields,
 * refresh, render and compare pixels against the palette.
 */
#include "tests/ui/EditorTestSupport.h"
#include "ui/LooperGridDots.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
using namespace LooperGridDots;

// One default `Grid` shared by every case; column 11 lies past it, per the "column past the grid"
// case.
const Grid grid;

// A slot playing forward through a window of 1300 samples (no crossfade) from sample 0, so that
// position / 100 is the row value.
LoopView playingAtRow (double rowValue, int column)
{
    LoopView view;
    view.state = 2;
    view.windowStart = 0;
    view.windowEnd = 1300;
    view.previousEnd = 1300;
    // With the 1300-sample window a row value maps straight to a position: 4.25 becomes 425.0. A
    // column of -1 or 11 tests the no-column and off-grid paths.
    view.position = rowValue * 100.0;
    view.gridColumn = column;
    return view;
}

int byteOf (std::optional<Dot> dot)
{
    // Absent dots give -1, the value the table expects for them.
    return dot ? (int) alphaByte (dot->opacity) : -1;
}

// Alpha byte of goldAlpha75 (0.75 x 255 rounded) as a proportion.
constexpr float trailingScale = 191.0f / 255.0f;

int expectedByte (float opacity)
{
    // `nearbyint` in the default rounding mode rounds halves to even, as `alphaByte` does: 0.5 x
    // 255 = 127.5 gives 128, and 0.25 gives 63.75, then 64.
    return (int) std::nearbyint (opacity * 255.0f);
}

// One tick of the editor's refresh, then the panel as drawn.
juce::Image refreshAndRender (ResizableComponent& panel)
{
    // Refreshing first makes the render show the state published just before.
    panel.refresh();
    return render (panel);
}
} // namespace

// The moving dot and its trailing dot for one paint, from the loop's fields and what the slot
// drew at the paint before.
TEST (MainPanelGrid, DotsFollowTheLoopFields)
{
    // An absent expected cell means no dot. `drawnAfter` is the `Track`'s `dotDrawn` after the
    // call, and `clearPromoted` is what the frame must report.
    struct Case
    {
        const char* name;
        LoopView loop;
        bool reverse;
        Track before;
        std::optional<juce::Point<int>> dotCell;
        int dotByte;
        std::optional<juce::Point<int>> trailingCell;
        int trailingByte;
        bool drawnAfter;
        bool clearPromoted;
    };

    // Fade counter 500 of 1000 halves the dot (byte 128). It also halves the trailing dot's own
    // 0.5, which comes from the 0.5 fraction of row 2.5.
    auto fadingOutHalfway = playingAtRow (2.5, 4);
    fadingOutHalfway.state = 3;
    fadingOutHalfway.fadeCounter = 500;
    fadingOutHalfway.fadeLength = 1000;

    // Position 625 in reverse: the trailing dot sits one row below, at row 7, with opacity 0.25,
    // the row value's fraction, where a forward run uses one minus it.
    auto reverseRun = playingAtRow (6.25, 1);
    reverseRun.windowEnd = 0; // a reversed loop ends where the previous window ended
    auto idle = playingAtRow (3.0, 2);
    idle.state = 0;
    auto paused = playingAtRow (3.0, 2);
    paused.state = 6;
    auto skipped = playingAtRow (3.0, 2);
    skipped.skipThisPass = true;
    // A promoted slot draws at row 0 with no trail, even though the last cell drawn was (6, 12).
    // It is the only case expecting `clearPromoted`.
    auto promoted = playingAtRow (0.5, 6);
    promoted.promoted = true;
    // Position 0 in a zero-length window: no dot, yet `dotDrawn` stays true.
    auto emptyWindow = playingAtRow (0.0, 2);
    emptyWindow.windowEnd = 0;
    auto crossfaded = playingAtRow (0.0, 0);
    // 500 / (1300 - 300 - 0) = 0.5, and 0.5 x 13 rows = 6.5, so the dot lands on row 6.
    crossfaded.crossfade = 300; // fraction = position / (1300 - 300 - 0)
    crossfaded.position = 500.0;

    const Track afterRow4 { true, { 3, 4 } };
    const Track fresh {};

    // Forward trailing opacities are one minus the row fraction, times `trailingScale`: row 4.25
    // gives 0.75 and row 5.1 gives 0.9. Jumps of several rows still trail by exactly one row.
    const Case cases[] = {
        { "row 4.25 after row 4", playingAtRow (4.25, 3), false, afterRow4, juce::Point<int> { 3, 4 }, 255, juce::Point<int> { 3, 3 },
          expectedByte (trailingScale * 0.75f), true, false },
        { "row 5.1 after row 4", playingAtRow (5.1, 3), false, afterRow4, juce::Point<int> { 3, 5 }, 255, juce::Point<int> { 3, 4 },
          expectedByte (trailingScale * 0.9f), true, false },
        { "jumped down three rows", playingAtRow (7.5, 3), false, afterRow4, juce::Point<int> { 3, 7 }, 255, juce::Point<int> { 3, 6 },
          expectedByte (trailingScale * 0.5f), true, false },
        { "jumped up two rows", playingAtRow (2.0, 3), false, afterRow4, juce::Point<int> { 3, 2 }, 255, juce::Point<int> { 3, 3 },
          expectedByte (trailingScale * 1.0f), true, false },
        { "new column keeps the old cell", playingAtRow (8.5, 7), false, { true, { 2, 7 } }, juce::Point<int> { 7, 8 }, 255,
          juce::Point<int> { 2, 7 }, expectedByte (trailingScale * 0.5f), true, false },
        { "fading out halfway", fadingOutHalfway, false, { true, { 4, 2 } }, juce::Point<int> { 4, 2 }, 128, juce::Point<int> { 4, 1 },
          expectedByte (trailingScale * (0.5f * 0.5f)), true, false },
        { "reverse, same row", reverseRun, true, { true, { 1, 6 } }, juce::Point<int> { 1, 6 }, 255, juce::Point<int> { 1, 7 },
          expectedByte (trailingScale * 0.25f), true, false },
        { "crossfade shortens the run", crossfaded, false, fresh, juce::Point<int> { 0, 6 }, 255, std::nullopt, -1, true, false },
        { "first dot has no trail", playingAtRow (4.25, 3), false, fresh, juce::Point<int> { 3, 4 }, 255, std::nullopt, -1, true, false },
        { "promoted: no trail this once", promoted, false, { true, { 6, 12 } }, juce::Point<int> { 6, 0 }, 255, std::nullopt, -1, true, true },
        { "idle", idle, false, afterRow4, std::nullopt, -1, std::nullopt, -1, false, false },
        { "paused", paused, false, afterRow4, std::nullopt, -1, std::nullopt, -1, false, false },
        { "skipped pass", skipped, false, afterRow4, std::nullopt, -1, std::nullopt, -1, false, false },
        { "no column", playingAtRow (4.0, -1), false, afterRow4, std::nullopt, -1, std::nullopt, -1, true, false },
        { "column past the grid", playingAtRow (4.0, 11), false, fresh, std::nullopt, -1, std::nullopt, -1, false, false },
        { "position past the window", playingAtRow (13.0, 3), false, afterRow4, std::nullopt, -1, std::nullopt, -1, true, false },
        { "position before the window", playingAtRow (-0.5, 3), false, afterRow4, std::nullopt, -1, std::nullopt, -1, true, false },
        { "empty window", emptyWindow, false, afterRow4, std::nullopt, -1, std::nullopt, -1, true, false },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own copy because `slotFrame` writes into the track.
        auto track = c.before;
        const auto frame = slotFrame (c.loop, c.reverse, track, grid);
        EXPECT_EQ (frame.dot.has_value(), c.dotCell.has_value()) << c.name;
        EXPECT_EQ (frame.trailingDot.has_value(), c.trailingCell.has_value()) << c.name;

        if (frame.dot && c.dotCell)
        {
            EXPECT_EQ (frame.dot->cell, *c.dotCell) << c.name;
            EXPECT_EQ (byteOf (frame.dot), c.dotByte) << c.name;
            // A drawn dot becomes the track's last cell, so the next paint trails from it.
            EXPECT_EQ (track.lastCell, *c.dotCell) << c.name;
        }
        else
        {
            // No dot leaves the last cell untouched, whatever happens to `dotDrawn`.
            EXPECT_EQ (track.lastCell, c.before.lastCell) << c.name << ": the last cell is kept";
        }

        if (frame.trailingDot && c.trailingCell)
        {
            EXPECT_EQ (frame.trailingDot->cell, *c.trailingCell) << c.name;
            // A tolerance of one byte, since the expected value rounds one product while
            // `trailingScale` is itself a rounded 191/255.
            EXPECT_NEAR (byteOf (frame.trailingDot), c.trailingByte, 1) << c.name;
        }

        // "no column", "position past/before the window" and "empty window" keep `dotDrawn` true.
        // Idle, paused, skipped and off-grid slots clear it.
        EXPECT_EQ (track.dotDrawn, c.drawnAfter) << c.name;
        EXPECT_EQ (frame.clearPromoted, c.clearPromoted) << c.name;
    }
}

// The recorder's dot shows only while a new loop fades in, at the fade-in's opacity, which
// counts twice in its trailing dot.
TEST (MainPanelGrid, TheRecordersDotFadesIn)
{
    LoopView recorder;
    recorder.state = 1;
    recorder.length = 1400;
    // The run is length minus crossfade, 1400 - 100 = 1300 samples, the same as a slot's window.
    recorder.crossfade = 100;
    recorder.position = 650.0; // half of 1300: row value 6.5
    recorder.gridColumn = 9;
    // 250 of 1000 fade samples: opacity 0.25, byte 64. The trailing dot multiplies it in twice:
    // fraction 0.5 x 0.25 from the dot, then that product x 0.25 again.
    recorder.samplesPlayed = 250;
    recorder.fadeLength = 1000;
    recorder.windowStart = 5000; // ignored for the recorder

    Track track { true, { 9, 6 } };
    auto frame = recorderFrame (recorder, false, track, grid);
    ASSERT_TRUE (frame.dot.has_value());
    EXPECT_EQ (frame.dot->cell, juce::Point<int> (9, 6));
    EXPECT_EQ (byteOf (frame.dot), expectedByte (0.25f));
    ASSERT_TRUE (frame.trailingDot.has_value());
    EXPECT_EQ (frame.trailingDot->cell, juce::Point<int> (9, 5));
    EXPECT_EQ (byteOf (frame.trailingDot), expectedByte (trailingScale * 0.25f * (0.5f * 0.25f)));

    // In the crossfade tail the row value passes the last row: drawn on the last row.
    recorder.position = 1350.0;
    frame = recorderFrame (recorder, false, track, grid);
    ASSERT_TRUE (frame.dot.has_value());
    // Position 1350 gives row value 13.5, drawn on row 13 rather than dropped.
    EXPECT_EQ (frame.dot->cell.y, 13);
    EXPECT_TRUE (track.dotDrawn);

    // State 2 is not a recording fade-in here, so nothing is drawn and `dotDrawn` clears.
    recorder.state = 2;
    frame = recorderFrame (recorder, false, track, grid);
    EXPECT_FALSE (frame.dot.has_value());
    EXPECT_FALSE (track.dotDrawn);

    // An empty recording draws nothing.
    recorder.state = 1;
    // A length equal to the crossfade leaves no run to place a dot in.
    recorder.length = 100;
    frame = recorderFrame (recorder, false, track, grid);
    EXPECT_FALSE (frame.dot.has_value());
}

TEST (MainPanelGrid, OpacitiesBecomeAlphaBytesRoundedToEven)
{
    struct Case
    {
        float opacity;
        int byte;
    };

    // Negative and NaN opacities give 0 and values above 1 give 255, so out-of-range input is
    // clamped rather than wrapped.
    for (const auto& c : { Case { -0.5f, 0 }, Case { 0.0f, 0 }, Case { 0.5f, 128 }, Case { 0.25f, 64 }, Case { 1.0f, 255 },
                           Case { 3.0f, 255 }, Case { std::numeric_limits<float>::quiet_NaN(), 0 } })
        EXPECT_EQ ((int) alphaByte (c.opacity), c.byte) << c.opacity;
}

// Unprepared, the panel draws only its frame; prepared, a refresh shows a playing slot's gold dot in
// its column and consumes the slot's promoted flag.
TEST (MainPanelPaint, APlayingSlotShowsItsGoldDot)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();
    const UiPalette palette;

    // Slot 1 at position 550 sits at row value 5.5, drawn in cell (7, 5).
    auto* slot = fixture.processor.getLooper (1);
    slot->setState (Looper::playing);
    slot->windowStart = 0;
    slot->windowEnd = 1300;
    slot->crossfade = 0;
    slot->position = 550.0; // row 5
    slot->gridColumn = 7;
    slot->promoted.store (true);
    slot->publishDisplay();

    const auto cell = panel.getGridCellBounds (7, 5).getCentre().toInt();
    const auto before = refreshAndRender (panel);
    // Before `prepareToPlay` a refresh neither draws the dot nor clears `promoted`.
    EXPECT_TRUE (slot->promoted.load()) << "nothing is consumed before preparation";
    EXPECT_FALSE (coloursNear (before.getPixelAt (cell.x, cell.y), palette.gold, 40));

    fixture.processor.prepareToPlay (48000.0, 512);
    // The slot is fetched and set up again after preparation, so the checks below do not depend on
    // the earlier pointer or fields surviving it.
    slot = fixture.processor.getLooper (1);
    slot->setState (Looper::playing);
    slot->windowStart = 0;
    slot->windowEnd = 1300;
    slot->crossfade = 0;
    slot->position = 550.0;
    slot->gridColumn = 7;
    slot->promoted.store (true);
    slot->publishDisplay();

    const auto after = refreshAndRender (panel);
    saveSnapshot (after, "panel-playing-slot");
    // Tight tolerance of 2: the dot is drawn in full gold.
    EXPECT_TRUE (coloursNear (after.getPixelAt (cell.x, cell.y), palette.gold, 2));
    // Drawing a promoted slot once clears its flag.
    EXPECT_FALSE (slot->promoted.load());
    // The band and bottom bar are unchanged by preparation.
    EXPECT_EQ (after.getPixelAt (300, 20), before.getPixelAt (300, 20));
    EXPECT_TRUE (coloursNear (after.getPixelAt (300, 575), palette.dark, 1));
    // A faint grid dot stays faint.
    const auto faint = panel.getGridCellBounds (0, 0).getCentre().toInt();
    EXPECT_EQ (after.getPixelAt (faint.x, faint.y), before.getPixelAt (faint.x, faint.y));

    // With fewer loopers, slot 1 is not looked at.
    fixture.processor.setBoolParameter ("liveMode", false);
    // The looper count is set through its normalized value, 1.0 converted to 0 to 1.
    auto* count = fixture.processor.getParameterState().getParameter ("looperBufferNumber");
    count->setValueNotifyingHost (count->convertTo0to1 (1.0f));
    slot->setState (Looper::playing); // the count change may have asked it to fade out
    slot->publishDisplay();
    const auto fewer = refreshAndRender (panel);
    // With one looper, slot 1's published fields no longer reach the grid.
    EXPECT_FALSE (coloursNear (fewer.getPixelAt (cell.x, cell.y), palette.gold, 40));
}

// The update banner hangs from the top edge for 120 prepared refreshes, once per panel.
TEST (MainPanelPaint, TheUpdateBannerShowsFor120RefreshesOnce)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();
    fixture.processor.getUpdateState().updateAvailable.store (true);

    const juce::Point<int> inBanner { 250, 4 };
    // The reference pixel comes from an unprepared refresh, where the banner does not show.
    const auto plain = refreshAndRender (panel).getPixelAt (inBanner.x, inBanner.y);
    fixture.processor.prepareToPlay (48000.0, 512);

    for (int refresh = 1; refresh <= 120; ++refresh)
    {
        const auto pixel = refreshAndRender (panel).getPixelAt (inBanner.x, inBanner.y);
        // Each of the 120 refreshes must darken the spot to under half the plain brightness.
        ASSERT_LT (pixel.getBrightness(), plain.getBrightness() * 0.5f) << "refresh " << refresh;
    }

    // After the 120th the banner stays gone on this panel.
    for (int refresh = 0; refresh < 3; ++refresh)
        EXPECT_EQ (refreshAndRender (panel).getPixelAt (inBanner.x, inBanner.y), plain) << "never again";

    // The text is cream on the dark box.
    fixture.closeEditor();
    // A reopened editor gets a new panel, which shows the banner again.
    fixture.openEditor();
    const auto image = refreshAndRender (fixture.editor->getPanel());
    int creamPixels = 0;

    // Pixels brighter than 0.85 in the banner's region count as cream text.
    for (int x = 244; x < 524; ++x)
        for (int y = 0; y < 60; ++y)
            creamPixels += image.getPixelAt (x, y).getBrightness() > 0.85f ? 1 : 0;

    EXPECT_GT (creamPixels, 100) << "a new panel shows it again";
}
} // namespace velmarin::test
