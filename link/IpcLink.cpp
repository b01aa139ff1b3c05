/*
 * Connects an IpcManager to the plugin's handlers: each message the manager receives comes to
 * handleMessage and is dispatched by type to a callback that start installed, and outgoing bytes
 * go back out through the manager. The atomic mode gates that dispatch, so messages are handled
 * only after start has stored pluginMode, and stop switches to droppingMode before destroying the
 * manager. The callbacks are set once per object through call_once, so a later start reuses the
 * first set. After stop, manager is null and every public call does nothing.
 */
#include "link/IpcLink.h"

#include "link/OstrelMessageFormat.h"

#include <utility>

IpcLink::IpcLink (LinkTimings timings)
{
    // The manager's handler captures this, so the manager must be gone before the link's members
    // are; the destructor's stop sees to that.
    owner = std::make_unique<IpcManager> ([this] (OstrelMessage message) { handleMessage (std::move (message)); }, timings);
    // A plain view of owner that every public call checks against null, so calls made after stop
    // fall through without effect.
    manager = owner.get();
}

IpcLink::~IpcLink()
{
    // Runs while the callbacks still exist, so the manager's threads are joined before anything
    // they might call is destroyed.
    stop();
}

void IpcLink::start (std::int32_t instanceId, Notice onConnected, Notice onDisconnected,
                     ModulatorUpdateCallback modulatorUpdate, MidiCallback midi, ReverseCallback reverse,
                     PitchesCallback quantizedPitches, SlideTimeCallback slideTime, PlaybackCallback playback,
                     PlaybackSyncCallback playbackSync, StateRequestCallback stateRequest,
                     LoadPresetCallback loadPreset, ModulatorSyncRequestCallback modulatorSyncRequest)
{
    // A stopped link cannot be started again; this call then has no effect.
    if (manager == nullptr)
        return; // stopped for good

    // Filled before the mode lets the reading thread in, and never again.
    std::call_once (slotsSet, [&]
    {
        // Inside call_once, so only the first start's callbacks are kept and those passed to any
        // later start are dropped.
        onModulatorUpdate = std::move (modulatorUpdate);
        onMidi = std::move (midi);
        onReverse = std::move (reverse);
        onQuantizedPitches = std::move (quantizedPitches);
        onSlideTime = std::move (slideTime);
        onPlayback = std::move (playback);
        onPlaybackSync = std::move (playbackSync);
        onStateRequest = std::move (stateRequest);
        onLoadPreset = std::move (loadPreset);
        onModulatorSyncRequest = std::move (modulatorSyncRequest);
    });
    // The release store pairs with the acquire load in handleMessage: a thread that reads
    // pluginMode also sees the callbacks written above. It comes before manager->start so that
    // messages arriving right after connecting are already dispatched.
    mode.store (pluginMode, std::memory_order_release);

    // The connection notices go to the manager; this class keeps no copy of them.
    manager->start (instanceId, std::move (onConnected), std::move (onDisconnected));
}

void IpcLink::stop()
{
    // droppingMode is stored before the manager is torn down, so messages read during teardown are
    // ignored rather than dispatched.
    mode.store (droppingMode, std::memory_order_release);
    // Joins the pool and the reading thread; a message being handled finishes first.
    owner.reset();
    manager = nullptr;
}

bool IpcLink::isLinked() const noexcept
{
    // False once stopped, whatever the manager last reported.
    return manager != nullptr && manager->isLinked();
}

void IpcLink::setInstanceId (std::int32_t id)
{
    if (manager != nullptr)
        manager->setInstanceId (id);
}

void IpcLink::sendData (const juce::MemoryBlock& messageBytes)
{
    if (manager != nullptr)
        manager->sendData (messageBytes);
}

void IpcLink::handleMessage (OstrelMessage message)
{
    // Before start and after stop the mode is not pluginMode, and the message is dropped
    // unhandled.
    if (mode.load (std::memory_order_acquire) == pluginMode)
        handlePluginMessage (message);
}

void IpcLink::handlePluginMessage (OstrelMessage& message)
{
    using Type = OstrelMessage::Type;

    switch (message.type)
    {
        case Type::modulatorUpdate:
            if (onModulatorUpdate)
            {
                // The callback receives a local copy of the progression, while updateData is moved
                // out of the message and not copied.
                auto progression = message.progression;
                onModulatorUpdate ((ModulatorAddress) message.address, message.selector, message.kind, progression,
                                   std::move (message.updateData));
            }
            break;

        case Type::modulatorSyncRequest:
            if (onModulatorSyncRequest)
                onModulatorSyncRequest ([this] (std::int32_t kind0, const juce::MemoryBlock& data0,
                                                std::int32_t kind1, const juce::MemoryBlock& data1,
                                                std::int32_t kind2, const juce::MemoryBlock& data2,
                                                std::int32_t kind3, const juce::MemoryBlock& data3,
                                                std::int32_t kind4, const juce::MemoryBlock& data4,
                                                std::int32_t looperCount)
                {
                    sendModulatorSync (kind0, data0, kind1, data1, kind2, data2, kind3, data3, kind4, data4, looperCount);
                });
            break;

        case Type::midi:
            if (onMidi)
            {
                // The handler receives a local copy of the MIDI data, not the message's own.
                auto midi = message.midi;
                onMidi (midi);
            }
            break;

        case Type::reverse:
            if (onReverse)
                onReverse (message.reverse);
            break;

        case Type::slideTime:
            if (onSlideTime)
                onSlideTime (message.slideTime);
            break;

        case Type::quantizedPitches:
            if (onQuantizedPitches)
                onQuantizedPitches (message.pitches);
            break;

        case Type::playback:
            if (onPlayback)
                onPlayback (message.playback);
            break;

        case Type::playbackSync:
            if (onPlaybackSync)
                onPlaybackSync (message.playbackSync);
            break;

        case Type::stateRequest:
            if (onStateRequest)
                onStateRequest();
            break;

        case Type::loadPreset:
            if (onLoadPreset)
                onLoadPreset (message.presetName, message.presetXml);
            break;

        // Any type without a case here is ignored.
        default: // a module snapshot or a state: this side only sends them
            break;
    }
}

void IpcLink::sendModulatorSync (std::int32_t kind0, const juce::MemoryBlock& data0, std::int32_t kind1, const juce::MemoryBlock& data1,
                                 std::int32_t kind2, const juce::MemoryBlock& data2, std::int32_t kind3, const juce::MemoryBlock& data3,
                                 std::int32_t kind4, const juce::MemoryBlock& data4, std::int32_t looperCount)
{
    OstrelMessage message;
    message.type = OstrelMessage::Type::modulatorSync;
    // Entry n holds kindn and datan, so the reply's argument order fixes each entry's slot in the
    // message.
    message.syncEntries[0] = { kind0, data0 };
    message.syncEntries[1] = { kind1, data1 };
    message.syncEntries[2] = { kind2, data2 };
    message.syncEntries[3] = { kind3, data3 };
    message.syncEntries[4] = { kind4, data4 };
    message.syncLooperCount = looperCount;

    // Goes through sendData's null check, so a reply made after stop is dropped silently.
    sendData (writeOstrelMessage (message));
}
