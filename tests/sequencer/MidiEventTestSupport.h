#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <tuple>
#include <vector>

namespace velmarin::test
{
// One short MIDI event as the tests write and compare them.
struct MidiEvent
{
    int time = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    auto asTuple() const { return std::tie (time, status, data1, data2); }
    bool operator== (const MidiEvent& other) const { return asTuple() == other.asTuple(); }
    bool operator< (const MidiEvent& other) const { return asTuple() < other.asTuple(); }
};

inline void PrintTo (const MidiEvent& e, std::ostream* os)
{
    *os << "{t=" << e.time << " status=0x" << std::hex << e.status << std::dec << " " << e.data1 << " " << e.data2 << "}";
}

inline MidiEvent noteOn (int time, int channel, int note, int velocity) { return { time, 0x90 | (channel - 1), note, velocity }; }
inline MidiEvent noteOff (int time, int channel, int note, int velocity = 0) { return { time, 0x80 | (channel - 1), note, velocity }; }
inline MidiEvent aftertouch (int time, int channel, int note, int pressure) { return { time, 0xA0 | (channel - 1), note, pressure }; }
inline MidiEvent controller (int time, int channel, int number, int value) { return { time, 0xB0 | (channel - 1), number, value }; }

inline juce::MidiBuffer midiBufferOf (std::initializer_list<MidiEvent> events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        buffer.addEvent (juce::MidiMessage (e.status, e.data1, e.data2), e.time);
    return buffer;
}

// The buffer's events in buffer order.
inline std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<MidiEvent> events;
    for (const auto metadata : buffer)
    {
        MidiEvent e;
        e.time = metadata.samplePosition;
        e.status = metadata.numBytes > 0 ? metadata.data[0] : 0;
        e.data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
        e.data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
        events.push_back (e);
    }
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
} // namespace velmarin::test
