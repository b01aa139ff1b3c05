#include "processor/PellitonV1AudioProcessor.h"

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
        if (auto* module = modulatorHost.getFirstModule();
            module != nullptr && module->getProgression().type == progressionPerLoopCycle && module->getRunState() == 0)
            module->advanceLane (slotIndex);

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

// What stays fixed while renderLooper renders one segment of one looper.
struct PellitonV1AudioProcessor::RenderSettings
{
    int channels;
    int outputChannels;
    int slotIndex;
    bool reverse;
    bool linked;
    int crossfade;
    bool rampActive;
    float gainFrom;
    float gainTo;
    float rampDenominator;
    float blockLength;
    bool infiniteHold;
    std::uint64_t holdLength;
    int wetChannels;
    float* wet[2];
    // A mono loop with stereo outputs is added to the second wet channel too.
    bool monoToBoth;

    // The gain ramp of a direction change at block index n.
    float rampAt (int n) const noexcept
    {
        if (! rampActive)
            return 1.0f;
        return blockLength > 1.0f ? gainFrom + (gainTo - gainFrom) * (float) n / rampDenominator : gainFrom;
    }
};

void PellitonV1AudioProcessor::renderLooper (Looper& looper, int start, int count, int channels, int outputChannels,
                                             int slotIndex, bool reverse, bool linked, float gainFrom, float gainTo)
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

    // Ratio target: while the sequencer plays, its pitch for this slot (the block holds the link lock).
    if (linked && modulatorHost.getFirstModule() != nullptr)
        looper.ratioSmoother.setTargetValue (ratioForSemitones (quantiseSemitones (modulatorHost.getLooperPitchOffsetLocked (slotIndex))));
    else
        looper.ratioSmoother.setTargetValue (getCurrentRatio());

    RenderSettings settings {};
    settings.channels = channels;
    settings.outputChannels = outputChannels;
    settings.slotIndex = slotIndex;
    settings.reverse = reverse;
    settings.linked = linked;
    settings.crossfade = xf;
    // Gain ramp of a direction change
    settings.rampActive = ! (juce::approximatelyEqual (gainFrom, 1.0f) && juce::approximatelyEqual (gainTo, 1.0f));
    settings.gainFrom = gainFrom;
    settings.gainTo = gainTo;
    settings.rampDenominator = (float) (blockSize - 1);
    settings.blockLength = (float) blockSize;
    settings.infiniteHold = isHoldInfinite();
    settings.holdLength = getHoldLengthSamples();
    settings.wetChannels = juce::jmin (wetBuffer.getNumChannels(), 2);
    // (Asking for a write pointer marks the wet buffer as holding something: only when it will.)
    for (int channel = 0; channel < settings.wetChannels && count > 0; ++channel)
        settings.wet[channel] = wetBuffer.getWritePointer (channel);
    settings.monoToBoth = channels == 1 && outputChannels == 2 && settings.wetChannels > 1;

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

    // A resume lasts one render call.
    if (looper.getState() == Looper::resuming || looper.getState() == Looper::resumingWhilePausing)
        looper.setState (Looper::playing);
}

int PellitonV1AudioProcessor::steadyRunLength (const Looper& looper, int remaining, const RenderSettings& settings) const noexcept
{
    // The start of a pass crossfades with the neighbouring pass's tail.
    if (looper.position - (double) looper.windowStart < (double) settings.crossfade)
        return 0;

    // Steady runs read every loop channel they write: stereo to stereo, mono to mono or to both.
    const auto bufferChannels = looper.buffer->getNumChannels();
    const auto layoutHandled = (settings.channels == 2 && bufferChannels >= 2 && settings.wetChannels == 2)
                            || (settings.channels == 1 && bufferChannels >= 1 && settings.wetChannels >= 1);
    if (! layoutHandled)
        return 0;

    switch (looper.getState())
    {
        case Looper::fadingIn:
        case Looper::beingReplaced:
            return remaining;

        case Looper::playing:
        {
            // The hold expires at the first sample that starts with more than the hold played.
            if (settings.infiniteHold)
                return remaining;
            if (looper.samplesPlayed > settings.holdLength)
                return 0;
            const auto beforeExpiry = settings.holdLength - looper.samplesPlayed + 1;
            return (int) juce::jmin ((std::uint64_t) remaining, beforeExpiry);
        }

        case Looper::fadingOut:
        case Looper::pausing:
            // The sample that completes the fade stops the looper.
            return juce::jlimit (0, remaining, looper.fadeLength - 1 - looper.fadeCounter);

        default:
            // Idle, paused and resuming loopers are rendered sample by sample.
            return 0;
    }
}

