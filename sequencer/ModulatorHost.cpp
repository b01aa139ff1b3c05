#include "sequencer/ModulatorHost.h"

#include "sequencer/ModuleFactory.h"
#include "sequencer/ScaleQuantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
constexpr int firstModuleType = 1;
constexpr int lastModuleType = 13;
constexpr int lastSelector = 13;
constexpr int largestPitchOffset = 12;
} // namespace

ModulatorHost::ModulatorHost() : ModulatorHost (createBuiltInModule) {}

ModulatorHost::ModulatorHost (PitchSequencerManager::ModuleCreator moduleCreator) : manager (std::move (moduleCreator))
{
    PendingMidiQueue::reserveFor (takenMidi);
}

namespace
{
double usableSlideSeconds (double seconds) noexcept
{
    return std::isfinite (seconds) && seconds > 0.0 ? juce::jmin (seconds, ModulatorHost::maximumSlideSeconds) : 0.0;
}
} // namespace

void ModulatorHost::setPeerSlideTime (double seconds) noexcept
{
    peerSlideTime.store (usableSlideSeconds (seconds), std::memory_order_relaxed);
    slidePending.store (true, std::memory_order_release);
}

int ModulatorHost::slideStepsAt (double seconds, int sampleRate) noexcept
{
    // Clamped before the conversion: an out-of-range double converted to int is undefined.
    const auto steps = std::floor (usableSlideSeconds (seconds) * (double) juce::jmax (0, sampleRate));
    return (int) juce::jmin (steps, (double) std::numeric_limits<int>::max());
}

void ModulatorHost::setLargestBlockSize (int numSamples)
{
    largestBlockSize.store (juce::jmax (0, numSamples), std::memory_order_relaxed);
    reserveStepBoundaries();
}

void ModulatorHost::reserveStepBoundaries()
{
    // At most one boundary per sample of the largest block.
    if (auto* module = firstModule())
        module->stepBoundaries.reserve ((size_t) largestBlockSize.load (std::memory_order_relaxed));
}

void ModulatorHost::applyModulatorUpdate (std::int32_t address, std::int32_t selector, std::int32_t kind,
                                          const ModulatorProgression& progression, const juce::MemoryBlock& data)
{
    if (address == firstModuleAddress)
    {
        const auto moduleData = moduleDataAsRead (data);
        const juce::ScopedLock sl (linkLock);
        applyFirstModuleUpdate (kind, progression, moduleData);
        return;
    }

    if (address < modulatorRecord1 || address > modulatorRecord4 || selector < 0 || selector > lastSelector)
        return;

    const auto size = ModulatorRecord::sizeOfKind (kind);
    if (size == 0 || data.getSize() != (size_t) size)
        return;

    auto bytes = data;
    const juce::ScopedLock sl (linkLock);
    auto& record = records[(size_t) (address - modulatorRecord1)];
    record.bytesOfKind[(size_t) (kind - 1)] = std::move (bytes);
    record.kind = kind;
}

void ModulatorHost::applyFirstModuleUpdate (std::int32_t type, const ModulatorProgression& progression, const juce::MemoryBlock& data)
{
    if (type < firstModuleType || type > lastModuleType)
        return;

    auto* const previous = firstModule();
    if (manager.slots.empty())
        manager.addModule (type);
    else if (type != manager.slots.front().type)
        // Takes stateLock, then structureLock; a type allowed only alone is refused in a longer chain.
        manager.changeModuleType (type, 0, false);

    auto* module = firstModule();
    if (module == nullptr)
        return;

    // Advances kept for a module that is gone belong to no lane of the new one.
    if (module != previous)
        deferredLaneAdvances = {};

    reserveStepBoundaries();
    {
        // The message thread serialises the module for its notices under the module's lock.
        const juce::ScopedLock moduleScope (module->lock);
        module->loadModuleData (data);
    }

    const juce::ScopedLock stateScope (manager.stateLock);
    module->setProgression (progression, false);
}

