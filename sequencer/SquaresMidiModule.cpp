/*
 * Generates from a set of square waves: each square counts advances and flips its high flag when
 * its counter reaches its period, and the lane value is the sum of the pitches of the high squares
 * among the first count. Gate and velocity multipliers are means over those same high squares.
 * Settings and playing position share one fixed-size block: loadModuleData takes count, pitches,
 * periods and multipliers, while loadSequencePosition takes only the high flags and counters.
 * Square pitches and periods sit at interleaved parameter indices after the generator's own.
 */
#include "sequencer/SquaresMidiModule.h"

#include "sequencer/LittleEndianReader.h"
#include "sequencer/LittleEndianWriter.h"
#include "sequencer/ModulePitchScaling.h"

#include <cmath>

namespace
{
constexpr int countReservedBytes = 4;
constexpr int squareReservedBytes = 3;
// Per square: high flag, 3 reserved bytes, pitch, period and counter as int32, then two float64
// multipliers, 32 bytes; the head is the int32 count plus 4 reserved bytes.
constexpr int squareSize = 32;
constexpr int headSize = 8;

constexpr std::int32_t defaultPitches[] = { 2, 4, 7, 9, 12, -3, -5, -7 };
constexpr std::int32_t defaultPeriods[] = { 1, 2, 4, 8, 16, 24, 32, 64 };

// Parameter indices: pitches at the odd indices 3..17, periods at the even ones 4..18.
constexpr int firstSquareParameter = 3;
// With eight squares this gives 3 + 16 - 1 = 18.
constexpr int lastSquareParameter = firstSquareParameter + 2 * SquaresMidiModule::numSquares - 1;

// A period below 1 can only come from a received block; it toggles at every advance.
juce::int64 effectivePeriod (std::int32_t period) noexcept { return juce::jmax (1, period); }
} // namespace

SquaresMidiModule::SquaresMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback)
    : MidiModule (sharedContext, std::move (onChangeCallback), progressionClocked)
{
    for (size_t i = 0; i < squares.size(); ++i)
    {
        squares[i].pitch = defaultPitches[i];
        squares[i].period = defaultPeriods[i];
    }
    writeModuleState();
}

template <typename Multiplier>
double SquaresMidiModule::meanOfHighSquares (Multiplier multiplier) const noexcept
{
    auto sum = 0.0;
    auto highCount = 0;
    // Only the first count squares, clamped to 1..numSquares, take part, so a count of 0 still
    // uses the first square.
    for (int i = 0; i < juce::jlimit (1, numSquares, count); ++i)
    {
        if (squares[(size_t) i].high)
        {
            sum += multiplier (squares[(size_t) i]);
            ++highCount;
        }
    }
    // Two high squares with 0.5 and 1.5 give 1.0; with none high the result is a neutral 1.0.
    return highCount > 0 ? sum / highCount : 1.0;
}

double SquaresMidiModule::getGateMultiplier()
{
    return meanOfHighSquares ([] (const Square& square) { return square.gateMultiplier; });
}

double SquaresMidiModule::getVelocityMultiplier()
{
    return meanOfHighSquares ([] (const Square& square) { return square.velocityMultiplier; });
}

bool SquaresMidiModule::isProgressionTypeSupported (int type)
{
    return type == progressionPerLoopCycle || type == progressionClocked || type == progressionNoteTriggered;
}

std::vector<int> SquaresMidiModule::getSupportedSequencerModes()
{
    return { GENERATE, MODIFY };
}

double SquaresMidiModule::getLaneValue (int)
{
    // Summed in 64 bits: eight received pitches may together leave the int32 range.
    juce::int64 sum = 0;
    for (int i = 0; i < juce::jlimit (1, numSquares, count); ++i)
        if (squares[(size_t) i].high)
            sum += squares[(size_t) i].pitch;
    // No square high gives 0.
    return (double) sum;
}

void SquaresMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numSquares)
        return;

    auto& square = squares[(size_t) lane];
    // Widened: a counter received in a block may stand at the end of the int32 range.
    const auto counted = (juce::int64) square.counter + 1;
    const auto period = effectivePeriod (square.period);
    // Period 4: a counter of 3 counts to 4, flips the square and restarts at 0; a received counter
    // of 9 counts to 10, flips once and keeps 2.
    if (counted >= period)
    {
        square.high = ! square.high;
        square.counter = (std::int32_t) (counted % period);
    }
    else
    {
        square.counter = (std::int32_t) counted;
    }
}

void SquaresMidiModule::resetPositions()
{
    for (auto& square : squares)
    {
        square.high = false;
        square.counter = 0;
    }
}

