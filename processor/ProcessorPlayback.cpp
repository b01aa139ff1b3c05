#include "processor/PellitonV1AudioProcessor.h"

#include "processor/LooperRenderSettings.h"

float PellitonV1AudioProcessor::interpolate (const Looper& looper, int channel, double position) const noexcept
{
    const auto& buffer = *looper.buffer;
    const auto capacity = buffer.getNumSamples();
    const auto index = (int) position;

    // Positions stay inside the loop by construction; this only guards the buffer's bounds.
    if (index < 0 || index >= capacity || channel >= buffer.getNumChannels())
        return 0.0f;

    const auto fraction = position - (double) index;
    // Only samples [0, length) were recorded: past the last one the interpolation turns to the
    // loop's start rather than to whatever the buffer holds there.
    auto next = index + 1 < looper.length ? index + 1 : 0;
    if (next >= capacity)
        next = 0;

    const auto* samples = buffer.getReadPointer (channel);
    return (float) ((double) samples[next] * fraction + (double) samples[index] * (1.0 - fraction));
}

int PellitonV1AudioProcessor::randomBelow (int limit)
{
    return limit > 0 ? random.nextInt (limit) : 0;
}

void PellitonV1AudioProcessor::rollSkips (Looper& looper)
{
    looper.skipPreviousPass = looper.skipThisPass;
    looper.skipThisPass = looper.skipNextPass;
    looper.skipNextPass = shouldRandomSkip();

    if (looper.getState() != Looper::idle)
        redrawGridColumn (looper);
}

void PellitonV1AudioProcessor::wrapLooper (Looper& looper, bool reverse, bool linked, int slotIndex)
{
    // A first module that advances at loop wraps moves this slot's lane on.
    if (linked)
        modulatorHost.advanceLaneAtLoopWrap (slotIndex);

    rollSkips (looper);
    looper.previousEnd = looper.windowEnd;

    const auto jitter = readFloat (slopCoefficient) / 100.0f;
    const auto xf = looper.crossfade;

    if (juce::approximatelyEqual (jitter, 0.0f) || &looper == getRecorder())
    {
        looper.windowStart = 0;
        looper.windowEnd = looper.length;
    }
    else
    {
        const auto w = looper.length - 2 * xf;

        if (! readBool (macroMode))
        {
            looper.windowStart = 0;
            looper.windowEnd = w > 0 ? looper.length - randomBelow ((int) ((float) w * jitter)) : looper.length;
        }
        else
        {
            // A random window: its length varies around (1 - jitter) of the loop, and it wanders.
            const auto shorter = random.nextBool();
            const auto f = random.nextFloat();
            auto windowFloat = (1.0f - jitter) * (float) w;
            windowFloat = shorter ? windowFloat / (1.0f + f / 2.0f) : windowFloat * (1.0f + f / 2.0f);
            auto window = (int) windowFloat;
            if (window < 2 * xf)
                window = 2 * xf;
            else if (window > w)
                window = w;

            const auto oldStart = looper.windowStart;
            const auto oldEnd = looper.windowEnd;

            if (! reverse)
            {
                int start = window <= w / 3 ? randomBelow (2 * window) - window + oldStart
                                            : randomBelow (w - window);
                start = juce::jmin (start, w - window);
                start = juce::jmax (start, 0);
                looper.windowStart = start;
                looper.windowEnd = start + window;
            }
            else
            {
                auto start = oldEnd - window;
                if (start < 0)
                    start = 0;
                else if (start > looper.length - window - xf)
                    start = looper.length - window - xf;
                looper.windowStart = start;

                auto end = window <= w / 3 ? randomBelow (2 * window) - window + oldEnd
                                           : randomBelow (w - window) + window;
                if (end < window)
                    end = window;
                else if (end > w)
                    end = w;
                looper.windowEnd = end;

                // The start and end are drawn apart and can leave a pass shorter than its two
                // crossfades, or end before it starts; such a pass would wrap on every sample.
                // Keep the drawn end and the window's length, within the loop.
                if (looper.windowEnd - looper.windowStart < 2 * xf)
                {
                    looper.windowStart = juce::jmax (0, looper.windowEnd - window);
                    looper.windowEnd = juce::jmax (looper.windowEnd, looper.windowStart + 2 * xf);
                }
            }
        }
    }

    if (! reverse)
        looper.position = looper.windowStart;
}