void ModulatorHost::collectModulatorSync (SyncSender send, std::int32_t looperCount)
{
    if (send == nullptr)
        return;

    std::int32_t firstType = 0;
    juce::MemoryBlock firstData;
    std::array<std::int32_t, numRecords> kinds {};
    std::array<juce::MemoryBlock, numRecords> bytes;
    {
        // The audio block moves the first module's lanes under linkLock.
        const juce::ScopedLock sl (linkLock);
        const juce::ScopedLock structureScope (manager.structureLock);
        if (auto* module = firstModule())
        {
            firstType = manager.slots.front().type;
            const juce::ScopedLock moduleScope (module->lock);
            firstData = module->serialiseModuleData();
        }

        for (size_t i = 0; i < records.size(); ++i)
        {
            kinds[i] = records[i].kind;
            bytes[i] = records[i].activeBytes();
        }
    }

    send (firstType, firstData, kinds[0], bytes[0], kinds[1], bytes[1], kinds[2], bytes[2], kinds[3], bytes[3], looperCount);
}

void ModulatorHost::startPlayback()
{
    const juce::ScopedLock sl (manager.stateLock);
    manager.playing = true;
    for (auto& slot : manager.slots)
        slot.module->setRunStateRunning();
}

void ModulatorHost::stopPlayback()
{
    const juce::ScopedLock sl (manager.stateLock);
    manager.playing = false;
    for (auto& slot : manager.slots)
        slot.module->setRunStateStopped();
}

void ModulatorHost::stopAndResetPlayback()
{
    {
        const juce::ScopedLock sl (manager.stateLock);
        manager.playing = false;
        for (auto& slot : manager.slots)
            slot.module->setRunStateStopAndReset();
    }

    const juce::ScopedLock sl (linkLock);
    manager.pendingMidi.clear();
    deferredSamples = 0;
    deferredLaneAdvances = {};

    // The chain may not change while it is walked.
    const juce::ScopedLock structureScope (manager.structureLock);
    for (auto& slot : manager.slots)
        slot.module->resetClock (false);
}

bool ModulatorHost::applyPendingPlayback()
{
    // The wraps came before anything this block starts or stops.
    const auto lanesApplied = applyDeferredLaneAdvances();

    const auto request = (PlaybackRequest) pendingPlayback.load (std::memory_order_relaxed);
    if (request == PlaybackRequest::none)
        return lanesApplied;

    const juce::ScopedTryLock state (manager.stateLock);
    if (! state.isLocked())
        return false;
    const juce::ScopedTryLock structure (manager.structureLock);
    if (! structure.isLocked())
        return false;

    // Every module's lock or none: a module busy with a notice is asked again in a later block.
    size_t held = 0;
    while (held < manager.slots.size() && manager.slots[held].module->lock.tryEnter())
        ++held;

    // With every lock held, the same changes as startPlayback, stopPlayback and
    // stopAndResetPlayback, without taking any lock again.
    const auto applied = held == manager.slots.size();
    if (applied)
    {
        const auto runState = request == PlaybackRequest::start ? 0 : request == PlaybackRequest::stop ? 2 : 3;
        manager.playing = runState == 0;
        for (auto& slot : manager.slots)
            slot.module->setRunStateLocked (runState);

        if (request == PlaybackRequest::stopAndReset)
        {
            manager.pendingMidi.clear();
            deferredSamples = 0;
            deferredLaneAdvances = {};
            for (auto& slot : manager.slots)
                slot.module->resetClock (true);
        }

        pendingPlayback.store ((int) PlaybackRequest::none, std::memory_order_relaxed);
    }

    while (held > 0)
        manager.slots[--held].module->lock.exit();

    return applied && ! hasDeferredLaneAdvances();
}

void ModulatorHost::advanceLaneAtLoopWrap (int lane)
{
    auto* module = firstModule();
    if (module == nullptr || lane < 0 || lane >= numLanes || module->getProgression().type != progressionPerLoopCycle
        || module->getRunState() != 0)
        return;

    ++deferredLaneAdvances[(size_t) lane];
    applyDeferredLaneAdvances();
}

bool ModulatorHost::hasDeferredLaneAdvances() const noexcept
{
    // (the counts are never negative; every block asks)
    auto any = 0;
    for (const auto count : deferredLaneAdvances)
        any |= count;
    return any != 0;
}

