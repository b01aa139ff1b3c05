/*
 * Holds the module's construction, settings and change notices. The constructor reserves room in
 * every engine list so that processBlock can run without allocating. The setters change state
 * under the module lock, and those that notify do so only after releasing it. Run-state requests
 * are stored here and acted on by the next processBlock; in ADDING mode, stops also reach the
 * branch clones. A notice is either sent at once (notifyChange) or deferred through the async
 * updater and a one-shot timer on the message thread. Either way it ends in sendChangeNotice,
 * which writes the XML state under the lock and calls the owner outside it.
 */
#include "sequencer/MidiModule.h"

#include "sequencer/SequencerRandom.h"

#include <cmath>

namespace
{
// Capacity of stepBoundaries; addBoundary never pushes past it, so this is the most boundaries one
// block can list.
constexpr int listCapacity = 25;
// startTimer restarts the countdown on each call, so a burst of notices collapses into one sent
// 250 ms after the last call.
constexpr int noticeDelayMilliseconds = 250;
// The number of idle clones setSequencerMode creates on entering ADDING mode.
constexpr int addingModeBranchCount = 10;
// Room the engine reserves up front, so that a block allocates nothing: events per block, notes
// sounding at once, and bytes of MIDI (an event of three bytes takes nine).
constexpr int engineEventCapacity = 256;
constexpr int engineNoteCapacity = 128;
constexpr int engineMidiBytes = 4096;
} // namespace

// moduleId is drawn from sequencerRandom rather than taken from a counter.
MidiModule::MidiModule (SequencerContext* sharedContext, ChangeCallback onChangeCallback, int initialProgressionType)
    : moduleId (sequencerRandom().nextInt (10000)),
      context (sharedContext),
      onChange (std::move (onChangeCallback))
{
    // This reservation is the only limit on boundaries per block, because addBoundary compares
    // size with capacity.
    stepBoundaries.reserve (listCapacity);
    progression.type = initialProgressionType;
    outputEvents.ensureSize (engineMidiBytes);
    // Twice the output room, because mergeOutputEvents holds incoming and generated events
    // together here.
    mergedEvents.ensureSize (2 * engineMidiBytes);
    soundingNotes.reserve (engineNoteCapacity);
    // Room for every sounding and held note at a mode switch.
    pendingNoteOffs.reserve (2 * engineNoteCapacity);
    heldInputNotes.reserve (engineNoteCapacity);
    eventQueue.reserve (engineEventCapacity);
    // setSequencerMode fills 10 entries, and admitBranchNote emplaces more when all are in use;
    // only past 20 does that allocate.
    branches.reserve (2 * addingModeBranchCount);
}

MidiModule::~MidiModule()
{
    // Stopping the timer and any pending async update first keeps timerCallback and
    // handleAsyncUpdate from running on a module being torn down.
    stopTimer();
    cancelPendingUpdate();
    // Destroys each branch clone here, while the parent's members are still intact.
    branches.clear();
}

// A clocked progression has no release or next trigger, so gate types 4 and 5 fall back to 1
// (relative). A note-triggered progression turns type 1 into 4 (until release).
void MidiModule::adjustGateType (int progressionType) noexcept
{
    auto& gateType = gateSettings.generateModeGateLengthType;
    if (progressionType == progressionClocked && (gateType == 4 || gateType == 5))
        gateType = 1;
    else if (progressionType == progressionNoteTriggered && gateType == 1)
        gateType = 4;
}

void MidiModule::setProgression (const ModulatorProgression& newProgression, bool dontNotify)
{
    {
        const juce::ScopedLock sl (lock);
        // An unsupported type leaves the progression as it was, but a notice is still sent unless
        // dontNotify is set.
        if (isProgressionTypeSupported (newProgression.type))
        {
            progression = newProgression;
            adjustGateType (progression.type);
        }
    }

    // Notifies after the scoped lock is released, because the owner's callback takes locks that
    // rank before this one.
    if (! dontNotify)
        notifyChangeLater ("sequencer progression");
}

