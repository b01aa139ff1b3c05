/*
 * Builds each OstrelMessage the companion sends: a helper makes a default message of the given
 * type, and each maker fills in only the fields that type uses. The slide time and pitch list
 * makers also raise their message's flag for the value they carry.
 */
#include "CompanionMessages.h"

namespace velmarin::companion
{

namespace
{
OstrelMessage ofType (OstrelMessage::Type::Value type)
{
    // Every field other than the type keeps its default value.
    OstrelMessage message;
    message.type = type;
    return message;
}
} // namespace

OstrelMessage makeModuleUpdate (int address, int selector, int kind, const ModulatorProgression& progression,
                                const juce::MemoryBlock& data)
{
    auto message = ofType (OstrelMessage::Type::modulatorUpdate);
    message.address = address;
    message.selector = selector;
    message.kind = kind;
    message.progression = progression;
    message.updateData = data;
    return message;
}

OstrelMessage makeSnapshotRequest()
{
    return ofType (OstrelMessage::Type::modulatorSyncRequest);
}

OstrelMessage makeMidi (const std::vector<NoteEvent>& events)
{
    // An empty event list still gives a MIDI message, with no events in it.
    auto message = ofType (OstrelMessage::Type::midi);

    for (const auto& event : events)
    {
        // Values are clamped rather than refused: channel 0 becomes 1, note 200 becomes 127, and a
        // negative sample position becomes 0.
        const auto channel = juce::jlimit (1, 16, event.channel);
        const auto note = juce::jlimit (0, 127, event.note);
        const auto velocity = (juce::uint8) juce::jlimit (0, 127, event.velocity);
        // Any velocity of zero or below clamps to 0 and makes a note-off; velocity 200 clamps to
        // 127 and stays a note-on.
        const auto midi = velocity > 0 ? juce::MidiMessage::noteOn (channel, note, velocity)
                                       : juce::MidiMessage::noteOff (channel, note);
        message.midi.addEvent (midi, juce::jmax (0, event.samplePosition));
    }

    return message;
}

OstrelMessage makeReverse (const std::array<int, 7>& modes)
{
    auto message = ofType (OstrelMessage::Type::reverse);
    // The seven modes are copied in the order given.
    std::copy (modes.begin(), modes.end(), message.reverse.modes.begin());
    return message;
}

OstrelMessage makeSlideTime (double seconds)
{
    auto message = ofType (OstrelMessage::Type::slideTime);
    message.slideFlag = true;
    message.slideTime = seconds;
    return message;
}

OstrelMessage makeQuantizedPitches (const std::vector<int>& pitches)
{
    auto message = ofType (OstrelMessage::Type::quantizedPitches);
    // The flag is raised even for an empty pitch list; the pitches keep their order.
    message.pitchesFlag = true;

    for (const auto pitch : pitches)
        message.pitches.add (pitch);

    return message;
}

OstrelMessage makePlayback (OstrelMessage::PlaybackMessage::PlaybackStatus status)
{
    auto message = ofType (OstrelMessage::Type::playback);
    message.playback = status;
    return message;
}

OstrelMessage makePlaybackSync (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type)
{
    auto message = ofType (OstrelMessage::Type::playbackSync);
    message.playbackSync = type;
    return message;
}

OstrelMessage makeStateRequest()
{
    return ofType (OstrelMessage::Type::stateRequest);
}

OstrelMessage makePresetLoad (const juce::String& name, const juce::String& xml)
{
    auto message = ofType (OstrelMessage::Type::loadPreset);
    message.presetName = name;
    // The XML text is carried as given; nothing here checks that it parses.
    message.presetXml = xml;
    return message;
}

} // namespace velmarin::companion
