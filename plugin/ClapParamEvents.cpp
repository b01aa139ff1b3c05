/*
 * Moves parameter values between the host and the processor in both directions. readInputEvents
 * collects a block's host value events into per-slot pending values and the touchedSlots list.
 * applyPendingParams then applies them, either notifying JUCE listeners at once or setting values
 * silently and queueing slot indices for notifyListenersOfHostChanges on the main thread. Changes
 * made inside the plug-in reach the listener callbacks, pass through queueOut into outQueue, and
 * emitOutputEvents turns them into host events, with the per-slot resync and endDropped flags and
 * anyResync standing in for entries a full queue lost. HostChangeScope stops a host-driven change
 * from echoing back out as a plug-in change.
 */
#include "ClapProcessorPlugin.h"
#include "ClapCallScopes.h"

#include <cmath>

// Parameter events both ways: the host's values into the processor, and the
// changes made inside the plug-in (editor, presets) out to the host.

namespace velmarin::clap
{

// Returns the last transport event found in the list, or the transport passed in when the list has
// none; a null list or null callbacks leave everything as it was.
const clapabi::TransportEvent* ProcessorPlugin::readInputEvents (const clapabi::InputEvents* in,
                                                                 const clapabi::TransportEvent* transport)
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return transport;

    const auto count = in->size (in);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = in->get (in, i);

        // Events from other spaces are skipped after reading only their header.
        if (header == nullptr || header->spaceId != clapabi::coreEventSpaceId)
            continue;

        // The size check keeps the cast below from reading a header that is shorter than the event
        // type it names.
        if (header->type == clapabi::eventParamValue && header->size >= sizeof (clapabi::ParamValueEvent))
        {
            const auto* event = reinterpret_cast<const clapabi::ParamValueEvent*> (header);
            auto* slot = findSlot (event->paramId);

            // Unknown ids and NaN or infinite values are dropped, and the slot keeps whatever
            // value was already pending.
            if (slot == nullptr || ! std::isfinite (event->value))
                continue;

            // pendingSet lets each slot enter touchedSlots only once per block, however many
            // events name it.
            if (! slot->pendingSet)
            {
                slot->pendingSet = true;
                // The pointer difference gives the slot's index. touchedSlots was reserved to
                // numSlots in buildParamSlots, so these pushes never reallocate.
                touchedSlots.push_back (static_cast<int> (slot - slots.get()));
            }

            slot->pendingPlain = event->value;   // the latest event of a block wins
        }
        else if (header->type == clapabi::eventTransport && header->size >= sizeof (clapabi::TransportEvent))
        {
            transport = reinterpret_cast<const clapabi::TransportEvent*> (header);
        }
    }

    return transport;
}

// Drains touchedSlots, converts each pending plain value to normalised, and applies it only if it
// differs from the current value; notifyListenersNow picks synchronous JUCE notification or the
// deferred hand-over.
void ProcessorPlugin::applyPendingParams (bool notifyListenersNow)
{
    for (auto index : touchedSlots)
    {
        auto& slot = slots[index];
        slot.pendingSet = false;

        const auto normalised = slot.toNormalised (slot.pendingPlain);

        // Exact comparison: an event that repeats the current value triggers neither listeners nor
        // a hand-over.
        if (slot.param->getValue() == normalised)
            continue;

        if (notifyListenersNow)
        {
            // The scope marks this parameter as host-driven, so the listener callbacks on this
            // plug-in ignore the change instead of queueing it back to the host.
            const HostChangeScope scope (this, slot.param->getParameterIndex());
            slot.param->setValueNotifyingHost (normalised);
            continue;
        }

        // JUCE's listener calls take locks, and a processor's listeners expect
        // the message thread: the value changes here, its listeners hear of it there.
        slot.param->setValue (normalised);
        handHostChangeToMainThread (index);
    }

    // Every pendingSet was already reset above, so the list can be emptied for the next block.
    touchedSlots.clear();
}

// listenersBehind stays set until the main thread has notified. The queue carries only the slot
// index, never the value.
void ProcessorPlugin::handHostChangeToMainThread (int slotIndex) noexcept
{
    if (slots[slotIndex].listenersBehind.exchange (true))
        return;   // already on its way; the main thread sends the value current then

    // If the queue is full the index is lost, so hostChangesOverflowed makes the main thread sweep
    // every slot and notify any slot whose listenersBehind is still set.
    if (! hostChangesForListeners.tryPush (slotIndex))
        hostChangesOverflowed.store (true);

    requestMainThread (mainHostChanges);
}

// Called from onMainThread and deactivate. Each notify clears listenersBehind first, so a slot
// that is both popped and met again in the overflow sweep is notified only once, with the value it
// holds at that moment.
void ProcessorPlugin::notifyListenersOfHostChanges()
{
    const auto notify = [this] (ParamSlot& slot)
    {
        if (! slot.listenersBehind.exchange (false))
            return;

        const HostChangeScope scope (this, slot.param->getParameterIndex());
        slot.param->sendValueChangedMessageToListeners (slot.param->getValue());
    };

    int index = 0;

    while (hostChangesForListeners.tryPop (index))
        notify (slots[index]);

    if (hostChangesOverflowed.exchange (false))
        for (int i = 0; i < numSlots; ++i)
            notify (slots[i]);
}