namespace
{
// One steady run of a looper: what stays fixed, and the few values that move, as locals the
// compiler can keep in registers (nothing in the loop is stored anywhere but the wet buffer).
struct SteadyRun
{
    bool reverse;
    bool silent; // a skipped pass
    double windowStart;
    double crossfade;
    double wrapAfter; // forwards the pass wraps past this position, backwards below windowStart
    const float* source[2];
    int capacity;
    int length;
    int fadeLength;
    bool rampActive;
    float gainFrom, gainTo, rampDenominator;
    bool longBlock; // more than one sample: the ramp moves
    float* wet[2];
    bool monoToBoth;

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> smoother;
    double position;
    std::uint64_t samplesPlayed;
    int fadeCounter;
    bool wrapped = false;
};

// Renders up to `maximum` samples from block index `first`, with one or two loop channels and the
// looper in state `state` throughout, by the same arithmetic as the sample-by-sample way; returns
// the samples rendered. It stops before a sample in the crossfade region and after the sample
// that wraps.
template <int loopChannels, int state>
int renderSteadyFrames (SteadyRun& run, int first, int maximum) noexcept
{
    int k = 0;
    for (; k < maximum; ++k)
    {
        if (run.position - run.windowStart < run.crossfade)
            break;

        const auto n = first + k;
        const auto step = run.smoother.getNextValue();

        float envelope = 1.0f;
        if constexpr (state == Looper::fadingIn)
            envelope = run.fadeLength > 0 ? (float) run.samplesPlayed / (float) run.fadeLength : 1.0f;
        else if constexpr (state != Looper::playing)
            envelope = run.fadeLength > 0 ? (float) (run.fadeLength - run.fadeCounter) / (float) run.fadeLength : 0.0f;
        envelope = juce::jlimit (0.0f, 1.0f, envelope);

        float rampFactor = 1.0f;
        if (run.rampActive)
            rampFactor = run.longBlock ? run.gainFrom + (run.gainTo - run.gainFrom) * (float) n / run.rampDenominator : run.gainFrom;

        // The loop's samples at the position, linearly interpolated as interpolate() does.
        const auto index = (int) run.position;
        const auto audible = ! run.silent && index >= 0 && index < run.capacity;
        const auto fraction = run.position - (double) index;
        auto next = index + 1 < run.length ? index + 1 : 0;
        if (next >= run.capacity)
            next = 0;

        for (int channel = 0; channel < loopChannels; ++channel)
        {
            float sample = 0.0f;
            if (audible)
            {
                const auto* samples = run.source[channel];
                sample = (float) ((double) samples[next] * fraction + (double) samples[index] * (1.0 - fraction));
            }
            if constexpr (state != Looper::playing) // (a playing looper's envelope is 1)
                sample *= envelope;
            sample *= rampFactor;

            run.wet[channel][n] += sample;
            if (loopChannels == 1 && run.monoToBoth)
                run.wet[1][n] += sample;
        }

        if constexpr (state == Looper::beingReplaced)
            run.fadeCounter = juce::jmin (run.fadeCounter + 1, run.fadeLength);
        else if constexpr (state == Looper::fadingOut || state == Looper::pausing)
            ++run.fadeCounter;

        run.position += run.reverse ? -step : step;
        ++run.samplesPlayed;

        if (run.reverse ? run.position < run.windowStart : run.position > run.wrapAfter)
        {
            run.wrapped = true;
            return k + 1;
        }
    }

    return k;
}

// The loop above for the looper's state and channel count.
template <int loopChannels>
int renderSteadyFramesInState (int state, SteadyRun& run, int first, int maximum) noexcept
{
    switch (state)
    {
        case Looper::fadingIn: return renderSteadyFrames<loopChannels, Looper::fadingIn> (run, first, maximum);
        case Looper::playing: return renderSteadyFrames<loopChannels, Looper::playing> (run, first, maximum);
        case Looper::beingReplaced: return renderSteadyFrames<loopChannels, Looper::beingReplaced> (run, first, maximum);
        case Looper::fadingOut: return renderSteadyFrames<loopChannels, Looper::fadingOut> (run, first, maximum);
        case Looper::pausing: return renderSteadyFrames<loopChannels, Looper::pausing> (run, first, maximum);
        default: jassertfalse; return 0; // steadyRunLength allows no other state
    }
}

int renderSteadyFramesInState (int state, int loopChannels, SteadyRun& run, int first, int maximum) noexcept
{
    return loopChannels == 2 ? renderSteadyFramesInState<2> (state, run, first, maximum)
                             : renderSteadyFramesInState<1> (state, run, first, maximum);
}
} // namespace