void MidiModule::setGateSettings (const GateSettings& settings)
{
    const juce::ScopedLock sl (lock);
    // Turning keep-original off queues note-offs for every passed-through note still held; the
    // next processBlock sends them, so they don't hang.
    if (gateSettings.generateModeKeepOriginalNotes && ! settings.generateModeKeepOriginalNotes)
        releaseHeldInputNotes();

    gateSettings = settings;
    // The new settings may carry gate type 4 or 5 under a clocked progression, so the type rule is
    // applied again.
    adjustGateType (progression.type);
}

void MidiModule::setSequencerMode (int mode, bool dontNotify)
{
    {
        const juce::ScopedLock sl (lock);
        // Only a real mode change flushes notes. Every sounding and held note becomes a pending
        // note-off, sent at the start of the next block.
        if (mode != sequencerMode)
        {
            pendingNoteOffs.insert (pendingNoteOffs.end(), soundingNotes.begin(), soundingNotes.end());
            soundingNotes.clear();
            releaseHeldInputNotes();

            if (mode == ADDING)
            {
                // Tops the list up to 10 entries and keeps existing ones. They stay not in use
                // until admitBranchNote, which gives each a fresh clone anyway.
                while ((int) branches.size() < addingModeBranchCount)
                {
                    BranchEntry entry;
                    entry.clone = clone();
                    branches.push_back (std::move (entry));
                }
            }
            else
            {
                // Leaving ADDING destroys every clone, together with any notes it was playing.
                branches.clear();
                lastBranchIndex = 0;
            }
        }

        // ADDING supports only clocked progressions, so this is forced even when the mode did not
        // change.
        if (mode == ADDING)
            progression.type = progressionClocked;

        sequencerMode = mode;
    }

    // Sent at once, unlike setProgression, which defers its notice.
    if (! dontNotify)
        notifyChange ("sequencer mode");
}

void MidiModule::setTransposeType (int type, bool dontNotify)
{
    {
        const juce::ScopedLock sl (lock);
        modifyModeTransposeType = type;
    }

    if (! dontNotify)
        notifyChange ("transpose settings");
}

// Mapping examples for x = 0.5: type 2 gives 0.5 * 59.99 + 0.01 = 30.005 s, and type 3 gives (int)
// (10.5 + 0.5) = division 11. Types 4 and 5 have no length, so they ignore the value.
void MidiModule::setGateLength (float value)
{
    // Beyond 0..1 the integer conversion below would overflow; no number changes nothing.
    if (std::isnan (value))
        return;

    const auto x = juce::jlimit (0.0f, 1.0f, value);
    const juce::ScopedLock sl (lock);
    switch (gateSettings.generateModeGateLengthType)
    {
        case 1: gateSettings.generateModeGateLengthRelativeLength = x; break;
        case 2: gateSettings.generateModeGateLengthSecondsLength = x * 59.99 + 0.01; break;
        case 3: gateSettings.generateModeGateLengthSyncedLength = (int) (21.0f * x + 0.5f); break;
        default: break;
    }
}

// The same mapping as setGateLength: a synced progression takes a division in 0..21, a free one
// takes 0.01..60 seconds.
void MidiModule::setSequenceSpeed (float value)
{
    if (std::isnan (value))
        return;

    const auto x = juce::jlimit (0.0f, 1.0f, value);
    const juce::ScopedLock sl (lock);
    if (progression.synced)
        progression.division = (int) (21.0f * x + 0.5f);
    else
        progression.seconds = x * 59.99 + 0.01;
}

// The list depends on the current mode and progression type, so it holds 0 to 3 entries.
void MidiModule::appendGeneratorParameterNames (std::vector<std::pair<int, juce::String>>& names,
                                                bool includeModeSettings) const
{
    if (includeModeSettings && sequencerMode == GENERATE)
    {
        names.emplace_back (noteLengthParameter, "Note length");
        names.emplace_back (velocityParameter, "Velocity");
    }
    if (progression.type == progressionClocked)
        names.emplace_back (sequenceSpeedParameter, "Sequence speed");
}

