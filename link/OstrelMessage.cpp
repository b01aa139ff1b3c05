/*
 * Moves a message member by member so that the source keeps no payload: its blocks, MIDI buffer
 * and pitch array end up empty, while plain fields are copied.
 */
#include "link/OstrelMessage.h"

namespace
{
// Swapping into a fresh block leaves the source at size 0, which is how every block member below
// is emptied.
juce::MemoryBlock takeBlock (juce::MemoryBlock& source) noexcept
{
    juce::MemoryBlock taken;
    taken.swapWith (source);
    return taken;
}
} // namespace

OstrelMessage::OstrelMessage (OstrelMessage&& other) noexcept
{
    *this = std::move (other);
}

OstrelMessage& OstrelMessage::operator= (OstrelMessage&& other) noexcept
{
    // Without this guard a self-move would reach midi.clear() and wipe the message's own events
    // before the swap.
    if (this == &other)
        return *this;

    type = other.type;
    address = other.address;
    selector = other.selector;
    kind = other.kind;
    progression = other.progression;
    updateData = takeBlock (other.updateData);
    // Both messages hold a fixed array of five entries, so the same index is valid on each side.
    for (size_t i = 0; i < syncEntries.size(); ++i)
    {
        syncEntries[i].kind = other.syncEntries[i].kind;
        syncEntries[i].bytes = takeBlock (other.syncEntries[i].bytes);
    }
    syncLooperCount = other.syncLooperCount;
    // Clearing first means the swap hands the source an empty buffer rather than this message's
    // old events.
    midi.clear();
    midi.swapWith (other.midi);
    reverse = other.reverse;
    slideFlag = other.slideFlag;
    slideTime = other.slideTime;
    pitchesFlag = other.pitchesFlag;
    pitches = std::move (other.pitches);
    // Emptied explicitly so the source's pitches are empty whatever state the array move leaves
    // behind.
    other.pitches.clear();
    playback = other.playback;
    playbackSync = other.playbackSync;
    stateXml = std::move (other.stateXml);
    presetName = std::move (other.presetName);
    presetXml = std::move (other.presetXml);
    return *this;
}
