#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/UnrecordedNotes.h"

#include <array>
#include <cstdint>
#include <vector>

// Module type 13: delays incoming notes, by swing (notes on every second grid slot come late by a
// share of the grid), humanize (a random number of milliseconds) or step delays (each step of a
// sequence of up to 16 has its own delay). A delayed note's note-off waits the same amount.
class TimingMidiModule : public MidiModule
{
public:
    // int32 timing type, int32 swing grid, float64 swing amount, int32 humanize, int32 length,
    // 16 int32 step delays.
    static constexpr int dataSize = 88;
    static constexpr int numStepDelays = 16;
    static constexpr int numSlots = 25;
    static constexpr int maxHumanize = 500;

    enum TimingType : std::int32_t
    {
        swing = 1,
        humanize = 2,
        stepDelays = 3
    };

    // A note-on held back, and after it has sounded, its note-off when that is still to come.
    struct DelayedNote
    {
        bool taken = false;
        NoteRecord record;
        std::int64_t startTime = 0; // timeline time of the incoming note-on
        std::int32_t delay = 0;     // samples
        bool noteOffReceived = false;
        std::int32_t noteOffOffset = 0; // samples after the start time
        bool noteOffOffsetSet = false;
        bool sounding = false;
        // Changes whenever the slot is taken, so that an entry scheduled for an earlier note held
        // in it never acts on a later one.
        std::uint32_t generation = 0;
    };

    // A delayed note-on or note-off due within the current block.
    struct ScheduleEntry
    {
        enum Kind : std::int32_t
        {
            noteOnDue = 2,
            noteOffDue = 3
        };

        std::int32_t offset = 0;
        std::int32_t kind = noteOnDue;
        std::int32_t slot = 0;
        std::uint32_t generation = 0;
    };

    TimingMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                       bool endOfSequence) override;
    bool isProgressionTypeSupported (int type) override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock) override {}
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    double getLaneValue (int) override { return 0.0; }
    void advanceLane (int lane) override;
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // The swing grid in samples at the context's tempo and sample rate.
    double getSwingGridLength() const noexcept;
    // The delay for a note-on arriving now, in samples; steps the sequence under note triggers.
    std::int32_t computeDelay();

    std::int32_t timingType = swing;
    std::int32_t swingGrid = 2; // 1 eighths, 2 sixteenths, 3 thirty-seconds
    std::int32_t swingParity = 0;
    double swingPhase = 0.0;
    double swingAmount = 0.0;
    std::int32_t humanizeMilliseconds = 25;
    std::array<std::int32_t, numStepDelays> stepDelayMilliseconds {};
    std::int32_t length = 8;
    std::int32_t currentStep = 0;
    std::array<DelayedNote, numSlots> delayedNotes {};
    // Delayed events due in the block being processed, in time order; the incoming events and the
    // step markers come from eventQueue.
    std::vector<ScheduleEntry> schedule;
    // Notes out whose note-offs pass straight: sounded at once, sounded late before their
    // note-off came, or passed by a stop. Their own note-offs go to them before any waiting slot.
    UnrecordedNotes passedNotes;
    juce::Random random;

private:
    void buildSchedule (std::int64_t timelinePosition, int startSample, int end);
    // Inserts in time order after every entry at the same offset; false when there is no room.
    bool insertIntoSchedule (const ScheduleEntry& entry);
    // Moves the clock and the swing phase on by the samples since the last event.
    void advanceTime (int numSamples);
    // Sends a note-on at offset, first cutting this note's delayed copies that still sound, and
    // returns the offset it went out at. The window [windowStart, end) is the block's.
    int soundNoteOn (int channel, int note, int velocity, int offset, int windowStart, int end, std::int64_t timelinePosition);
    void receiveNoteOn (const juce::MidiMessage& message, int offset, std::int64_t timelinePosition, int windowStart, int end);
    void receiveNoteOff (const juce::MidiMessage& message, int offset, std::int64_t timelinePosition, int end);
};
