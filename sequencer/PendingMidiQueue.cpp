/*
 * Keeps short MIDI events in a preallocated list sorted by due time. add inserts each event after
 * any with an equal time. take drains the events due within the block into a MIDI buffer, then
 * shifts the rest so their times count from the next block's start.
 */
#include "sequencer/PendingMidiQueue.h"

#include <algorithm>
#include <cmath>

namespace
{
// How a MidiBuffer stores one event: its sample position, its size, its bytes.
constexpr size_t bufferBytesPerEvent = sizeof (juce::int32) + sizeof (juce::uint16) + PendingMidiQueue::largestMessageBytes;
} // namespace

PendingMidiQueue::PendingMidiQueue()
{
    events.reserve (capacity);
}

void PendingMidiQueue::reserveFor (juce::MidiBuffer& buffer)
{
    buffer.ensureSize (capacity * bufferBytesPerEvent);
}

bool PendingMidiQueue::add (const juce::MidiMessage& message, double dueTime)
{
    if ((int) events.size() >= capacity || message.getRawDataSize() > largestMessageBytes || ! (dueTime >= 0.0)
        || ! std::isfinite (dueTime))
        return false;

    // upper_bound keeps arrival order among equal times: a new event at 5.0 lands after one
    // already at 5.0.
    const auto after = std::upper_bound (events.begin(), events.end(), dueTime,
                                         [] (double time, const Event& event) { return time < event.dueTime; });
    events.insert (after, Event { dueTime, message });
    return true;
}

void PendingMidiQueue::take (int numSamples, juce::MidiBuffer& out)
{
    out.clear();

    const auto limit = (double) numSamples;
    size_t taken = 0;
    // The list is sorted, so the first event not yet due ends the scan.
    while (taken < events.size() && events[taken].dueTime < limit)
    {
        const auto& event = events[taken];
        out.addEvent (event.message, juce::jmax (0, (int) event.dueTime));
        ++taken;
    }
    events.erase (events.begin(), events.begin() + (std::ptrdiff_t) taken);

    // With numSamples 256, an event due at 300.5 becomes 44.5 for the next block.
    if (! juce::approximatelyEqual (limit, 0.0))
        for (auto& event : events)
            event.dueTime -= limit;
}
