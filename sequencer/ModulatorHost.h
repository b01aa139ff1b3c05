#pragma once

#include "sequencer/ModulatorRecord.h"
#include "sequencer/PitchSequencerManager.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

// The processor's side of the pitch sequencer: the chain, the companion's four modulator records
// and the link lock. Module updates from the link change the chain; the audio block starts and
// stops the sequencer, feeds it clock and MIDI segment by segment and reads each looper slot's
// pitch from the first module, the only one played.
//
// Lock order: linkLock, the manager's stateLock, its structureLock, a module's own lock. The audio
// block holds linkLock for the whole block while the chain is in use; the link callbacks that
// change the engine hold it too. linkLock is re-entrant.
class ModulatorHost
{
public:
    static constexpr int numRecords = 4;
    static constexpr int numPeerReverseSlots = 5;

    // Receives the module snapshot: the first module's type (0 for an empty chain) and data, the
    // four records' kinds and bytes, the looper count.
    using SyncSender = std::function<void (std::int32_t firstType, const juce::MemoryBlock& firstData,
                                           std::int32_t kind1, const juce::MemoryBlock& bytes1,
                                           std::int32_t kind2, const juce::MemoryBlock& bytes2,
                                           std::int32_t kind3, const juce::MemoryBlock& bytes3,
                                           std::int32_t kind4, const juce::MemoryBlock& bytes4,
                                           std::int32_t looperCount)>;

    ModulatorHost();
    // Tests hand in a creator of their own module types.
    explicit ModulatorHost (PitchSequencerManager::ModuleCreator moduleCreator);

    // The body of a module update from the link; takes linkLock. Anything malformed changes nothing.
    // The data is read before the lock is taken: under it only the bytes a module reads are
    // copied, however large the block, as the audio block waits for that lock.
    void applyModulatorUpdate (std::int32_t address, std::int32_t selector, std::int32_t kind,
                               const ModulatorProgression& progression, const juce::MemoryBlock& data);
    // The update of the first module, loading data as it is; the caller holds linkLock.
    void applyFirstModuleUpdate (std::int32_t type, const ModulatorProgression& progression, const juce::MemoryBlock& data);

    // Gathers the snapshot under linkLock, then calls send without any lock held.
    void collectModulatorSync (SyncSender send, std::int32_t looperCount);

    void startPlayback();
    void stopPlayback();
    void stopAndResetPlayback();

    // The host transport's start and stop, from the audio block. The chain's own locks may be held
    // by the message or the link thread, so the block never waits for them: the request is kept
    // and applied by applyPendingPlayback under try-locks, in this block or a later one.
    enum class PlaybackRequest : int { none, start, stop, stopAndReset };
    void requestPlayback (PlaybackRequest request) noexcept { pendingPlayback.store ((int) request, std::memory_order_relaxed); }
    // Applies first the lane advances that earlier loop wraps had to leave (advanceLaneAtLoopWrap),
    // then the playback request. The caller holds linkLock. True when nothing is left pending.
    bool applyPendingPlayback();

    // A wrap of looper slot lane's loop: a running first module that advances at each loop cycle
    // moves that lane on. The caller holds linkLock. The message thread reads the module's lanes
    // under the module's own lock for its notices, so this never waits for that lock: an advance
    // that finds it busy is kept, and applied before anything else the next time it is free (the
    // next block's applyPendingPlayback, or the next wrap). A stop with reset drops it, and so
    // does an update that replaces the module.
    void advanceLaneAtLoopWrap (int lane);

    // One segment of the audio block (the caller holds linkLock): the clock of a clocked first
    // module, or the due link MIDI for a note-triggered one. Never waits for the module's lock.
    void advanceSegment (int numSamples);

    // The link MIDI due within the next numSamples, in a buffer owned by the host and reused by
    // the next call; the caller holds linkLock. Allocates nothing.
    const juce::MidiBuffer& takePendingMidi (int numSamples);

