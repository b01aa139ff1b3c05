#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct Looper;

// The looper grid's moving dots as a pure function of a loop record: each playing loop is a gold
// dot in its own column moving down as the loop plays, with a fading dot trailing behind it.
namespace LooperGridDots
{
// The processor's loop slots, each with a column of its own (checked against the processor in
// the .cpp, which knows both).
inline constexpr int numSlots = 5;

// The loop record fields the grid reads.
struct LoopView
{
    int state = 0;
    double position = 0.0;
    int length = 0;
    int windowStart = 0;
    int windowEnd = 0;
    int previousEnd = 0;
    int crossfade = 0;
    int fadeCounter = 0;
    int fadeLength = 0;
    std::uint64_t samplesPlayed = 0;
    int gridColumn = -1;
    bool skipThisPass = false;
    bool promoted = false;
};

// What a loop's entry remembers from one paint to the next.
struct Track
{
    bool dotDrawn = false;
    juce::Point<int> lastCell; // column, row
};

struct Dot
{
    juce::Point<int> cell; // column, row; the grid clamps rows of -1 or 13 onto its edges
    float opacity = 0.0f;
};

struct Frame
{
    std::optional<Dot> dot;
    std::optional<Dot> trailingDot;
    bool clearPromoted = false; // a new loop has just taken the slot: no trailing dot this once
};

struct Grid
{
    int columns = 11;
    int rows = 13;
    float rowsPerLoop = 13.0f; // row value at the end of the loop
};

// The dots one refresh shows, in drawing order: a dot and a trailing dot for each of the five
// slots and the recorder at most.
class Picture
{
public:
    void add (const Dot& dot) noexcept;

    const Dot* begin() const noexcept { return dots.data(); }
    const Dot* end() const noexcept { return dots.data() + count; }

private:
    static constexpr size_t capacity = 2 * (numSlots + 1);

    std::array<Dot, capacity> dots {};
    size_t count = 0;
};

// The cells that two pictures draw differently (a dot came, went or changed its opacity there),
// each once.
std::vector<juce::Point<int>> changedCells (const Picture& before, const Picture& after, const Grid&);

// The published record of `looper`, as the editor may read it.
LoopView viewOf (const Looper&);

// A loop slot's dots for this paint; updates `track`.
Frame slotFrame (const LoopView&, bool reverse, Track&, const Grid&);

// The recorder's dot while a new loop fades in; updates `track`.
Frame recorderFrame (const LoopView&, bool reverse, Track&, const Grid&);

// The row the trailing dot takes, from the previous and the new cell.
int trailingRow (juce::Point<int> previous, juce::Point<int> next, bool reverse) noexcept;

// An opacity as an alpha byte: 0 at or below 0, 255 at or above 1, else rounded to nearest, ties to even.
std::uint8_t alphaByte (float opacity) noexcept;
} // namespace LooperGridDots