int PellitonV1AudioProcessor::renderSteadyRun (Looper& looper, int first, int maximum, const RenderSettings& settings)
{
    const auto& buffer = *looper.buffer;

    SteadyRun run {};
    run.reverse = settings.reverse;
    run.silent = looper.skipThisPass;
    run.windowStart = (double) looper.windowStart;
    run.crossfade = (double) settings.crossfade;
    run.wrapAfter = (double) (looper.windowEnd - settings.crossfade);
    for (int channel = 0; channel < juce::jmin (settings.channels, 2); ++channel)
        run.source[channel] = buffer.getReadPointer (channel);
    run.capacity = buffer.getNumSamples();
    run.length = looper.length;
    run.fadeLength = looper.fadeLength;
    run.rampActive = settings.rampActive;
    run.gainFrom = settings.gainFrom;
    run.gainTo = settings.gainTo;
    run.rampDenominator = settings.rampDenominator;
    run.longBlock = settings.blockLength > 1.0f;
    run.wet[0] = settings.wet[0];
    run.wet[1] = settings.wet[1];
    run.monoToBoth = settings.monoToBoth;
    run.smoother = looper.ratioSmoother;
    run.position = looper.position;
    run.samplesPlayed = looper.samplesPlayed;
    run.fadeCounter = looper.fadeCounter;

    // Outside the crossfade region the neighbouring pass's tail is not heard.
    looper.inCrossfade = false;

    const auto rendered = renderSteadyFramesInState (looper.getState(), settings.channels, run, first, maximum);

    looper.ratioSmoother = run.smoother;
    looper.position = run.position;
    looper.samplesPlayed = run.samplesPlayed;
    looper.fadeCounter = run.fadeCounter;

    // A wrap draws the next window and starts the next pass, whose crossfade the next run meets.
    if (run.wrapped)
    {
        if (run.reverse)
            looper.position = run.wrapAfter;
        wrapLooper (looper, settings.reverse, settings.linked, settings.slotIndex);
    }

    return rendered;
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

    const auto rampFactor = settings.rampAt (n);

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

void PellitonV1AudioProcessor::renderWithDirections (Looper& looper, int start, int count, int channels,
                                                     int outputChannels, int slotIndex, bool reverseChanged, bool linked)
{
    const auto [direction, changed] = directionsFor (slotIndex, reverseChanged, linked);

    renderLooper (looper, start, count, channels, outputChannels, slotIndex, direction, linked, 1.0f, changed ? 0.0f : 1.0f);

    if (changed)
    {
        // The second pass continues from where the first left the looper.
        if (direction)
            looper.windowEnd = looper.previousEnd;
        else
            looper.previousEnd = looper.windowEnd;

        renderLooper (looper, start, count, channels, outputChannels, slotIndex, ! direction, linked, 0.0f, 1.0f);
    }
}
