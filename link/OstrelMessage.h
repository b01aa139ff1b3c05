#pragma once

#include "sequencer/ModulatorProgression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// One command or reply of the link: a record able to hold any of the twelve message kinds; `type`
// says which members are meaningful.
struct OstrelMessage
{
    // Scoped so that the kinds can share their names with the members that carry them.
    struct Type
    {
        enum Value : std::int32_t
        {
            modulatorUpdate = 0,
            modulatorSyncRequest = 1,
            modulatorSync = 2,
            midi = 3,
            reverse = 4,
            slideTime = 5,
            quantizedPitches = 6,
            playback = 7,
            playbackSync = 8,
            stateRequest = 9,
            state = 10,
            loadPreset = 11
        };
    };

    // Per looper slot: 0 follow the processor's reverse parameter, 1 forward, 2 reversed.
    struct ReverseMessage
    {
        std::array<std::int32_t, 7> modes {};
        bool operator== (const ReverseMessage& other) const noexcept { return modes == other.modes; }
    };

    struct PlaybackMessage
    {
        enum PlaybackStatus : std::int32_t { start = 0, stop = 1, stopAndReset = 2 };
    };

    struct PlaybackSyncMessage
    {
        enum PlaybackSyncType : std::int32_t { off = 0, followHost = 1, followHostAndResetOnStop = 2 };
    };

    struct SyncEntry
    {
        std::int32_t kind = 0;
        juce::MemoryBlock bytes;
    };

    OstrelMessage() = default;
    OstrelMessage (const OstrelMessage&) = default;
    OstrelMessage& operator= (const OstrelMessage&) = default;
    // A move leaves the source's blocks, buffer, array and strings empty (JUCE's own block move
    // keeps the source's size).
    OstrelMessage (OstrelMessage&& other) noexcept;
    OstrelMessage& operator= (OstrelMessage&& other) noexcept;

    std::int32_t type = Type::modulatorUpdate;
    std::int32_t address = firstModuleAddress;
    std::int32_t selector = 0;
    std::int32_t kind = 0;
    ModulatorProgression progression;
    juce::MemoryBlock updateData;
    std::array<SyncEntry, 5> syncEntries;
    std::int32_t syncLooperCount = 0;
    juce::MidiBuffer midi;
    ReverseMessage reverse;
    bool slideFlag = false;
    double slideTime = 0.0;
    bool pitchesFlag = false;
    juce::Array<int> pitches;
    PlaybackMessage::PlaybackStatus playback = PlaybackMessage::start;
    PlaybackSyncMessage::PlaybackSyncType playbackSync = PlaybackSyncMessage::followHostAndResetOnStop;
    juce::String stateXml;
    juce::String presetName;
    juce::String presetXml;
};
