#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Link MIDI waiting for the audio block, in due-time order (a new event goes after those with an
// equal time). Room is reserved up front: taking events never allocates or frees, so the audio
// thread may do it. Only messages of up to three bytes are kept (the sequencer reads note-ons),
// as longer ones would allocate when copied. Guarded by the link lock, which every caller holds.
class PendingMidiQueue
{
public:
    static constexpr int capacity = 512;
    static constexpr int largestMessageBytes = 3;

    PendingMidiQueue();

    // False, and nothing kept, when the queue is full, the message is longer than three bytes or
    // the due time (samples from the next block's start) is negative or no number.
    bool add (const juce::MidiMessage& message, double dueTime);

    // Moves every event due before numSamples into out (cleared first) at its due time truncated
    // to a sample, then brings the remaining events numSamples closer. out must have room for
    // capacity events (reserveFor).
    void take (int numSamples, juce::MidiBuffer& out);

    void clear() noexcept { events.clear(); }
    int size() const noexcept { return (int) events.size(); }
    double dueTimeAt (int index) const noexcept { return events[(size_t) index].dueTime; }

    // Gives a buffer room for every event the queue can hold.
    static void reserveFor (juce::MidiBuffer& buffer);

private:
    struct Event
    {
        double dueTime = 0.0;
        juce::MidiMessage message;
    };

    std::vector<Event> events;
};
