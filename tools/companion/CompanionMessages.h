#pragma once

#include "link/OstrelMessage.h"

#include <array>
#include <vector>

namespace velmarin::companion
{

// One MIDI event the companion sends: a note-on (velocity 0 is a note-off) at a sample position of
// the instance's next blocks.
struct NoteEvent
{
    int note = 60;
    int velocity = 100;
    int channel = 1;
    int samplePosition = 0;
};

// The messages the companion sends, each a complete OstrelMessage.
OstrelMessage makeModuleUpdate (int address, int selector, int kind, const ModulatorProgression& progression,
                                const juce::MemoryBlock& data);
OstrelMessage makeSnapshotRequest();
OstrelMessage makeMidi (const std::vector<NoteEvent>& events);
OstrelMessage makeReverse (const std::array<int, 7>& modes);
OstrelMessage makeSlideTime (double seconds);
OstrelMessage makeQuantizedPitches (const std::vector<int>& pitches);
OstrelMessage makePlayback (OstrelMessage::PlaybackMessage::PlaybackStatus status);
OstrelMessage makePlaybackSync (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type);
OstrelMessage makeStateRequest();
OstrelMessage makePresetLoad (const juce::String& name, const juce::String& xml);

} // namespace velmarin::companion
