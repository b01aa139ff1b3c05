#include "processor/PellitonV1AudioProcessor.h"

// The audio thread's side of the companion's playback values: its reverse modes per slot, its slide
// time and the end of every glide when the link goes down.

PellitonV1AudioProcessor::LooperDirections PellitonV1AudioProcessor::directionsFor (int slotIndex, bool reverseChanged,
                                                                                    bool linked) const noexcept
{
    const auto own = currentReverse.load (std::memory_order_relaxed);
    const auto ownNext = reverseChanged ? ! own : own;

    if (! linked)
        return { own, reverseChanged };

    // 0 follows the processor's own direction, 1 is forward, 2 reversed. The incoming modes
    // become the committed ones at the end of the block, so a change crossfades across one block.
    const auto inSlots = slotIndex >= 0 && slotIndex < ModulatorHost::numPeerReverseSlots;
    const auto committed = inSlots ? modulatorHost.committedPeerReverse[(size_t) slotIndex] : 0;
    const auto incoming = inSlots ? modulatorHost.incomingPeerReverse[(size_t) slotIndex] : 0;

    const auto direction = committed == 0 ? own : committed == 2;
    const auto next = incoming == 0 ? ownNext : incoming == 2;
    return { direction, direction != next };
}

void PellitonV1AudioProcessor::applyPeerPitchRequests (bool linked) noexcept
{
    if (modulatorHost.rampResetPending.exchange (false, std::memory_order_acquire))
        for (auto& looper : looperRecords)
            looper.ratioSmoother.reset (0); // no ramp: the ratio is at its target from the next sample

    if (linked && modulatorHost.slidePending.exchange (false, std::memory_order_acquire))
    {
        const auto steps = ModulatorHost::slideStepsAt (modulatorHost.peerSlideTime.load (std::memory_order_relaxed), sampleRate);

        // A glide in progress stops where it is; the next target glides over the new ramp.
        for (auto& looper : looperRecords)
        {
            const auto current = looper.ratioSmoother.getCurrentValue();
            looper.ratioSmoother.reset (steps);
            looper.ratioSmoother.setCurrentAndTargetValue (current);
        }
    }
}
