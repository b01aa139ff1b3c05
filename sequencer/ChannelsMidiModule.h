#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/UnrecordedNotes.h"

#include <array>
#include <cstdint>
#include <optional>

// Module type 10: spreads incoming notes over up to five outputs, each a MIDI channel: to one at
// random, to each in turn, to all at once, or as a cascade in which every new note pushes the
// sounding ones one output further on.
class ChannelsMidiModule : public MidiModule
{
public:
    static constexpr int numOutputs = 5;
    static constexpr int numSlots = 25;
    // The mode, then the channels of outputs 1..5.
    static constexpr int dataSize = 24;

    enum Mode : int
    {
        randomOutput = 1,
        roundRobin = 2,
        allOutputs = 3,
        cascade = 4
    };

    using OutputSlots = std::array<std::array<std::optional<NoteRecord>, numSlots>, numOutputs>;

    ChannelsMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                       bool endOfSequence) override;
    bool isProgressionTypeSupported (int type) override;
    std::vector<int> getSupportedSequencerModes() override;
    double getLaneValue (int) override { return 0.0; }
    void advanceLane (int) override {}
    void resetPositions() override;
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock) override {}
    std::unique_ptr<MidiModule> clone() override;

    // How many outputs are on (channel not 0).
    int countOutputsOn() const noexcept;
    // The index 0..4 of the k-th output that is on (k from 1), or 0 (output 1) when there is none.
    int outputOn (int k) const noexcept;

    std::int32_t mode = roundRobin;
    std::array<std::int32_t, numOutputs> outputChannels { 1, 0, 0, 0, 0 };
    OutputSlots routedNotes {};  // modes 1 and 2
    OutputSlots layeredNotes {}; // mode 3
    std::array<std::optional<NoteRecord>, numOutputs> cascadeNotes {}; // mode 4, by output
    bool released = false; // mode 4: a note-off released the cascade since the last note-on
    std::int32_t roundRobinCounter = 0;
    // Notes that found their output's slots all taken and went on as they came, unrouted.
    UnrecordedNotes unroutedNotes;
    juce::Random random; // seeded at random; the random mode's own draws

private:
    void routeNote (int output, const juce::MidiMessage& message, std::int64_t time, int offset, OutputSlots* slots);
    bool hasFreeSlot (const OutputSlots& slots, int output) const noexcept;
    // A note no slot can keep goes on as it came, unrouted, so that its note-off, passed as it
    // comes, ends it.
    void passUnrouted (const juce::MidiMessage& message, int offset);
    // Ends the routed and layered notes this note-off ends; false when there is none.
    bool endRoutedNotes (const juce::MidiMessage& message, int offset);
    // Ends what the note-off ends in any mode, also notes left from another mode.
    void receiveNoteOff (const juce::MidiMessage& message, int offset);
};
