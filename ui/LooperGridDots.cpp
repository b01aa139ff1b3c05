/*
 * Turns each loop's published playback record into at most two gold dots per paint: a head dot in
 * the loop's column at a row in proportion to its position, and a fainter trailing dot in the cell
 * it was in at the previous paint. viewOf snapshots a looper's atomic display fields; slotFrame
 * and recorderFrame turn a snapshot into a Frame and carry the last cell from paint to paint in a
 * Track. The caller gathers the dots into a Picture, and changedCells compares two Pictures so
 * that only cells whose drawn alpha bytes differ need repainting.
 */
#include "ui/LooperGridDots.h"

#include "processor/Looper.h"
#include "processor/PellitonV1AudioProcessor.h"
#include "ui/UiPalette.h"

#include <algorithm>
#include <cmath>

namespace LooperGridDots
{
namespace
{
// Keeps the header's slot count, which fixes a Picture's capacity, in step with the processor's.
static_assert (numSlots == PellitonV1AudioProcessor::numSlots);

float trailingScale()
{
    // The trailing dot's greatest opacity is the alpha of the palette's goldAlpha75 as a fraction
    // of one.
    return (float) UiPalette().goldAlpha75.getAlpha() / 255.0f;
}

// The grid cell a dot is drawn in: its cell clamped onto the grid.
juce::Point<int> drawnCell (juce::Point<int> cell, const Grid& grid) noexcept
{
    // A row of -1 lands on row 0 and a row of 13 on row 12 when the grid has 13 rows.
    return { juce::jlimit (0, grid.columns - 1, cell.x), juce::jlimit (0, grid.rows - 1, cell.y) };
}
} // namespace

LoopView viewOf (const Looper& looper)
{
    // Each field is loaded on its own with no ordering, so one view may mix values the audio
    // thread wrote at different moments.
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& d = looper.display;
    LoopView view;
    view.state = looper.getState();
    view.position = d.position.load (relaxed);
    view.length = d.length.load (relaxed);
    view.windowStart = d.windowStart.load (relaxed);
    view.windowEnd = d.windowEnd.load (relaxed);
    view.previousEnd = d.previousEnd.load (relaxed);
    view.crossfade = d.crossfade.load (relaxed);
    view.fadeCounter = d.fadeCounter.load (relaxed);
    view.fadeLength = d.fadeLength.load (relaxed);
    view.samplesPlayed = d.samplesPlayed.load (relaxed);
    view.gridColumn = d.gridColumn.load (relaxed);
    view.skipThisPass = d.skipThisPass.load (relaxed);
    view.promoted = looper.promoted.load (relaxed);
    return view;
}

int trailingRow (juce::Point<int> previous, juce::Point<int> next, bool reverse) noexcept
{
    // Moving to another column leaves the trail in the old row.
    if (next.x != previous.x)
        return previous.y;

    const auto newRow = next.y;
    const auto oldRow = previous.y;

    // A jump within the column puts the trail one row behind the new cell: from row 3 to row 6 it
    // goes in row 5, from row 6 to row 2 in row 3.
    if (newRow - oldRow > 1)
        return newRow - 1;

    if (oldRow - newRow > 1)
        return newRow + 1;

    // Still in the same row, the trail goes one row behind in the direction of travel: above when
    // forward, below in reverse.
    if (newRow == oldRow)
        return reverse ? newRow + 1 : newRow - 1;

    return oldRow;
}

std::uint8_t alphaByte (float opacity) noexcept
{
    // Written as not-greater-than so that a NaN opacity also gives 0.
    if (! (opacity > 0.0f))
        return 0;

    if (opacity >= 1.0f)
        return 255;

    // For example 0.5 gives 127.5, which rounds to 128 under the default rounding mode.
    return (std::uint8_t) std::nearbyint (opacity * 255.0f);
}

void Picture::add (const Dot& dot) noexcept
{
    // Past capacity a dot is dropped; debug builds stop at the assertion.
    jassert (count < dots.size());

    if (count < dots.size())
        dots[count++] = dot;
}

std::vector<juce::Point<int>> changedCells (const Picture& before, const Picture& after, const Grid& grid)
{
    // What a cell shows is the alpha bytes of the gold dots drawn into it, in drawing order.
    const auto drawnInto = [&grid] (const Picture& picture, juce::Point<int> cell) {
        std::vector<std::uint8_t> bytes;

        for (const auto& dot : picture)
            if (drawnCell (dot.cell, grid) == cell)
                bytes.push_back (alphaByte (dot.opacity));

        return bytes;
    };

    std::vector<juce::Point<int>> changed;

    // Cells come from both pictures: a dot that vanished is found through before, a new one
    // through after.
    for (const auto* picture : { &before, &after })
    {
        for (const auto& dot : *picture)
        {
            const auto cell = drawnCell (dot.cell, grid);

            // Byte lists are compared in drawing order, so the same dots stacked in another order
            // still count as a change.
            if (std::find (changed.begin(), changed.end(), cell) == changed.end() && drawnInto (before, cell) != drawnInto (after, cell))
                changed.push_back (cell);
        }
    }

    return changed;
}

Frame slotFrame (const LoopView& loop, bool reverse, Track& track, const Grid& grid)
{
    Frame frame;

    // States 0 and 6, or a skipped pass, show nothing and forget the trail, so the next dot starts
    // without one.
    if (loop.state == 0 || loop.state == 6 || loop.skipThisPass)
    {
        track.dotDrawn = false;
        return frame;
    }

    const auto old = track.lastCell;
    auto t = 1.0f;

    if (loop.state == 3 || loop.state == 4 || loop.state == 5)
        t = juce::jlimit (0.0f, 1.0f, 1.0f - (float) loop.fadeCounter / (float) loop.fadeLength);

    // Reverse playback measures the window against previousEnd instead of windowEnd.
    const auto end = reverse ? loop.previousEnd : loop.windowEnd;
    // The fraction covers the window less its crossfade: window 0 to 48000 with a crossfade of
    // 1000 and position 23500 gives 0.5, so rowValue is 6.5 and the dot sits in row 6.
    const auto fraction = (float) (loop.position - loop.windowStart) / (float) (end - loop.crossfade - loop.windowStart);
    const auto rowValue = fraction * grid.rowsPerLoop;

    // An empty or inverted window, or a position outside it, draws nothing this paint.
    if (loop.gridColumn < 0 || loop.gridColumn >= grid.columns || std::isnan (rowValue) || rowValue < 0.0f
        || rowValue >= (float) grid.rows)
        return frame;

    const auto row = (int) rowValue;
    track.lastCell = { loop.gridColumn, row };
    frame.dot = Dot { track.lastCell, t };

    if (track.dotDrawn && ! loop.promoted)
    {
        auto f = rowValue - (float) row;

        // The trail fades as the head moves into its row: going forward at 6.5, f is 0.5 and the
        // trail is drawn at half of trailingScale times t.
        if (! reverse)
            f = 1.0f - f;

        frame.trailingDot = Dot { { old.x, trailingRow (old, track.lastCell, reverse) }, trailingScale() * (f * t) };
    }
    else if (loop.promoted)
    {
        frame.clearPromoted = true;
    }

    track.dotDrawn = true;
    return frame;
}

Frame recorderFrame (const LoopView& recorder, bool reverse, Track& track, const Grid& grid)
{
    Frame frame;

    // Only state 1 shows a recorder dot; any other state forgets the trail.
    if (recorder.state != 1)
    {
        track.dotDrawn = false;
        return frame;
    }

    const auto old = track.lastCell;
    // The dot fades in as samplesPlayed grows toward fadeLength.
    const auto o = juce::jlimit (0.0f, 1.0f, (float) recorder.samplesPlayed / (float) recorder.fadeLength);
    // Rows span the whole recording less its crossfade, with no window as loop slots have.
    const auto rowValue = (float) recorder.position / (float) (recorder.length - recorder.crossfade) * grid.rowsPerLoop;
    // An empty recording has no row. During the crossfade tail the row value passes the last row;
    // the grid clamps the dot onto it.
    if (! std::isfinite (rowValue))
        return frame;

    // Clamping to one row past either edge leaves the cell on -1 or 13, which drawnCell folds onto
    // the grid.
    const auto row = (int) juce::jlimit (-1.0f, (float) grid.rows, rowValue);

    track.lastCell = { recorder.gridColumn, row };
    frame.dot = Dot { track.lastCell, o };

    if (track.dotDrawn)
    {
        auto f = rowValue - (float) row;

        if (! reverse)
            f = 1.0f - f;

        // The fade-in opacity counts twice: at o = 0.5 and f = 0.4 the trail is trailingScale
        // times 0.1.
        frame.trailingDot = Dot { { old.x, trailingRow (old, track.lastCell, reverse) }, trailingScale() * o * (f * o) };
    }

    track.dotDrawn = true;
    return frame;
}
} // namespace LooperGridDots
