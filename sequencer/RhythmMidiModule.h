#pragma once

#include "sequencer/MidiModule.h"

#include <array>
#include <cstdint>
#include <optional>

// Module type 11: a rhythm of up to 32 steps, each on or off, that decides when notes sound. The
// pattern is normally a Euclidean one (pulses spread evenly over the length, then rotated); steps
// can be switched by hand, locked, and mutated at random every few cycles. GENERATE plays a note on
// every step that is on; MODIFY lets incoming notes through only on such steps (gate), or holds
// them back until the next one (quantise).
class RhythmMidiModule : public MidiModule
{
public:
    static constexpr int numSteps = 32;
    static constexpr int numSlots = 25;
    // The raw head (steps, current step, length, Euclid flag, pulses, rotation), then rhythm mode,
    // mutation on, number of changes, mutation period, 32 locks, play last received note.
    static constexpr int headSize = 792;
    static constexpr int dataSize = 838;

    enum RhythmMode : std::int32_t
    {
        gate = 1,
        quantiseKeepLatest = 2,
        quantiseKeepAll = 3
    };

    struct Step
    {
        bool on = false;
        double gateMultiplier = 1.0;
        double velocityMultiplier = 1.0;
    };

    RhythmMidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback);

    void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                       bool endOfSequence) override;
    double getGateMultiplier() override;
    double getVelocityMultiplier() override;
    bool isProgressionTypeSupported (int type) override;
    int getSequenceLength() override { return length; }
    juce::MemoryBlock serialiseModuleData() override;
    void loadModuleData (juce::MemoryBlock data) override;
    void loadSequencePosition (juce::MemoryBlock data) override;
    std::vector<int> getSupportedSequencerModes() override;
    std::vector<std::pair<int, juce::String>> getParameterNames (bool includeModeSettings) override;
    void setParameter (int index, float value, bool rangeFlag) override;
    double getLaneValue (int) override { return 0.0; }
    void advanceLane (int lane) override;
    void resetPositions() override;
    std::unique_ptr<MidiModule> clone() override;

    // Spreads k pulses over L steps, rotated by r; refused unless 1 <= k <= L <= 32. Stores L, k
    // and r, and rewrites steps 0..L-1 only while the pattern follows Euclid.
    void fillEuclidPattern (int newLength, int newPulses, int newRotation);
    // Switches over up to numberOfChanges distinct unlocked steps within the length, at random.
    void mutateSteps();
    // Whether the current step lies within the length and is on.
    bool isCurrentStepOn() const noexcept;

    std::array<Step, numSteps> steps {};
    std::int32_t currentStep = 0;
    std::int32_t length = 8;
    bool patternFollowsEuclid = true;
    std::int32_t pulses = 3;
    std::int32_t rotation = 0;
    std::int32_t rhythmMode = gate;
    bool mutationOn = false;
    std::int32_t numberOfChanges = 1;
    std::int32_t mutationPeriod = 1;
    std::int32_t cycleCounter = 0;
    std::array<bool, numSteps> locks {};
    bool playLastReceivedNote = false;
    // Quantised notes waiting for the next step that is on, and those sounded at a step start.
    // A record's gateFactor holds the note's held duration in samples once its note-off came.
    std::array<std::optional<NoteRecord>, numSlots> pendingNotes {};
    std::array<std::optional<NoteRecord>, numSlots> soundingSlots {};
    std::optional<juce::MidiMessage> lastReceivedNote;

private:
    void completeCycle();
    void bringCurrentStepIntoLength() noexcept;
    // From a quantise mode to gate mode, leaving no quantised note without its end.
    void leaveQuantising();

    // The engine's walks over the window [s, s + n); each returns the time of its last event.
    int walkEventQueue (const juce::MidiBuffer& midi, int n, std::int64_t T, int s);
    int walkTriggeringEvents (const juce::MidiBuffer& midi, int n, std::int64_t T, int s);
    // A generated note: the last received one when asked to play it, else the step's own.
    void startRhythmNote (int offset, std::int64_t T);
    // emitNoteOn, counting the note when it was started; false when it was not.
    bool emitCounted (const NoteRecord& record, int offset);
    void soundQuantisedNote (NoteRecord record, int offset, std::int64_t T, bool keepForRelease);
    void startQuantisedStep (int t, std::int64_t T, int s);
    void receiveModifiedNoteOn (const juce::MidiMessage& m, int t, std::int64_t T, bool atStepStartHere);
    void receiveModifiedNoteOff (const juce::MidiMessage& m, int t, std::int64_t T);
    void releaseNotesWhoseDurationEnds (int n, std::int64_t T, int s);
};