// A looper's way through a segment, from renderLoopers down to renderRuns, is inlined into
// renderLoopers: in small blocks the calls would cost more than the work between them.
forcedinline void PellitonV1AudioProcessor::renderRuns (Looper& looper, const RenderSettings& settings)
{
    const auto start = settings.segmentStart;
    const auto count = settings.segmentCount;
    bool stopped = false;
    for (int j = 0; j < count;)
    {
        const auto steady = stopped ? 0 : steadyRunLength (looper, count - j, settings);
        if (steady > 0)
        {
            j += renderSteadyRun (looper, start + j, steady, settings);
        }
        else
        {
            renderSample (looper, start + j, settings, stopped);
            ++j;
        }
    }
}

forcedinline void PellitonV1AudioProcessor::renderLooper (Looper& looper, RenderSettings& settings, int slotIndex, bool reverse,
                                                          const float* ramp, FirstPassMemo memo)
{
    const auto xf = looper.crossfade;

    // A looper left past its window (a new window, a direction change) starts a new pass.
    if (! reverse && looper.position > looper.windowEnd - xf)
    {
        looper.position = 0.0;
        rollSkips (looper);
    }
    else if (reverse && looper.position < 0.0)
    {
        looper.position = looper.windowEnd - xf;
        rollSkips (looper);
    }

    // Ratio target: while the sequencer plays, its pitch for this slot (the block holds the link
    // lock, and has compared the sequencer's scale for this segment).
    if (settings.pitchFromSequencer)
        looper.ratioSmoother.setTargetValue (ratioForSemitones (quantiseSemitones (modulatorHost.getLooperPitchOffsetInScaleLocked (slotIndex), blockQuantization)));
    else
        looper.ratioSmoother.setTargetValue (getCurrentRatio());

    settings.slotIndex = slotIndex;
    settings.reverse = reverse;
    settings.crossfade = xf;
    settings.ramp = ramp;
    settings.memo = memo;

    if (memo != FirstPassMemo::reuse || ! renderMirroredPass (looper, settings))
        renderRuns (looper, settings);

    // A resume lasts one render call.
    if (looper.getState() == Looper::resuming || looper.getState() == Looper::resumingWhilePausing)
        looper.setState (Looper::playing);
}

