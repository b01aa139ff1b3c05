/*
 * Builds the step sequencer's 448-byte data block for a list of pitches. It writes sixteen
 * fixed-size step records, the sequence length, two rows of seven per-lane integers and a final
 * integer, all through a LittleEndianWriter into a memory stream. An empty block is returned
 * instead when the list cannot fill the sequence.
 */
#include "StepSequenceData.h"

#include "sequencer/LittleEndianWriter.h"

namespace velmarin::companion
{

namespace
{
constexpr int numSteps = 16;
constexpr int numLanes = 7;
} // namespace

juce::MemoryBlock makeStepSequenceData (const std::vector<int>& pitches)
{
    // The empty block is the only failure value: zero pitches, or more than 16, produce no data at
    // all.
    if (pitches.empty() || pitches.size() > (size_t) numSteps)
        return {};

    juce::MemoryOutputStream stream;
    LittleEndianWriter writer (stream);

    // Each step record is 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes, so 16 steps take 384 bytes. The
    // length, the 14 lane words and the last word add 64, which gives 448.
    for (int step = 0; step < numSteps; ++step)
    {
        // Steps past the end of the list still get a record, with pitch 0. For example, pitches
        // {0, 7, 12} fill steps 0 to 2, and steps 3 to 15 hold 0.
        writer.writeInt32 (step < (int) pitches.size() ? pitches[(size_t) step] : 0);
        writer.writeUInt8 (1);      // on
        writer.writeUInt8 (0);      // pitch not locked
        writer.writeUInt16 (0);     // reserved
        writer.writeFloat64 (1.0);  // gate multiplier
        writer.writeFloat64 (1.0);  // velocity multiplier
    }

    // The sequence length is the list size, which the check above keeps between 1 and 16.
    writer.writeInt32 ((std::int32_t) pitches.size());

    for (int lane = 0; lane < numLanes; ++lane)
        writer.writeInt32 (0); // start offsets

    for (int lane = 0; lane < numLanes; ++lane)
        writer.writeInt32 (0); // current positions

    writer.writeInt32 (0); // reserved
    return stream.getMemoryBlock();
}

} // namespace velmarin::companion
