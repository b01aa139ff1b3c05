#include "processor/PellitonV1AudioProcessor.h"

// The audio thread's side of the companion's pitch glides: its slide time, and the end of every
// glide when the link goes down. (Its reverse modes per slot are read where each looper renders.)

void PellitonV1AudioProcessor::applyPeerPitchRequests (bool linked) noexcept
{
    if (modulatorHost.rampResetPending.load (std::memory_order_relaxed)
        && modulatorHost.rampResetPending.exchange (false, std::memory_order_acquire))
        for (auto& looper : looperRecords)
            looper.ratioSmoother.reset (0); // no ramp: the ratio is at its target from the next sample

    if (linked && modulatorHost.slidePending.load (std::memory_order_relaxed)
        && modulatorHost.slidePending.exchange (false, std::memory_order_acquire))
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
