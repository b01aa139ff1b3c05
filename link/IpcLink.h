#pragma once

#include "link/IpcManager.h"
#include "link/LinkTimings.h"
#include "link/OstrelMessage.h"
#include "sequencer/ModulatorProgression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>

// The processor's link object: owns the instance's IpcManager, holds the processor's message
// callbacks and hands every decoded message to the one for its type, on the manager's reading
// thread, one message at a time. It also sends the module snapshot that answers a snapshot request.
class IpcLink
{
public:
    using Notice = IpcManager::Notice;
    using ModulatorUpdateCallback = std::function<void (ModulatorAddress address, std::int32_t selector, std::int32_t kind,
                                                        ModulatorProgression& progression, juce::MemoryBlock data)>;
    using MidiCallback = std::function<void (juce::MidiBuffer& buffer)>;
    using ReverseCallback = std::function<void (OstrelMessage::ReverseMessage modes)>;
    using PitchesCallback = std::function<void (juce::Array<int> pitches)>;
    using SlideTimeCallback = std::function<void (double seconds)>;
    using PlaybackCallback = std::function<void (OstrelMessage::PlaybackMessage::PlaybackStatus status)>;
    using PlaybackSyncCallback = std::function<void (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type)>;
    using StateRequestCallback = std::function<void()>;
    using LoadPresetCallback = std::function<void (juce::String name, juce::String xml)>;
    // Sends a module snapshot: five (kind, bytes) entries, then the looper count.
    using SyncSender = std::function<void (std::int32_t kind0, const juce::MemoryBlock& data0,
                                           std::int32_t kind1, const juce::MemoryBlock& data1,
                                           std::int32_t kind2, const juce::MemoryBlock& data2,
                                           std::int32_t kind3, const juce::MemoryBlock& data3,
                                           std::int32_t kind4, const juce::MemoryBlock& data4,
                                           std::int32_t looperCount)>;
    using ModulatorSyncRequestCallback = std::function<void (SyncSender send)>;

    // Builds the manager (its pool starts); opens nothing, and drops every message until start.
    explicit IpcLink (LinkTimings timings = {});
    ~IpcLink();

    // Hands the callbacks over and opens a pipe for instanceId. The callbacks of the first call are
    // kept for good: later calls (every full preparation) only make a new pipe, so a callback is
    // never replaced while the reading thread may be running it.
    void start (std::int32_t instanceId, Notice onConnected, Notice onDisconnected,
                ModulatorUpdateCallback onModulatorUpdate, MidiCallback onMidi, ReverseCallback onReverse,
                PitchesCallback onQuantizedPitches, SlideTimeCallback onSlideTime, PlaybackCallback onPlayback,
                PlaybackSyncCallback onPlaybackSync, StateRequestCallback onStateRequest,
                LoadPresetCallback onLoadPreset, ModulatorSyncRequestCallback onModulatorSyncRequest);

    // Ends the link for good: its jobs and reading thread are joined, so no callback runs after
    // it returns. The owner calls it before anything the callbacks touch goes.
    void stop();

    // Every accepted data message, from the manager; dropped before start and after stop.
    void handleMessage (OstrelMessage message);
    // The dispatch table: each type to its callback; an empty slot, and the types this side only
    // sends (module snapshot, state), do nothing.
    void handlePluginMessage (OstrelMessage& message);

    void sendModulatorSync (std::int32_t kind0, const juce::MemoryBlock& data0, std::int32_t kind1, const juce::MemoryBlock& data1,
                            std::int32_t kind2, const juce::MemoryBlock& data2, std::int32_t kind3, const juce::MemoryBlock& data3,
                            std::int32_t kind4, const juce::MemoryBlock& data4, std::int32_t looperCount);

    // The companion is attached and alive; any thread, no lock.
    bool isLinked() const noexcept;

    // A restored instance id (the pipe is made again under it).
    void setInstanceId (std::int32_t id);
    // A message's bytes as a data packet while the pipe is open; dropped otherwise.
    void sendData (const juce::MemoryBlock& messageBytes);

    // The manager, until stop (null afterwards).
    IpcManager* getManager() noexcept { return manager; }
    bool isStarted() const noexcept { return mode.load (std::memory_order_acquire) == pluginMode; }

private:
    static constexpr int droppingMode = 0;
    static constexpr int pluginMode = 2;

    std::atomic<int> mode { droppingMode };
    std::once_flag slotsSet;

    ModulatorUpdateCallback onModulatorUpdate;
    MidiCallback onMidi;
    ReverseCallback onReverse;
    PitchesCallback onQuantizedPitches;
    SlideTimeCallback onSlideTime;
    PlaybackCallback onPlayback;
    PlaybackSyncCallback onPlaybackSync;
    StateRequestCallback onStateRequest;
    LoadPresetCallback onLoadPreset;
    ModulatorSyncRequestCallback onModulatorSyncRequest;

    // Declared last, so that it goes first: no callback runs once the slots go. The plain pointer
    // stays valid while the owner destroys the manager, so a callback still finishing on the
    // reading thread can ask whether the link is up; it is cleared once every thread has stopped.
    std::unique_ptr<IpcManager> owner;
    IpcManager* manager = nullptr;

    JUCE_DECLARE_NON_COPYABLE (IpcLink)
};
