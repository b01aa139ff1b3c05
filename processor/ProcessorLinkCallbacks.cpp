#include "processor/PellitonV1AudioProcessor.h"

// What the companion's link reports, turned into changes of the processor and the sequencer. Every
// callback but the link-down notice runs on the link's reading thread; those that touch the
// engine take the link lock, which the audio block holds for each linked block.

void PellitonV1AudioProcessor::markLinkUiDirty()
{
    // The latest edge wins: a link that went down and up again between two paints stays up.
    UiFlags::set (uiFlags.enablePitchKnob, false);
    UiFlags::set (uiFlags.disablePitchKnob, true);
}

void PellitonV1AudioProcessor::resetPeerPitchRamps()
{
    UiFlags::set (uiFlags.disablePitchKnob, false);
    UiFlags::set (uiFlags.enablePitchKnob, true);

    // The smoothers belong to the audio thread, and this may run on a thread that cannot wait for
    // a block: the next block ends every glide before it renders.
    modulatorHost.rampResetPending.store (true, std::memory_order_release);
}

void PellitonV1AudioProcessor::onPeerModuleData (ModulatorAddress address, std::int32_t selector, std::int32_t kind,
                                                 ModulatorProgression& progression, juce::MemoryBlock data)
{
    modulatorHost.chainBuiltByLink.store (true, std::memory_order_relaxed);
    modulatorHost.applyModulatorUpdate (address, selector, kind, progression, data);
}

void PellitonV1AudioProcessor::onPeerMidi (juce::MidiBuffer& buffer)
{
    const juce::ScopedLock sl (modulatorHost.linkLock);

    // Only a linked, note-triggered first module takes link MIDI; for any other the events would
    // wait in the queue and fire, long stale, once one arrives.
    auto* module = modulatorHost.getFirstModule();
    if (module == nullptr || module->getProgression().type != progressionNoteTriggered || ! isSequencerLinked())
        return;

    const auto latest = longestMidiDelaySeconds * (double) juce::jmax (0, sampleRate);
    for (const auto metadata : buffer)
    {
        const auto due = juce::jlimit (0.0, latest, (double) metadata.samplePosition);
        // A full queue keeps what it has: the rest of a burst is dropped.
        modulatorHost.manager.pendingMidi.add (metadata.getMessage(), due);
    }
}

void PellitonV1AudioProcessor::onPeerReverse (OstrelMessage::ReverseMessage modes)
{
    const juce::ScopedLock sl (modulatorHost.linkLock);

    for (size_t slot = 0; slot < modulatorHost.incomingPeerReverse.size(); ++slot)
        if (const auto mode = modes.modes[slot]; mode >= 0 && mode <= 2)
            modulatorHost.incomingPeerReverse[slot] = mode;
}

void PellitonV1AudioProcessor::onPeerPitches (juce::Array<int> pitches)
{
    const auto copy = pitches;
    const juce::ScopedLock sl (modulatorHost.linkLock);
    modulatorHost.manager.setQuantizedPitches (copy);
}

void PellitonV1AudioProcessor::onPeerSlideTime (double seconds)
{
    modulatorHost.setPeerSlideTime (seconds);
}

void PellitonV1AudioProcessor::onPeerPlayback (OstrelMessage::PlaybackMessage::PlaybackStatus status)
{
    const juce::ScopedLock sl (modulatorHost.linkLock);

    switch ((int) status)
    {
        case OstrelMessage::PlaybackMessage::start: modulatorHost.startPlayback(); break;
        case OstrelMessage::PlaybackMessage::stop: modulatorHost.stopPlayback(); break;
        case OstrelMessage::PlaybackMessage::stopAndReset: modulatorHost.stopAndResetPlayback(); break;
        default: break;
    }
}

void PellitonV1AudioProcessor::onPeerSyncType (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type)
{
    const juce::ScopedLock sl (modulatorHost.linkLock);

    if ((int) type >= 0 && (int) type <= 2)
        modulatorHost.manager.setPlaybackSyncing ((int) type);
}

void PellitonV1AudioProcessor::onPeerStateRequest()
{
    sendStateToPeers();
}

void PellitonV1AudioProcessor::onPeerPreset (juce::String name, juce::String xmlText)
{
    // Synchronous: a state request right after it sees the new state.
    loadPreset (name, xmlText, false);
}

void PellitonV1AudioProcessor::onPeerSyncPayload (ModulatorHost::SyncSender send)
{
    modulatorHost.collectModulatorSync (std::move (send), looperBufferNumber->get());
}

void PellitonV1AudioProcessor::startLink()
{
    // Each captures the processor by plain pointer: the link stops before the processor goes.
    link.start (getInstanceId(),
                [this] { markLinkUiDirty(); },
                [this] { resetPeerPitchRamps(); },
                [this] (ModulatorAddress address, std::int32_t selector, std::int32_t kind, ModulatorProgression& progression,
                        juce::MemoryBlock data) { onPeerModuleData (address, selector, kind, progression, std::move (data)); },
                [this] (juce::MidiBuffer& buffer) { onPeerMidi (buffer); },
                [this] (OstrelMessage::ReverseMessage modes) { onPeerReverse (modes); },
                [this] (juce::Array<int> pitches) { onPeerPitches (std::move (pitches)); },
                [this] (double seconds) { onPeerSlideTime (seconds); },
                [this] (OstrelMessage::PlaybackMessage::PlaybackStatus status) { onPeerPlayback (status); },
                [this] (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type) { onPeerSyncType (type); },
                [this] { onPeerStateRequest(); },
                [this] (juce::String name, juce::String xml) { onPeerPreset (std::move (name), std::move (xml)); },
                [this] (IpcLink::SyncSender send) { onPeerSyncPayload (std::move (send)); });
}