void PellitonV1AudioProcessor::renderSample (Looper& looper, int n, const RenderSettings& settings, bool& stopped)
{
    const auto xf = settings.crossfade;
    const auto reverse = settings.reverse;
    const auto channels = settings.channels;
    const auto blockLength = settings.blockLength;

    const auto step = looper.ratioSmoother.getNextValue();
    auto state = looper.getState();
    const auto silent = state == Looper::idle || stopped;

    float envelope = 1.0f;
    switch (state)
    {
        case Looper::beingReplaced:
        case Looper::fadingOut:
        case Looper::pausing:
            envelope = looper.fadeLength > 0 ? (float) (looper.fadeLength - looper.fadeCounter) / (float) looper.fadeLength : 0.0f;
            break;
        case Looper::fadingIn:
            envelope = looper.fadeLength > 0 ? (float) looper.samplesPlayed / (float) looper.fadeLength : 1.0f;
            break;
        case Looper::resuming:
        case Looper::resumingWhilePausing:
            envelope = (float) n / blockLength;
            break;
        default:
            break;
    }
    envelope = juce::jlimit (0.0f, 1.0f, envelope);

    const auto rampFactor = settings.ramp != nullptr ? settings.ramp[n] : 1.0f;

    for (int channel = 0; channel < channels; ++channel)
    {
        // a. loop sample
        float sample = (silent || looper.skipThisPass) ? 0.0f : interpolate (looper, channel, looper.position);

        // b. start-of-pass crossfade with the tail of the neighbouring pass
        const auto d = looper.position - (double) looper.windowStart;
        if (d < (double) xf && ! silent)
        {
            if (! looper.inCrossfade)
                looper.tailPosition = (double) ((reverse ? looper.windowEnd : looper.previousEnd) - xf) + d;

            const auto w = xf > 0 ? juce::jlimit (0.0f, 1.0f, (float) (d / (double) xf)) : 0.0f;
            sample *= w;

            const auto tailSilent = reverse ? looper.skipNextPass : looper.skipPreviousPass;
            if (! tailSilent && ! juce::approximatelyEqual (w, 1.0f)
                && looper.tailPosition >= 0.0 && looper.tailPosition < (double) looper.length)
            {
                sample += interpolate (looper, channel, looper.tailPosition) * (1.0f - w);
                if (channel == channels - 1)
                    looper.tailPosition += reverse ? -step : step;
            }

            looper.inCrossfade = true;
        }
        else
        {
            looper.inCrossfade = false;
        }

        // c. envelope of the state
        if (state != Looper::idle && state != Looper::paused)
            sample *= envelope;

        if (state == Looper::resumingWhilePausing)
        {
            const auto old = looper.oldStreamPosition;
            auto pausing = interpolate (looper, channel, old);
            if (old < (double) xf && xf > 0)
            {
                const auto end = reverse ? looper.windowEnd : looper.previousEnd;
                pausing = pausing * (float) (old / xf) + interpolate (looper, channel, (double) end - old) * (float) (((double) xf - old) / xf);
            }
            sample += pausing * ((blockLength - (float) n) / blockLength);
        }

        // d. gain ramp, e. mix into the wet signal
        sample *= rampFactor;

        if (channel < settings.wetChannels)
            settings.wet[channel][n] += sample;
        if (settings.monoToBoth)
            settings.wet[1][n] += sample;
    }

    // Hold expiry: the envelope of the fade applies from the next sample, but this sample
    // is the fade's first and is counted.
    if (state == Looper::playing && ! settings.infiniteHold && looper.samplesPlayed > settings.holdLength)
    {
        startFadeOut (looper);
        state = Looper::fadingOut;
    }

    // Fades count up; a finished fade-out resets the looper, a finished pause fade pauses it.
    if (state == Looper::beingReplaced)
    {
        // silent once faded; stays until the promotion replaces it
        looper.fadeCounter = juce::jmin (looper.fadeCounter + 1, looper.fadeLength);
    }
    else if (state == Looper::fadingOut || state == Looper::pausing)
    {
        if (++looper.fadeCounter >= looper.fadeLength)
        {
            if (state == Looper::fadingOut)
                resetLooper (looper);
            else
                looper.setState (Looper::paused);
            stopped = true;
        }
    }

    // The pausing stream of a resume moves on with the resumed one.
    if (state == Looper::resumingWhilePausing)
        looper.oldStreamPosition += reverse ? -step : step;

    // Advance and wrap
    looper.position += reverse ? -step : step;
    ++looper.samplesPlayed;

    if (! reverse && looper.position > (double) (looper.windowEnd - xf))
    {
        wrapLooper (looper, reverse, settings.linked, settings.slotIndex);
    }
    else if (reverse && looper.position < (double) looper.windowStart)
    {
        looper.position = (double) (looper.windowEnd - xf);
        wrapLooper (looper, reverse, settings.linked, settings.slotIndex);
    }
}

forcedinline PellitonV1AudioProcessor::LooperDirections PellitonV1AudioProcessor::directionsFor (int slotIndex, bool reverseChanged,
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

forcedinline void PellitonV1AudioProcessor::renderWithDirections (Looper& looper, RenderSettings& settings, int slotIndex, bool reverseChanged)
{
    const auto [direction, changed] = directionsFor (slotIndex, reverseChanged, settings.linked);

    // A direction change ramps the first pass out and the second in.
    renderLooper (looper, settings, slotIndex, direction, changed ? renderScratch.rampOut.get() : nullptr,
                  changed ? FirstPassMemo::record : FirstPassMemo::none);

    if (changed)
    {
        // The second pass continues from where the first left the looper. While the pitch holds
        // still it walks back over the positions the first read, whose samples it reuses.
        if (direction)
            looper.windowEnd = looper.previousEnd;
        else
            looper.previousEnd = looper.windowEnd;

        renderLooper (looper, settings, slotIndex, ! direction, renderScratch.rampIn.get(), FirstPassMemo::reuse);
    }
}

bool PellitonV1AudioProcessor::renderLoopers (RenderSettings& settings, bool reverseChanged)
{
    auto promotionDue = false;

    // The sequencer's scale is compared once for all the loopers of the segment.
    if (settings.pitchFromSequencer)
        modulatorHost.refreshPitchScaleLocked();

    auto& recorder = *getRecorder();
    if (recorder.getState() != Looper::idle)
    {
        renderWithDirections (recorder, settings, getTargetSlot(), reverseChanged);
        promotionDue = recorder.getState() == Looper::fadingIn && recorder.samplesPlayed >= (std::uint64_t) recorder.fadeLength;
    }

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& looper = *looperTable[(size_t) slot].load (std::memory_order_acquire);
        const auto state = looper.getState();
        if (state != Looper::idle && state != Looper::paused)
            renderWithDirections (looper, settings, slot, reverseChanged);
    }

    return promotionDue;
}
