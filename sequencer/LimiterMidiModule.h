#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/UnrecordedNotes.h"

#include <array>
#include <cstdint>

// Module type 12: keeps incoming notes within a note range. A note-on outside it is folded in by
// octaves, dropped, clamped to the nearer bound or passed unchanged; its note-off and polyphonic
// aftertouch follow the note it became.
class LimiterMidiModule : public MidiModule
{
public:
    // int32 mode, bottom, top.
    static constexpr int dataSize = 12;
    static constexpr int numSlots = 25;

    enum Mode : std::int32_t
    {
        foldByOctaves = 1,
        drop = 2,
        clamp = 3,
        passUnchanged = 4
    };

    // A note-on placed outside the range, held until its note-off.
    struct RemappedNote
    {
        bool taken = false;
        NoteRecord record;
    };

    LimiterMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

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
    void advanceLane (int) override {}
    void resetPositions() override {}
    std::unique_ptr<MidiModule> clone() override;

    // Where a note number outside [bottom, top] goes under the current mode (N itself in drop and
    // pass modes). May lie outside 0..127 when the bounds do.
    std::int64_t placeNote (int note) const noexcept;

    std::int32_t mode = foldByOctaves;
    std::int32_t rangeBottom = 24;
    std::int32_t rangeTop = 60;
    std::array<RemappedNote, numSlots> remappedNotes {};
    // Notes that went on unchanged and unrecorded: inside the range, or outside it with every slot
    // taken. Their own channel's note-offs go to them first, so a held note of another channel
    // never takes one.
    UnrecordedNotes unchangedNotes;

private:
    // The taken slot holding this incoming note number that started earliest, or -1.
    int findEarliestSlot (int note) const noexcept;
};
