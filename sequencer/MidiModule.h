#pragma once

#include "sequencer/MidiWindow.h"
#include "sequencer/ModulatorProgression.h"
#include "sequencer/NoteMessages.h"
#include "sequencer/NoteRecords.h"
#include "sequencer/SequencerContext.h"
#include "sequencer/UnrecordedNotes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

enum SequencerMode : int
{
    GENERATE = 1, // the module creates notes from its lanes
    MODIFY = 2,   // the module changes incoming notes
    ADDING = 3    // the module adds branch sequences to incoming notes
};

// How the MIDI engine shapes generated notes. Replaced as a whole by setGateSettings.
struct GateSettings
{
    bool generateModeKeepOriginalNotes = true;
    bool generateModeResetOnMidi = false;
    // 1 relative to the step, 2 seconds, 3 synced division, 4 until release, 5 until the next trigger
    int generateModeGateLengthType = 1;
    double generateModeGateLengthRelativeLength = 1.0;
    double generateModeGateLengthSecondsLength = 1.0;
    int generateModeGateLengthSyncedLength = 9;
    double generateModeVelocity = 0.8;
};

// How ADDING mode spawns branches.
struct AddingSettings
{
    bool addingModeKeepOriginalNote = true;
    bool addingModeTranposed = true;
    bool addingModePolyphonic = true; // kept with the settings; the engine does not read it
    bool addingModeGated = false;
    double addingModeProbability = 1.0;
};

// A value that replaces the module's own when set.
struct FixedValue
{
    bool set = false;
    int value = 0;
};

// The abstract base of the module types: seven lanes of pitch values, the progression that advances
// them, a step clock in samples, the engine settings, the saved state as XML, and change notices
// to the owner.
//
// Change notices: notifyChange sends at once on the calling thread; notifyChangeLater may be called
// on any thread and sends once, on the message thread, 250 ms after the last call of a burst. The
// timer is only ever started and stopped on the message thread.
class MidiModule : private juce::Timer, private juce::AsyncUpdater
{
public:
    using ChangeCallback = std::function<void (const juce::String& moduleXmlText, const juce::String& reason)>;

    struct BranchEntry
    {
        bool inUse = false;
        int note = 0;
        int channel = 0;
        int velocity = 0;
        std::unique_ptr<MidiModule> clone;
    };

    struct TimedEvent
    {
        int time = 0;
        bool isStepMarker = false;
        juce::MidiMessage message;
    };

    MidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback, int initialProgressionType);
    ~MidiModule() override;

    // Virtual operations, in slot order after the destructor and the timer callback.
    virtual void setSequencerMode (int mode, bool dontNotify);
    virtual void setTransposeType (int type, bool dontNotify);
    // The MIDI engine: works on the events of midi in [startSample, startSample + numSamples) and
    // leaves its result there. timelinePosition is the absolute sample time of offset 0 of midi.
    // Holds the module lock for the whole call. Allocates nothing once the module is built, unless
    // a block brings more events than the reserved room or an ADDING note spawns a branch (a clone
    // of the module); a note beyond the room for sounding notes is not started.
    virtual void processBlock (juce::MidiBuffer& midi, int numSamples, std::int64_t timelinePosition, int startSample,
                               bool endOfSequence);
    // Which lanes the note matched (a fixed array: the audio thread calls it).
    virtual std::array<bool, numLanes> onIncomingNoteOn (const juce::MidiMessage& message);
    virtual double getGateMultiplier() { return 1.0; }
    virtual double getVelocityMultiplier() { return 1.0; }
    virtual bool isProgressionTypeSupported (int type) = 0;
    virtual int getSequenceLength() { return 0; }
    virtual void setStepEnabled (int /*step*/, bool /*on*/) {}
    virtual bool isCurrentStepEnabled() { return true; }
    virtual juce::MemoryBlock serialiseModuleData() = 0;
    virtual void loadModuleData (juce::MemoryBlock data) = 0;
    virtual void loadSequencePosition (juce::MemoryBlock data) = 0;
    virtual std::vector<int> getSupportedSequencerModes() = 0;
    virtual std::vector<std::pair<int, juce::String>> getParameterNames (bool /*includeModeSettings*/) { return {}; }
    virtual void setParameter (int /*index*/, float /*value*/, bool /*rangeFlag*/) {}
    virtual bool reservedQuery() { return false; }
    virtual int getFirstStepPitch() { return 0; }
    virtual double getLaneValue (int lane) = 0;
    virtual void advanceLane (int lane) = 0;
    virtual void resetPositions() = 0;
    virtual std::unique_ptr<MidiModule> clone() = 0;
    virtual double getStepLengthSamples();

    // Step clock (audio thread, under the link lock).
    bool advanceClock (int numSamples, bool force);
    const std::vector<int>& computeStepBoundaries (int numSamples);

    int getOutputPitch (int lane);
    int getFixedNotePitch (int note);

    void setProgression (const ModulatorProgression& newProgression, bool dontNotify);
    void setGateSettings (const GateSettings& settings);
    // x from 0..1; a value beyond is taken as the nearer end.
    void setGateLength (float x);
    void setSequenceSpeed (float x);
    void setRunStateRunning();
    void setRunStateStopped();
    void setRunStateStopAndReset();
    // The same for a caller that holds this module's lock (0 running, 2 stopped, 3 stop and
    // reset); branch clones, reached only under that lock, follow a stop.
    void setRunStateLocked (std::int32_t newRunState);
    void resetClock (bool alreadyLocked);

    // Every held input note becomes a pending note-off.
    void releaseHeldInputNotes();

    // Engine helpers, for the engine and the module types' own engines. The caller holds the lock.
    // Helpers without a buffer argument write to outputEvents. Offsets below 0 become 0.
    //
    // eventQueue = the events of midi in [startSample, startSample + numSamples), plus a step marker
    // at every step boundary of a running clocked module, in time order.
    void prepareEventQueue (const juce::MidiBuffer& midi, int numSamples, int startSample);
    // Ends the generated notes whose gate runs out within [segmentStart, segmentStart + segmentLength).
    void endExpiredNotes (int segmentLength, std::int64_t timelinePosition, int segmentStart);
    void startStepNote (juce::MidiBuffer& buffer, int offset, std::int64_t timelinePosition);
    void startModifiedNote (juce::MidiBuffer& buffer, const NoteKey& source, int offset, std::int64_t timelinePosition);
    void emitNoteOn (juce::MidiBuffer& buffer, const NoteRecord& record, int offset);
    // Removes soundingNotes[index] (order kept), sends its note-off and returns it.
    NoteRecord endSoundingNote (juce::MidiBuffer& buffer, int offset, int index);
    // Ends the first sounding note ahead of a trigger at t: 16 samples before, within the window
    // [windowStart, windowEnd), but never before the note began. Returns where the triggered note
    // starts: t, or the sample after when the note-off falls on t too (within the window, or the
    // merge would lose it).
    int endNoteBeforeTrigger (int t, int windowStart, int windowEnd, std::int64_t timelinePosition);
    void sendNoteOff (juce::MidiBuffer& buffer, int offset, int channel, int note);
    void endAllSoundingNotes (juce::MidiBuffer& buffer, int numSamples, std::int64_t timelinePosition, int startSample);
    // Runs every branch clone in use over [from, to) of buffer and frees the finished ones.
    void runBranches (juce::MidiBuffer& buffer, int from, int to, std::int64_t timelinePosition);
    // Perhaps spawns a branch for an incoming note; returns whether the note itself passes.
    bool admitBranchNote (const juce::MidiMessage& message);
    // Replaces the events of midi in [startSample, startSample + numSamples) by those of
    // outputEvents there (keepIncoming: adds them and keeps the incoming ones), without giving up
    // midi's storage.
    void mergeOutputEvents (juce::MidiBuffer& midi, int numSamples, int startSample, bool keepIncoming);
    // The window [startSample, startSample + length) of a block that stops the module: its events
    // pass as they are, after what outputEvents holds already (the stop's own note-offs, so that a
    // note of the same key on the window's first sample is not cut by them), but each note-off
    // goes to endNoteOff (message, offset) first, which returns whether it dealt with it. A
    // note-on that passes is counted in passedNotes, a note-off that passes takes one. Then
    // merges outputEvents into midi; what it holds outside the window (the stop's note-offs, when
    // the window is empty) goes to midi as it is.
    template <typename EndNoteOff>
    void passStoppingWindow (juce::MidiBuffer& midi, int startSample, int length, UnrecordedNotes& passedNotes, EndNoteOff endNoteOff);

    // The owner's callback takes the owner's locks, which come before this module's lock: call it,
    // and the setters that notify, without holding the module lock.
    void notifyChange (const juce::String& reason);
    void notifyChangeLater (const juce::String& reason);

    // Module state (saved settings as XML).
    void writeModuleState();
    bool loadModuleState (const juce::XmlElement* element);
    void loadFromXmlText (const juce::String& text);
    // moduleXml as text in JUCE's default format (header, 60-column lines, "\r\n").
    juce::String getStateText() const;

    // A module taken out of its chain sends no further notices; called before it is handed to the
    // message thread for deletion.
    void retire() noexcept { retired.store (true, std::memory_order_release); }

    const ModulatorProgression& getProgression() const noexcept { return progression; }
    int getSequencerMode() const noexcept { return sequencerMode; }
    int getTransposeType() const noexcept { return modifyModeTransposeType; }
    const GateSettings& getGateSettings() const noexcept { return gateSettings; }
    const AddingSettings& getAddingSettings() const noexcept { return addingSettings; }
    int getRunState() const noexcept { return runState; }
    const juce::XmlElement& getModuleXml() const noexcept { return moduleXml; }

    std::int32_t moduleId;
    std::int32_t activeNoteCount = 0;
    std::vector<int> stepBoundaries;
    SequencerContext* context;
    ModulatorProgression progression;
    // 0 running, 1 idle, 2 stop requested, 3 stop and reset requested
    std::int32_t runState = 1;
    std::int32_t sequencerMode = GENERATE;
    GateSettings gateSettings;
    std::int32_t modifyModeTransposeType = 1; // 0 semitones, 1 scale degrees
    AddingSettings addingSettings;
    bool firstTriggerPending = true;
    double clockPosition = 0.0;
    bool atStepStart = true;
    juce::MidiBuffer outputEvents;
    juce::MidiBuffer mergedEvents; // scratch for mergeOutputEvents
    std::vector<NoteRecord> soundingNotes;
    std::vector<NoteRecord> pendingNoteOffs;
    std::vector<juce::MidiMessage> heldInputNotes;
    FixedValue fixedNote;
    FixedValue fixedChannel;
    FixedValue fixedVelocity { false, 100 };
    std::int32_t maxRepeats = -1;
    std::int64_t stepCount = 0;
    std::vector<BranchEntry> branches;
    std::int32_t lastBranchIndex = 0;
    std::vector<TimedEvent> eventQueue;
    juce::CriticalSection lock;
    juce::XmlElement moduleXml { "MODULE" };