// Maps a JUCE parameter index to its slot through slotByParameterIndex and drops indices outside
// the table or without a slot; queued entries carry the normalised value unchanged.
void ProcessorPlugin::queueOut (int parameterIndex, uint8_t kind, float value)
{
    if (parameterIndex < 0 || parameterIndex >= static_cast<int> (slotByParameterIndex.size()))
        return;

    const auto slotIndex = slotByParameterIndex[static_cast<size_t> (parameterIndex)];

    if (slotIndex < 0)
        return;

    if (outQueue.tryPush ({ slotIndex, kind, value }))
        return;

    // Full queue: remember what was lost, the next emit sends the current state.
    auto& slot = slots[slotIndex];

    // A lost value needs only the slot's current value sent later, while a lost end still has to
    // close an open gesture. A lost begin sets no slot flag.
    if (kind == outValue)
        slot.resync.store (true);
    else if (kind == outEnd)
        slot.endDropped.store (true);

    anyResync.store (true);
}

void ProcessorPlugin::parameterValueChanged (int parameterIndex, float newValue)
{
    // Changes applied under a HostChangeScope came from the host, so they are not reported back to
    // it.
    if (HostChangeScope::covers (this, parameterIndex))
        return;

    queueOut (parameterIndex, outValue, newValue);
    notifyPluginSideChange();
}

void ProcessorPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (HostChangeScope::covers (this, parameterIndex))
        return;

    // Gesture entries carry no value; 0.0f only fills the field.
    queueOut (parameterIndex, gestureIsStarting ? outBegin : outEnd, 0.0f);
    notifyPluginSideChange();
}

// Marks the state dirty on every plug-in-side change. It asks the host for a params flush only
// when no process() call is running or due to send the queue.
void ProcessorPlugin::notifyPluginSideChange()
{
    requestMainThread (mainMarkDirty);

    if (AudioCallbackScope::isInside (this) || processing.load())
        return;   // the running or the next process() call sends the events

    if (hostParams != nullptr && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (&host);
}

// Drains outQueue into host events, then acts on the resync and endDropped flags. hostGestureOpen
// records what the host was actually told: repeated begins send once, and a begin the host refused
// leaves it false, so no matching end goes out.
void ProcessorPlugin::emitOutputEvents (const clapabi::OutputEvents* out)
{
    if (out == nullptr || out->tryPush == nullptr || numSlots == 0)
        return;

    const auto pushValue = [&] (ParamSlot& slot, double plain)
    {
        clapabi::ParamValueEvent event {};
        event.header = { sizeof (clapabi::ParamValueEvent), 0, clapabi::coreEventSpaceId, clapabi::eventParamValue, 0 };
        event.paramId = slot.id;
        event.cookie = nullptr;
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = plain;
        return out->tryPush (out, &event.header);
    };

    const auto pushGesture = [&] (ParamSlot& slot, bool begin)
    {
        clapabi::ParamGestureEvent event {};
        event.header = { sizeof (clapabi::ParamGestureEvent), 0, clapabi::coreEventSpaceId,
                         begin ? clapabi::eventParamGestureBegin : clapabi::eventParamGestureEnd, 0 };
        event.paramId = slot.id;
        return out->tryPush (out, &event.header);
    };

    OutEvent event;

    while (outQueue.tryPop (event))
    {
        auto& slot = slots[event.slot];

        switch (event.kind)
        {
            case outBegin:
                if (! slot.hostGestureOpen)
                    slot.hostGestureOpen = pushGesture (slot, true);
                break;

            case outEnd:
                if (slot.hostGestureOpen)
                {
                    pushGesture (slot, false);
                    slot.hostGestureOpen = false;
                }
                break;

            default:
                // Queued normalised values go out as plain values. A push the host refuses becomes
                // a resync, which later sends the value current at that time.
                if (! pushValue (slot, slot.toPlain (event.normalised)))
                {
                    slot.resync.store (true);
                    anyResync.store (true);
                }
                break;
        }
    }

    // exchange clears the flag before the sweep, so pushes that fail inside the sweep set it again
    // for the next emit.
    if (! anyResync.exchange (false))
        return;

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[i];

        // This sends the plain form of what the parameter holds now, not the value that was lost:
        // a dropped 0.3 after which the parameter moved to 0.4 sends 0.4.
        if (slot.resync.exchange (false) && ! pushValue (slot, slot.toPlain (slot.param->getValue())))
        {
            slot.resync.store (true);
            anyResync.store (true);
        }

        // A dropped end closes the gesture only if the host had been told it was open.
        if (slot.endDropped.exchange (false) && slot.hostGestureOpen)
        {
            pushGesture (slot, false);
            slot.hostGestureOpen = false;
        }
    }
}

} // namespace velmarin::clap
