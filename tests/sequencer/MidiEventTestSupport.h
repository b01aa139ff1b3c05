#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

namespace velmarin::test
{
// A three-byte MIDI event at a sample offset (or an absolute time), comparable in tests.
struct MidiEvent
{
    std::int64_t time = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    auto asTuple() const { return std::tie (time, status, data1, data2); }
    bool operator== (const MidiEvent& other) const { return asTuple() == other.asTuple(); }
    bool operator< (const MidiEvent& other) const { return asTuple() < other.asTuple(); }
};

inline std::ostream& operator<< (std::ostream& out, const MidiEvent& e)
{
    return out << "{t=" << e.time << " status=0x" << std::hex << e.status << std::dec << " " << e.data1 << " " << e.data2 << "}";
}

inline MidiEvent noteOn (std::int64_t time, int channel, int note, int velocity) { return { time, 0x90 | (channel - 1), note, velocity }; }
inline MidiEvent noteOff (std::int64_t time, int channel, int note, int velocity = 0) { return { time, 0x80 | (channel - 1), note, velocity }; }
inline MidiEvent aftertouch (std::int64_t time, int channel, int note, int pressure) { return { time, 0xA0 | (channel - 1), note, pressure }; }
inline MidiEvent controller (std::int64_t time, int channel, int number, int value) { return { time, 0xB0 | (channel - 1), number, value }; }

inline void addEvent (juce::MidiBuffer& buffer, const MidiEvent& e, int offset)
{
    const juce::uint8 bytes[] = { (juce::uint8) e.status, (juce::uint8) e.data1, (juce::uint8) e.data2 };
    buffer.addEvent (bytes, 3, offset);
}

// A buffer holding the events at their times.
inline juce::MidiBuffer midiBufferOf (const std::vector<MidiEvent>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        addEvent (buffer, e, (int) e.time);
    return buffer;
}

// The buffer's events in buffer order, with timeOffset added to each time.
inline std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& buffer, std::int64_t timeOffset = 0)
{
    std::vector<MidiEvent> events;
    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition + timeOffset, metadata.numBytes > 0 ? metadata.data[0] : 0,
                            metadata.numBytes > 1 ? metadata.data[1] : 0, metadata.numBytes > 2 ? metadata.data[2] : 0 });
    return events;
}

// The same as a synthesiser hears them: a note-on of velocity 0 reads as the note-off it means.
inline std::vector<MidiEvent> heardEventsOf (const juce::MidiBuffer& buffer, std::int64_t timeOffset = 0)
{
    auto events = eventsOf (buffer, timeOffset);
    for (auto& e : events)
        if ((e.status & 0xF0) == 0x90 && e.data2 == 0)
            e.status = 0x80 | (e.status & 0x0F);
    return events;
}

// The same, sorted, for results whose order within one sample is left open.
inline std::vector<MidiEvent> sorted (std::vector<MidiEvent> events)
{
    std::sort (events.begin(), events.end());
    return events;
}

// Events shifted by a block's timeline position, to compare several blocks as one timeline.
inline void appendShifted (std::vector<MidiEvent>& timeline, const juce::MidiBuffer& block, int offset)
{
    for (auto e : eventsOf (block))
    {
        e.time += offset;
        timeline.push_back (e);
    }
}

// Runs a module's engine over [0, totalSamples) of a timeline in blocks of blockSize, feeding
// each block the events (absolute times) that fall in it; returns every output event, as heard,
// at its absolute time. before (when set) runs ahead of each block with the block's start time.
template <typename Module, typename BeforeBlock>
std::vector<MidiEvent> runTimeline (Module& module, const std::vector<MidiEvent>& input, std::int64_t totalSamples, int blockSize,
                                    BeforeBlock before)
{
    std::vector<MidiEvent> output;
    for (std::int64_t start = 0; start < totalSamples; start += blockSize)
    {
        before (start);
        juce::MidiBuffer midi;
        for (const auto& e : input)
            if (e.time >= start && e.time < start + blockSize)
                addEvent (midi, e, (int) (e.time - start));

        module.processBlock (midi, blockSize, start, 0, false);
        for (const auto& e : heardEventsOf (midi, start))
            output.push_back (e);
    }
    return output;
}

template <typename Module>
std::vector<MidiEvent> runTimeline (Module& module, const std::vector<MidiEvent>& input, std::int64_t totalSamples, int blockSize)
{
    return runTimeline (module, input, totalSamples, blockSize, [] (std::int64_t) {});
}
} // namespace velmarin::test