bool ModulatorHost::applyDeferredLaneAdvances()
{
    auto* module = firstModule();
    if (module == nullptr)
        deferredLaneAdvances = {};
    if (! hasDeferredLaneAdvances())
        return true;

    const juce::ScopedTryLock moduleScope (module->lock);
    if (! moduleScope.isLocked())
        return false;

    for (int lane = 0; lane < numLanes; ++lane)
        for (auto& count = deferredLaneAdvances[(size_t) lane]; count > 0; --count)
            module->advanceLane (lane);
    return true;
}

void ModulatorHost::advanceSegment (int numSamples)
{
    auto* module = firstModule();
    if (module == nullptr)
        return;
    const auto type = module->getProgression().type;
    if (type != progressionClocked && type != progressionNoteTriggered)
        return;

    // The message thread reads the module's lanes under its own lock while it writes a notice:
    // never wait for it here. A segment that finds it busy is handed to the next one, so the
    // clock loses no time and no note is dropped.
    const juce::ScopedTryLock moduleScope (module->lock);
    if (! moduleScope.isLocked())
    {
        deferredSamples += numSamples;
        return;
    }

    const auto samples = numSamples + std::exchange (deferredSamples, 0);
    if (type == progressionClocked)
    {
        module->advanceClock (samples, false);
        return;
    }

    for (const auto metadata : takePendingMidi (samples))
    {
        const auto* bytes = metadata.data;
        const auto isNoteOn = metadata.numBytes >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
        if (isNoteOn)
            module->onIncomingNoteOn (metadata.getMessage());
    }
}

const juce::MidiBuffer& ModulatorHost::takePendingMidi (int numSamples)
{
    manager.pendingMidi.take (numSamples, takenMidi);
    return takenMidi;
}

int ModulatorHost::getLooperPitchOffset (int lane)
{
    // Tried first: on the audio thread, inside a block that holds it, this never waits.
    if (! linkLock.tryEnter())
        linkLock.enter();
    refreshPitchScaleLocked();
    const auto offset = getLooperPitchOffsetInScaleLocked (lane);
    linkLock.exit();
    return offset;
}

bool ModulatorHost::PitchContext::matches (const SequencerContext& context) const noexcept
{
    const auto& scale = context.QuantizedPitches;
    if (! valid || root != context.RootNote || octave != context.Octave || size != scale.size())
        return false;

    // (a plain loop: a dozen entries at most, and no library call)
    auto differing = 0;
    for (int i = 0; i < size; ++i)
        differing |= scale.getUnchecked (i) ^ pitches[(size_t) i];
    return differing == 0;
}

void ModulatorHost::PitchContext::take (const SequencerContext& context) noexcept
{
    const auto& scale = context.QuantizedPitches;
    valid = scale.size() <= capacity;
    root = context.RootNote;
    octave = context.Octave;
    size = scale.size();
    if (valid)
        std::copy (scale.begin(), scale.end(), pitches.begin());
}

void ModulatorHost::refreshPitchScaleLocked() noexcept
{
    const auto& context = manager.context;
    if (! pitchContext.matches (context))
    {
        pitchContext.take (context);
        lanePitches = {};
    }
}

int ModulatorHost::workOutLooperPitchOffset (int lane, double laneValue)
{
    // The offset follows from the lane value and the scale alone, whichever module gave the value
    // (a fixed note is carried only by branch clones, never by the first module): the module's
    // output pitch for that value, placed in the scale once more. The pitch list is read in
    // place: a copy would allocate on the audio thread.
    const auto& context = manager.context;
    const auto outputPitch = quantiseToScaleNote (laneValue, context.RootNote, context.QuantizedPitches, context.Octave);
    const auto quantised = quantiseToScaleNote (outputPitch, context.RootNote, context.QuantizedPitches, context.Octave);
    const auto offset = juce::jlimit (-largestPitchOffset, largestPitchOffset, quantised);
    lanePitches[(size_t) lane] = { pitchContext.valid, laneValue, offset };
    return offset;
}