void SquaresMidiModule::setPeriod (int i, std::int32_t period) noexcept
{
    auto& square = squares[(size_t) i];
    square.period = period;
    // Shortening a period to or below the current count flips the square at once and restarts it:
    // counter 5 with a new period of 4 flips and becomes 0.
    if (square.counter >= effectivePeriod (period))
    {
        square.high = ! square.high;
        square.counter = 0;
    }
}

juce::MemoryBlock SquaresMidiModule::serialiseModuleData()
{
    juce::MemoryOutputStream stream (dataSize);
    LittleEndianWriter writer (stream);

    writer.writeInt32 (count);
    for (int i = 0; i < countReservedBytes; ++i)
        writer.writeUInt8 (0);

    for (const auto& square : squares)
    {
        writer.writeBool (square.high);
        for (int i = 0; i < squareReservedBytes; ++i)
            writer.writeUInt8 (0);
        writer.writeInt32 (square.pitch);
        writer.writeInt32 (square.period);
        writer.writeInt32 (square.counter);
        writer.writeFloat64 (square.gateMultiplier);
        writer.writeFloat64 (square.velocityMultiplier);
    }

    return stream.getMemoryBlock();
}

void SquaresMidiModule::loadModuleData (juce::MemoryBlock data)
{
    // A block of any other size is ignored, leaving all settings as they were.
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    const auto loadedCount = reader.readInt32();
    reader.skip (countReservedBytes);

    // The high flags and counters are the playing position, taken by loadSequencePosition.
    for (int i = 0; i < numSquares; ++i)
    {
        reader.skip (1 + squareReservedBytes);
        squares[(size_t) i].pitch = reader.readInt32();
        // Through setPeriod, so the current counter is checked against the loaded period.
        setPeriod (i, reader.readInt32());
        // The stored counter is left for loadSequencePosition.
        reader.skip (sizeof (std::int32_t));
        squares[(size_t) i].gateMultiplier = reader.readFloat64();
        squares[(size_t) i].velocityMultiplier = reader.readFloat64();
    }

    // Clamped after the squares are read, so a stored count outside 1..numSquares still loads.
    count = juce::jlimit (1, numSquares, loadedCount);
}

void SquaresMidiModule::loadSequencePosition (juce::MemoryBlock data)
{
    if (data.getSize() != dataSize)
        return;

    LittleEndianReader reader (data);
    reader.skip (headSize);
    for (auto& square : squares)
    {
        square.high = reader.readBool();
        // Skips the reserved bytes, pitch and period; after the counter, the remaining squareSize
        // - 16 bytes are the two multipliers.
        reader.skip (squareReservedBytes + 2 * sizeof (std::int32_t));
        square.counter = reader.readInt32();
        reader.skip (squareSize - 16);
    }
}

std::vector<std::pair<int, juce::String>> SquaresMidiModule::getParameterNames (bool includeModeSettings)
{
    std::vector<std::pair<int, juce::String>> names;
    appendGeneratorParameterNames (names, includeModeSettings);

    for (int square = 0; square < numSquares; ++square)
    {
        // Shown to the user counting from 1.
        const auto step = "Step " + juce::String (square + 1);
        names.emplace_back (firstSquareParameter + 2 * square, step + " pitch");
        names.emplace_back (firstSquareParameter + 2 * square + 1, step + " steps");
    }
    return names;
}

void SquaresMidiModule::setParameter (int index, float value, bool)
{
    // Non-finite values are dropped before the lock is taken.
    if (! std::isfinite (value))
        return;

    const juce::ScopedLock sl (lock);
    // Generator-wide parameters are tried first; only indices they do not claim reach the squares.
    if (setGeneratorParameter (index, value))
        return;
    if (index >= firstSquareParameter && index <= lastSquareParameter)
    {
        // Index 3 is square 0's pitch; index 6 gives (6 - 3) / 2 = 1 with remainder 1, the period
        // of square 1.
        const auto square = (index - firstSquareParameter) / 2;
        // Pitches always span -12..12, whatever the range flag.
        if ((index - firstSquareParameter) % 2 == 0)
            squares[(size_t) square].pitch = scaledPitchParameter (value, true);
        else
            setPeriod (square, (std::int32_t) (63.0f * juce::jlimit (0.0f, 1.0f, value) + 0.5f) + 1);
    }
}

std::unique_ptr<MidiModule> SquaresMidiModule::clone()
{
    // A fresh module with the default squares, sharing the context and with no change callback.
    return std::make_unique<SquaresMidiModule> (context, nullptr);
}