bool MidiModule::setGeneratorParameter (int index, float value)
{
    switch (index)
    {
        case noteLengthParameter: setGateLength (value); return true;
        // Stored as given; startStepNote later scales it by 127 and clamps the result to 1..127.
        case velocityParameter: gateSettings.generateModeVelocity = value; return true;
        case sequenceSpeedParameter: setSequenceSpeed (value); return true;
        default: return false;
    }
}

bool MidiModule::isWalkingProgressionTypeSupported (int type) const noexcept
{
    if (sequencerMode == ADDING)
        return type == progressionClocked;
    return type == progressionPerLoopCycle || type == progressionClocked || type == progressionNoteTriggered;
}

// The request takes effect in the next processBlock, which for 2 and 3 ends all notes and sets the
// state to 1 (idle).
void MidiModule::setRunStateRunning()
{
    const juce::ScopedLock sl (lock);
    setRunStateLocked (0);
}

void MidiModule::setRunStateStopped()
{
    const juce::ScopedLock sl (lock);
    setRunStateLocked (2);
}

void MidiModule::setRunStateStopAndReset()
{
    const juce::ScopedLock sl (lock);
    setRunStateLocked (3);
}

void MidiModule::setRunStateLocked (std::int32_t newRunState)
{
    runState = newRunState;
    // Only stops reach the clones; each clone is started on its own by admitBranchNote, which sets
    // its run state directly.
    if (newRunState != 0 && sequencerMode == ADDING)
        for (auto& branch : branches)
            if (branch.clone != nullptr)
                branch.clone->setRunStateLocked (newRunState);
}

void MidiModule::resetClock (bool alreadyLocked)
{
    // Re-entrant: taking it again when the caller holds it is harmless, but the engine asks not to.
    if (! alreadyLocked)
        lock.enter();

    // After the rewind, atStepStart makes the next clocked block start a step at offset 0.
    // firstTriggerPending makes the first note trigger play the current step without advancing
    // lanes.
    resetPositions();
    firstTriggerPending = true;
    clockPosition = 0.0;
    stepCount = 0;
    atStepStart = true;

    if (! alreadyLocked)
        lock.exit();
}

void MidiModule::releaseHeldInputNotes()
{
    // Each held note becomes a record with velocity 0; processBlock later sends it as a note-off
    // at the start of its window.
    for (const auto& held : heldInputNotes)
    {
        auto record = initNoteRecord();
        const auto key = makeNoteKey (held);
        record.sounding.note = key.note;
        record.sounding.channel = key.channel;
        record.sounding.velocity = 0;
        pendingNoteOffs.push_back (record);
    }
    heldInputNotes.clear();
}

void MidiModule::notifyChange (const juce::String& reason)
{
    sendChangeNotice (reason);
}

void MidiModule::notifyChangeLater (const juce::String& reason)
{
    // Branch clones carry no callback and never notify.
    if (onChange == nullptr || retired.load (std::memory_order_acquire))
        return;

    {
        // Only the latest reason is kept, so a burst of calls reports the last one.
        const juce::SpinLock::ScopedLockType sl (pendingReasonLock);
        pendingReason = reason;
    }

    // Timers may only be started on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        startTimer (noticeDelayMilliseconds);
    else
        triggerAsyncUpdate();
}

void MidiModule::handleAsyncUpdate()
{
    // Checked again because the module may have been retired between the trigger and this
    // callback.
    if (! retired.load (std::memory_order_acquire))
        startTimer (noticeDelayMilliseconds);
}

void MidiModule::timerCallback()
{
    // The timer is one-shot; a new notice starts it again.
    stopTimer();

    juce::String reason;
    {
        const juce::SpinLock::ScopedLockType sl (pendingReasonLock);
        reason = pendingReason;
    }
    sendChangeNotice (reason);
}

void MidiModule::sendChangeNotice (const juce::String& reason)
{
    if (retired.load (std::memory_order_acquire))
        return;

    juce::String text;
    {
        // Writing the XML and reading its text under the lock gives one consistent state, even
        // while the audio thread runs.
        const juce::ScopedLock sl (lock);
        writeModuleState();
        text = getStateText();
    }

    // notifyChange does not check for a callback first, so on a clone the state is still written
    // but nothing is sent.
    if (onChange != nullptr)
        onChange (text, reason);
}
