#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/PendingMidiQueue.h"
#include "sequencer/SequencerContext.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One entry of the chain. The id ties the module to its child in the modules tree.
struct ModuleSlot
{
    int type = 0;
    std::unique_ptr<MidiModule> module;
    int id = 0;
};

// The playback note-control settings, taken from the manager tree only.
struct NoteControlSettings
{
    bool active = false;
    std::optional<int> startNote;
    std::optional<int> stopNote;
    std::optional<int> controllerNumber;
    bool latching = true;
    bool pauseOnStop = false;
};

// Owns the processor's chain of MIDI modules: creates them by type, keeps them in order (the first
// one is played), hands every module the shared context, and mirrors the chain and its settings
// into two value trees.
//
// Threads: the link's connection thread changes the chain and the settings (its callers hold the
// link lock); module notices arrive on the message thread. Lock order: the link lock, stateLock,
// structureLock, a module's own lock. Every write of the trees happens under stateLock. Modules
// taken out of the chain are deleted on the message thread, and their notices are dropped.
class PitchSequencerManager : public juce::ValueTree::Listener, private juce::AsyncUpdater
{
public:
    using ModuleCreator = std::function<std::unique_ptr<MidiModule> (int type, SequencerContext*, MidiModule::ChangeCallback)>;

    PitchSequencerManager();
    // Tests hand in a creator of their own module types.
    explicit PitchSequencerManager (ModuleCreator moduleCreator);
    ~PitchSequencerManager() override;

    // Appends a module of type 1..13; false when nothing was added.
    bool addModule (int type);
    // Replaces the module at index by one of another type, keeping its settings where the new type
    // allows. The caller takes stateLock before structureLock (taken here too). False when nothing changed.
    bool changeModuleType (int type, int index, bool skipTreeWrite);
    // A new module whose notices reach onModuleChanged with this id, or none for an unknown type.
    std::unique_ptr<MidiModule> createModule (int type, int id);
    // Stores a module's state text in its tree child.
    void onModuleChanged (int id, const juce::String& xmlText, const juce::String& reason);

    // The first module's progression, or the default one for an empty chain. Takes no lock.
    ModulatorProgression getFirstModuleProgression() const;
    void setQuantizedPitches (const juce::Array<int>& pitches);
    void setPlaybackSyncing (int value);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    SequencerContext context;
    juce::ValueTree managerTree { "PitchSequencerManager" };
    juce::ValueTree modulesTree { "MidiModules" };
    std::atomic<int> playbackSyncing { 1 }; // 0 off, 1 follow the host, 2 follow and reset on stop
    PendingMidiQueue pendingMidi; // guarded by the link lock
    std::vector<ModuleSlot> slots;
    // slots.size(), published for threads that decide whether to take the link lock before reading the chain.
    std::atomic<int> moduleCount { 0 };
    bool playing = false;
    double slideTimeSetting = 0.0;
    std::array<int, 7> looperReverse {};
    NoteControlSettings noteControl;
    juce::CriticalSection stateLock;
    juce::CriticalSection structureLock;

    const juce::Identifier octaveProperty { "Octave" };
    const juce::Identifier rootNoteProperty { "RootNote" };
    const juce::Identifier quantizedPitchesProperty { "QuantizedPitches" };
    const juce::Identifier scaleOptionProperty { "ScaleOption" };
    const juce::Identifier sequenceLengthProperty { "SequenceLength" };
    const juce::Identifier sequenceLengthTypeProperty { "SequenceLengthType" };
    const juce::Identifier slideTimeProperty { "SlideTime" };
    const juce::Identifier looperReverseProperty { "LooperReverse" };
    const juce::Identifier playbackSyncingProperty { "PlaybackSyncing" };
    const juce::Identifier noteControlActiveProperty { "PlaybackNoteControlActive" };
    const juce::Identifier noteControlStartNoteProperty { "PlaybackNoteControlStartNote" };
    const juce::Identifier noteControlStopNoteProperty { "PlaybackNoteControlStopNote" };
    const juce::Identifier noteControlLatchingProperty { "PlaybackNoteControlLatching" };
    const juce::Identifier noteControlCcControlProperty { "PlaybackNoteControlCcControl" };
    const juce::Identifier noteControlPauseOnStopProperty { "PlaybackNoteControlPauseOnStop" };
    const juce::Identifier moduleIdProperty { "ModuleId" };
    const juce::Identifier moduleDataProperty { "ModuleData" };

private:
    void managerPropertyChanged (const juce::Identifier& property);
    void moduleDataChanged (juce::ValueTree& child);
    // A notice of a module that is no longer the one in its slot is dropped.
    void deliverModuleNotice (int id, const MidiModule* sender, const juce::String& xmlText, const juce::String& reason);
    // Takes a module out of service; it is deleted on the message thread.
    void retireModule (std::unique_ptr<MidiModule> module);
    void handleAsyncUpdate() override;
    juce::var moduleData (int type, MidiModule& module) const;
    ModuleSlot* findSlot (int id);

    ModuleCreator creator;
    juce::CriticalSection retiredLock;
    std::vector<std::unique_ptr<MidiModule>> retiredModules;

    JUCE_DECLARE_NON_COPYABLE (PitchSequencerManager)
};
