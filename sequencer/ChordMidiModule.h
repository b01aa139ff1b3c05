#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>

// Module type 9: answers every incoming note-on with up to five harmony notes, each a number of
// scale degrees away and snapped to the scale, and releases them with the incoming note-off.
class ChordMidiModule : public MidiModule
{
public:
    static constexpr int numHarmonies = 5;
    static constexpr int numHeldChords = 25;
    // Per harmony an int32 degree and one byte on.
    static constexpr int dataSize = 25;

    struct Harmony
    {
        std::int32_t degree = 0; // scale degrees from the incoming note
        bool on = false;
    };

    // The harmony notes sent for one incoming note. Fixed room (each harmony adds at most one
    // note), so that holding a chord never allocates.
    struct HeldChord
    {
        bool taken = false;
        int key = 0; // the incoming note number
        std::array<int, numHarmonies> notes {};
        int numNotes = 0;
        int channel = 0; // the incoming note's, which its harmonies sound on
    };

    ChordMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                       bool endOfSequence) override;
    bool isProgressionTypeSupported (int type) override;
    std::vector<int> getSupportedSequencerModes() override;
    double getLaneValue (int) override { return 0.0; }
    void advanceLane (int) override {}
    void resetPositions() override {}
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock) override {}
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    std::unique_ptr<MidiModule> clone() override;

    // The incoming note moved by a number of scale degrees and snapped to the context's scale
    // (pitch classes taken as absolute: no root, no octave).
    int getHarmonyPitch (int degree, int note) const;

    std::array<Harmony, numHarmonies> harmonies { { { 2, true }, { 4, true }, { 0, false }, { 0, false }, { 0, false } } };
    std::array<HeldChord, numHeldChords> heldChords {};

private:
    // The first chord held for this key on this channel, else on any channel; nullptr when none is.
    HeldChord* findHeld (int key, int channel) noexcept;
};
