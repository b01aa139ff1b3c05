/*
 * Checks that the rhythm, limiter and timing engines neither allocate nor free heap memory while
 * processing MIDI, in each of their modes. Each test builds a fresh module on the fixture's
 * context (48 kHz, 120 BPM), picks a mode, and hands it to expectNoAllocation. That function
 * builds every input buffer up front, runs 20 uncounted warm-up blocks, then counts heap calls
 * over 400 more blocks and expects none.
 */
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/TimingMidiModule.h"

#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/support/RealtimeCounters.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmarin::test;

constexpr int blockSize = 512;
constexpr int numBlocks = 400;

// A busy block: notes across a wide range starting and ending, aftertouch and a controller.
juce::MidiBuffer busyBlock (int index)
{
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (int i = 0; i < 4; ++i)
    {
        // Spreads notes across the range; for example, index 3 and i = 2 give (21 + 62) % 128 =
        // 83.
        const auto note = (index * 7 + i * 31) % 128;
        addEvent (midi, noteOn (i * 100 + 3, 1 + i, note, 100), i * 100 + 3);
        addEvent (midi, aftertouch (i * 100 + 40, 1 + i, note, 50), i * 100 + 40);
        // The note-off is for the note one below, wrapping 0 to 127, so releases also arrive for
        // notes not started here.
        addEvent (midi, noteOff (i * 100 + 90, 1 + i, (note + 127) % 128), i * 100 + 90);
    }
    addEvent (midi, controller (450, 1, 7, 64), 450);
    return midi;
}

// Runs the engine over prepared blocks (warming it up first, as its first block may take the
// thread's generator); the engine itself must not allocate or free.
void expectNoAllocation (MidiModule& module)
{
    // All buffers are built before counting starts, so the test's own allocations never reach the
    // counters.
    std::vector<juce::MidiBuffer> blocks;
    for (int i = 0; i < numBlocks + 20; ++i)
        blocks.push_back (busyBlock (i));

    // Positions advance by one block each time and continue into the counted run, so the engine
    // sees an unbroken timeline.
    for (int i = 0; i < 20; ++i)
        module.processBlock (blocks[(size_t) i], blockSize, (std::int64_t) i * blockSize, 0, false);

    startCounting();
    for (int i = 20; i < numBlocks + 20; ++i)
        module.processBlock (blocks[(size_t) i], blockSize, (std::int64_t) i * blockSize, 0, false);
    const auto counts = stopCounting();

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.deallocations, 0);
}

class NoteModuleRealtime : public testing::Test
{
protected:
    NoteModuleRealtime()
    {
        context.outputChannelRef = &outputChannel;
        context.setSampleRate (48000.0);
        context.setTempo (120.0);
    }

    template <typename Module>
    void makeClocked (Module& module)
    {
        auto progression = module.getProgression();
        progression.type = progressionClocked;
        // 1500 × 64 = 96000 samples, which is two seconds at 48 kHz, or four beats at 120 BPM.
        progression.division = 0; // 1/64 bar: 1500 samples
        module.setProgression (progression, true);
        module.setRunStateRunning();
    }

    std::atomic<float> outputChannel { 1.0f };
    SequencerContext context;
};

TEST_F (NoteModuleRealtime, RhythmEnginesNeitherAllocateNorFree)
{
    for (const int mode : { 0, 1, 2, 3 }) // GENERATE, then the three rhythm modes
    {
        SCOPED_TRACE (mode);
        RhythmMidiModule module { &context, nullptr };
        // Mode 0 keeps the default sequencer mode; the others switch to MODIFY before choosing the
        // rhythm mode.
        if (mode != 0)
        {
            module.setSequencerMode (MODIFY, true);
            module.rhythmMode = mode;
        }
        // Switching mutation on means changes to the pattern can also happen during the counted
        // blocks.
        module.mutationOn = true;
        module.numberOfChanges = 3;
        makeClocked (module);
        expectNoAllocation (module);
    }
}

TEST_F (NoteModuleRealtime, LimiterEngineNeitherAllocatesNorFrees)
{
    for (const auto mode : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (mode);
        LimiterMidiModule module { &context, nullptr };
        module.mode = mode;
        expectNoAllocation (module);
    }
}

TEST_F (NoteModuleRealtime, TimingEnginesNeitherAllocateNorFree)
{
    for (const auto type : { TimingMidiModule::swing, TimingMidiModule::humanize, TimingMidiModule::stepDelays })
    {
        SCOPED_TRACE (type);
        TimingMidiModule module { &context, nullptr };
        module.timingType = type;
        module.swingAmount = 0.7;
        module.humanizeMilliseconds = 20;
        module.stepDelayMilliseconds = { 0, 3, 9, 0, 12, 5, 0, 7 };
        // Only step delays are put on a clocked progression; swing and humanize just need the
        // running state.
        if (type == TimingMidiModule::stepDelays)
            makeClocked (module);
        else
            module.setRunStateRunning();
        expectNoAllocation (module);
    }
}
} // namespace