protected:
    // Applies the gate-type rules of a progression type to the current gate settings.
    void adjustGateType (int progressionType) noexcept;

    static constexpr int noteLengthParameter = 0;
    static constexpr int velocityParameter = 1;
    static constexpr int sequenceSpeedParameter = 2;

    // Parameters 0..2 of the module types that generate notes: note length and velocity (GENERATE
    // mode, with the mode settings), then sequence speed (clocked progression).
    void appendGeneratorParameterNames (std::vector<std::pair<int, juce::String>>& names, bool includeModeSettings) const;
    // Sets one of parameters 0..2 and returns true, or returns false for any other index. The
    // caller holds the lock.
    bool setGeneratorParameter (int index, float value);

    // Per loop cycle, clocked and note-triggered, but only clocked in ADDING mode: the progression
    // types of the module types whose lanes walk a sequence and whose branches run on their own clock.
    bool isWalkingProgressionTypeSupported (int type) const noexcept;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void sendChangeNotice (const juce::String& reason);

    ChangeCallback onChange;
    juce::SpinLock pendingReasonLock;
    juce::String pendingReason;
    std::atomic<bool> retired { false };

    JUCE_DECLARE_NON_COPYABLE (MidiModule)
};

template <typename EndNoteOff>
void MidiModule::passStoppingWindow (juce::MidiBuffer& midi, int startSample, int length, UnrecordedNotes& passedNotes,
                                     EndNoteOff endNoteOff)
{
    for (const auto metadata : eventsInWindow (midi, startSample, length))
    {
        const auto t = metadata.samplePosition;
        const auto message = shortMessageOf (metadata);
        if (isNoteOffMessage (message) && endNoteOff (message, t))
            continue;

        outputEvents.addEvent (metadata.data, metadata.numBytes, t);
        if (isNoteOnMessage (message))
            passedNotes.add (message.getChannel(), message.getNoteNumber());
        else if (isNoteOffMessage (message))
            passedNotes.take (message.getChannel(), message.getNoteNumber());
    }
    mergeOutputEvents (midi, length, startSample, false);

    const auto end = (std::int64_t) startSample + length;
    for (const auto metadata : outputEvents)
        if (metadata.samplePosition < startSample || metadata.samplePosition >= end)
            midi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
}