    // Semitones -12..12 of looper slot lane from the first module; 0 for a lane outside 0..6 or an
    // empty chain. Takes linkLock, so any thread may ask. Each lane's offset is kept with the lane
    // value and the scale it came from, and worked out again only when one of them differs: the
    // audio block asks for every looper in every block.
    int getLooperPitchOffset (int lane);
    // The same in two halves, for the audio block, which holds linkLock and asks for several lanes
    // in each segment: compare the context's root, octave and scale with those the kept offsets
    // came from (forgetting them all when they differ) once, then ask for each lane, which only
    // compares the lane's value.
    void refreshPitchScaleLocked() noexcept;
    int getLooperPitchOffsetInScaleLocked (int lane)
    {
        // (inline: the lane's value is what changes least often, and every looper asks)
        auto* module = firstModule();
        if (lane < 0 || lane >= numLanes || module == nullptr)
            return 0;
        const auto laneValue = module->getLaneValue (lane);
        const auto& kept = lanePitches[(size_t) lane];
        if (kept.valid && kept.laneValue == laneValue)
            return kept.offset;
        return workOutLooperPitchOffset (lane, laneValue);
    }

    // Gives the first module room for a step boundary at every sample of the largest block, now
    // and whenever an update makes a new first module. The caller holds linkLock, or no audio runs.
    void setLargestBlockSize (int numSamples);

    // Whether the chain holds a module; any thread, no lock. The audio block takes linkLock when it
    // does, and then reads the chain itself.
    bool hasModules() const noexcept { return manager.moduleCount.load (std::memory_order_acquire) > 0; }
    // The module the processor plays, or none; the caller holds linkLock.
    MidiModule* getFirstModule() const noexcept { return firstModule(); }

    PitchSequencerManager manager;
    std::array<ModulatorRecord, numRecords> records;

    // The longest glide a slide time from the link gives a pitch change: as long as the longest loop.
    static constexpr double maximumSlideSeconds = 60.0;

    // Stores a slide time from the link for the next linked block. A time that is not a finite
    // number, or is negative, counts as 0; a longer one than the maximum as the maximum.
    void setPeerSlideTime (double seconds) noexcept;
    // The ramp of a slide time in samples at a sample rate, within an int.
    static int slideStepsAt (double seconds, int sampleRate) noexcept;

    // Written by the link callbacks, read by the audio block. The time is stored before the flag
    // is set (release) and read after the flag (acquire).
    std::atomic<double> peerSlideTime { 0.0 };
    std::atomic<bool> slidePending { true };
    // A link-down asks the next block to end every pitch glide at once.
    std::atomic<bool> rampResetPending { false };
    // Set once the link has built the chain: from then on the chain plays only while the link is
    // up. A chain built by calling the host directly (tests, the benchmark) plays whenever it
    // holds a module.
    std::atomic<bool> chainBuiltByLink { false };
    // Per looper slot: 0 follow the reverse parameter, 1 forward, 2 reversed. The incoming modes
    // are written under linkLock and committed by the audio block.
    std::array<int, numPeerReverseSlots> committedPeerReverse {};
    std::array<int, numPeerReverseSlots> incomingPeerReverse {};

    juce::CriticalSection linkLock;

private:
    MidiModule* firstModule() const noexcept
    {
        return manager.slots.empty() ? nullptr : manager.slots.front().module.get();
    }
    // A lane's offset from its lane value in the scale last refreshed, kept when it can be.
    int workOutLooperPitchOffset (int lane, double laneValue);
    void reserveStepBoundaries();
    // Applies the kept loop-wrap advances when the first module's lock is free; true when none is left.
    bool applyDeferredLaneAdvances();
    bool hasDeferredLaneAdvances() const noexcept;

    std::atomic<int> pendingPlayback { (int) PlaybackRequest::none };
    juce::MidiBuffer takenMidi;
    // Samples of segments that found the first module busy, added to the next one.
    int deferredSamples = 0;
    // Per lane, loop-wrap advances that found the first module busy.
    std::array<int, numLanes> deferredLaneAdvances {};
    std::atomic<int> largestBlockSize { 0 };

    // The root, octave and pitch classes the kept lane offsets were worked out with; a scale of
    // more entries than this holds (repeated pitch classes) is never kept.
    struct PitchContext
    {
        static constexpr int capacity = 12;
        bool valid = false;
        int root = 0, octave = 0, size = 0;
        std::array<int, capacity> pitches {};

        bool matches (const SequencerContext& context) const noexcept;
        void take (const SequencerContext& context) noexcept;
    };
    struct LanePitch
    {
        bool valid = false;
        double laneValue = 0.0;
        int offset = 0;
    };
    // Guarded by linkLock, like the chain they come from.
    PitchContext pitchContext;
    std::array<LanePitch, numLanes> lanePitches {};

    JUCE_DECLARE_NON_COPYABLE (ModulatorHost)
};
