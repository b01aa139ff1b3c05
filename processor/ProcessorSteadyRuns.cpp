#include "processor/PellitonV1AudioProcessor.h"

#include "processor/LooperRenderSettings.h"

#include <cstring>
#include <limits>

// Steady runs that stay inside the loop render two samples at a time where SSE2 is there (every
// x86-64 processor).
#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMARIN_STEADY_RUNS_IN_PAIRS 1
#else
 #define VELMARIN_STEADY_RUNS_IN_PAIRS 0
#endif

// Steady runs: the stretches of a looper's segment where only the position moves (no crossfade,
// no end of a fade or of the hold, no resume), rendered by the same arithmetic as renderSample
// without its per-sample state checks.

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
// The envelope of a looper in `state` at the given counters, as renderSample works it out.
template <int state>
float envelopeAt (std::uint64_t samplesPlayed, int fadeCounter, int fadeLength) noexcept
{
    float envelope = 1.0f;
    if constexpr (state == Looper::fadingIn)
        envelope = fadeLength > 0 ? (float) samplesPlayed / (float) fadeLength : 1.0f;
    else if constexpr (state != Looper::playing)
        envelope = fadeLength > 0 ? (float) (fadeLength - fadeCounter) / (float) fadeLength : 0.0f;
    return juce::jlimit (0.0f, 1.0f, envelope);
}

// A fade's counter after one more sample: a replaced looper's stops at the fade's length.
template <int state>
int fadeCounterAfter (int fadeCounter, int fadeLength) noexcept
{
    if constexpr (state == Looper::beingReplaced)
        return juce::jmin (fadeCounter + 1, fadeLength);
    else if constexpr (state == Looper::fadingOut || state == Looper::pausing)
        return fadeCounter + 1;
    else
        return fadeCounter;
}

// Where a looper's rendered samples go: the wet channels, with a direction change's ramp by block
// index (null without one).
struct WetTarget
{
    float* left;
    float* right;
    bool monoToBoth; // a mono loop with stereo outputs
    const float* ramp;

    // Adds one sample of each loop channel at index n: its state's envelope at the given
    // counters, then the ramp, as renderSample applies them.
    template <int loopChannels, int state>
    void add (int n, float leftSample, float rightSample, std::uint64_t samplesPlayed, int fadeCounter, int fadeLength) const noexcept
    {
        if constexpr (state != Looper::playing) // (a playing looper's envelope is 1)
        {
            const auto envelope = envelopeAt<state> (samplesPlayed, fadeCounter, fadeLength);
            leftSample *= envelope;
            rightSample *= envelope;
        }
        if (ramp != nullptr)
        {
            leftSample *= ramp[n];
            rightSample *= ramp[n];
        }

        left[n] += leftSample;
        if constexpr (loopChannels == 2)
            right[n] += rightSample;
        else if (monoToBoth)
            right[n] += leftSample;
    }
};

// One steady run of a looper: what stays fixed, and the few values that move.
struct SteadyRun
{
    // What stays fixed. The loops take a copy of it: stores to the wet buffer and the scratch could
    // otherwise alias its fields and send every sample through memory.
    struct Fixed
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
        WetTarget wet;
        // A direction change's first pass records, by block index, its positions and samples (or null).
        double* recordedPositions;
        float* recordedSamples[2];
    };
    Fixed fixed;

    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> smoother;
    double position;
    std::uint64_t samplesPlayed;
    int fadeCounter;
    bool wrapped = false;

    // Takes back the moving values a loop kept in locals; returns the samples it rendered.
    int finish (const juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>& newSmoother, double newPosition,
                std::uint64_t newSamplesPlayed, int newFadeCounter, int rendered) noexcept
    {
        smoother = newSmoother;
        position = newPosition;
        samplesPlayed = newSamplesPlayed;
        fadeCounter = newFadeCounter;
        return rendered;
    }
};

// Renders up to `maximum` samples from block index `first`, with one or two loop channels and the
// looper in state `state` throughout; returns the samples rendered. It stops before a sample in
// the crossfade region and after the sample that wraps. `inside`: every position of the run lies
// within the loop, at least one sample before its end, and the steps are positive (see
// runStaysInside), so the interpolation needs no bounds checks and forwards the run cannot move
// back into the crossfade region. What the loop reads and moves lives in locals: stores to the
// wet buffer could otherwise alias the run's fields and send every sample through memory.
template <int loopChannels, int state, bool inside>
int renderSteadyFrames (SteadyRun& run, int first, int maximum) noexcept
{
    const auto [reverse, silent, windowStart, crossfade, wrapAfter, source, capacity, length, fadeLength, wet,
                recordedPositions, recordedSamples] = run.fixed;
    const auto* const left = source[0];
    const auto* const right = source[loopChannels - 1];
    auto smoother = run.smoother;
    auto position = run.position;
    auto samplesPlayed = run.samplesPlayed;
    auto fadeCounter = run.fadeCounter;

    int k = 0;
    for (; k < maximum; ++k)
    {
        if ((reverse || ! inside) && position - windowStart < crossfade)
            break;

        const auto n = first + k;
        const auto step = smoother.getNextValue();

        // The loop's samples at the position, linearly interpolated as interpolate() does.
        float leftSample = 0.0f, rightSample = 0.0f;
        if (! silent)
        {
            const auto index = (int) position;
            if (inside || (index >= 0 && index < capacity))
            {
                const auto fraction = position - (double) index;
                auto next = index + 1;
                if constexpr (! inside)
                    if (next >= length || next >= capacity)
                        next = 0;

                leftSample = (float) ((double) left[next] * fraction + (double) left[index] * (1.0 - fraction));
                if constexpr (loopChannels == 2)
                    rightSample = (float) ((double) right[next] * fraction + (double) right[index] * (1.0 - fraction));
            }

            if (recordedPositions != nullptr)
            {
                recordedPositions[n] = position;
                recordedSamples[0][n] = leftSample;
                recordedSamples[1][n] = rightSample;
            }
        }

        wet.template add<loopChannels, state> (n, leftSample, rightSample, samplesPlayed, fadeCounter, fadeLength);

        fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        position += reverse ? -step : step;
        ++samplesPlayed;

        if (reverse ? position < windowStart : position > wrapAfter)
        {
            run.wrapped = true;
            ++k;
            break;
        }
    }

    return run.finish (smoother, position, samplesPlayed, fadeCounter, k);
}

#if VELMARIN_STEADY_RUNS_IN_PAIRS
// The envelopes of four samples in a row from the given counters, each as envelopeAt gives it.
// A fade-in's count must be below 2^53, where a double holds it exactly.
template <int state>
__m128 envelopesOfFour (std::uint64_t samplesPlayed, int fadeCounter, int fadeLength) noexcept
{
    if constexpr (state == Looper::playing)
    {
        return _mm_set1_ps (1.0f);
    }
    else
    {
        if (fadeLength <= 0)
            return _mm_set1_ps (envelopeAt<state> (samplesPlayed, fadeCounter, fadeLength));

        __m128 numerators;
        if constexpr (state == Looper::fadingIn)
        {
            const auto count = (double) samplesPlayed;
            numerators = _mm_movelh_ps (_mm_cvtpd_ps (_mm_set_pd (count + 1.0, count)),
                                        _mm_cvtpd_ps (_mm_set_pd (count + 3.0, count + 2.0)));
        }
        else
        {
            int counters[4];
            counters[0] = fadeCounter;
            for (int i = 1; i < 4; ++i)
                counters[i] = fadeCounterAfter<state> (counters[i - 1], fadeLength);
            numerators = _mm_cvtepi32_ps (_mm_set_epi32 (fadeLength - counters[3], fadeLength - counters[2],
                                                         fadeLength - counters[1], fadeLength - counters[0]));
        }

        const auto envelopes = _mm_div_ps (numerators, _mm_set1_ps ((float) fadeLength));
        return _mm_max_ps (_mm_min_ps (envelopes, _mm_set1_ps (1.0f)), _mm_setzero_ps()); // as jlimit (0, 1)
    }
}

// Two floats from memory into the low half of a vector, and back.
inline __m128 loadPair (const float* source) noexcept
{
    double bits;
    std::memcpy (&bits, source, sizeof bits);
    return _mm_castpd_ps (_mm_set_sd (bits));
}

inline void storePair (float* destination, __m128 pair) noexcept
{
    const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (pair));
    std::memcpy (destination, &bits, sizeof bits);
}

// renderSteadyFrames for a run that stays inside, two samples at a time: the two positions side
// by side in one vector, each channel's two sample pairs (at the index and the next) converted and
// weighted together. Every lane computes exactly what the scalar expressions compute; an odd
// sample at the end, or one before a wrap or the crossfade region, goes the scalar way.
template <int loopChannels, int state>
int renderSteadyPairs (SteadyRun& run, int first, int maximum) noexcept
{
    const auto [reverse, silent, windowStart, crossfade, wrapAfter, source, capacity, length, fadeLength, wet,
                recordedPositions, recordedSamples] = run.fixed;
    const auto* const left = source[0];
    const auto* const right = source[loopChannels - 1];
    const auto one = _mm_set1_pd (1.0);

    auto smoother = run.smoother;
    auto position = run.position;
    auto samplesPlayed = run.samplesPlayed;
    auto fadeCounter = run.fadeCounter;

    const auto wraps = [&] (double p) { return reverse ? p < windowStart : p > wrapAfter; };
    const auto inCrossfade = [&] (double p) { return reverse && p - windowStart < crossfade; };

    // The loop's two samples at two positions, as interpolate() computes each.
    const auto interpolatePair = [] (const float* samples, __m128d fraction, __m128d rest, int a, int b) {
        const auto both = _mm_unpacklo_ps (loadPair (samples + a), loadPair (samples + b)); // s[a], s[b], s[a+1], s[b+1]
        const auto current = _mm_cvtps_pd (both);
        const auto next = _mm_cvtps_pd (_mm_movehl_ps (both, both));
        return _mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (next, fraction), _mm_mul_pd (current, rest)));
    };

    // Adds two rendered samples of a channel (their envelope and ramp applied) to the wet signal.
    const auto mixPair = [] (float* channel, int n, __m128 samples) { storePair (channel + n, _mm_add_ps (loadPair (channel + n), samples)); };

    int k = 0;
    while (k < maximum)
    {
        const auto n = first + k;
        if (inCrossfade (position))
            break;

        const auto firstPosition = position;
        const auto firstStep = smoother.getNextValue();
        const auto secondPosition = firstPosition + (reverse ? -firstStep : firstStep);

        if (k + 1 >= maximum || wraps (secondPosition) || inCrossfade (secondPosition))
        {
            // One sample alone, by the scalar loop.
            SteadyRun single = run;
            single.smoother = smoother;
            single.position = firstPosition;
            single.samplesPlayed = samplesPlayed;
            single.fadeCounter = fadeCounter;
            // (its step is already drawn: replay it)
            single.smoother.setCurrentAndTargetValue (firstStep);
            renderSteadyFrames<loopChannels, state, true> (single, n, 1);
            samplesPlayed = single.samplesPlayed;
            fadeCounter = single.fadeCounter;
            position = secondPosition;
            ++k;
            if (wraps (secondPosition))
            {
                run.wrapped = true;
                break;
            }
            continue;
        }

        const auto secondStep = smoother.getNextValue();
        const auto positions = _mm_set_pd (secondPosition, firstPosition);
        const auto indices = _mm_cvttpd_epi32 (positions);
        const auto fraction = _mm_sub_pd (positions, _mm_cvtepi32_pd (indices));
        const auto rest = _mm_sub_pd (one, fraction);
        const auto a = _mm_cvtsi128_si32 (indices);
        const auto b = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (indices, 1));

        auto leftPair = _mm_setzero_ps();
        auto rightPair = _mm_setzero_ps();
        if (! silent)
        {
            leftPair = interpolatePair (left, fraction, rest, a, b);
            if constexpr (loopChannels == 2)
                rightPair = interpolatePair (right, fraction, rest, a, b);

            if (recordedPositions != nullptr)
            {
                recordedPositions[n] = firstPosition;
                recordedPositions[n + 1] = secondPosition;
                storePair (recordedSamples[0] + n, leftPair);
                storePair (recordedSamples[1] + n, rightPair);
            }
        }

        const auto secondFadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        if constexpr (state != Looper::playing)
        {
            const auto envelopes = _mm_set_ps (0.0f, 0.0f, envelopeAt<state> (samplesPlayed + 1, secondFadeCounter, fadeLength),
                                               envelopeAt<state> (samplesPlayed, fadeCounter, fadeLength));
            leftPair = _mm_mul_ps (leftPair, envelopes);
            rightPair = _mm_mul_ps (rightPair, envelopes);
        }
        if (wet.ramp != nullptr)
        {
            const auto ramps = loadPair (wet.ramp + n);
            leftPair = _mm_mul_ps (leftPair, ramps);
            rightPair = _mm_mul_ps (rightPair, ramps);
        }

        mixPair (wet.left, n, leftPair);
        if constexpr (loopChannels == 2)
            mixPair (wet.right, n, rightPair);
        else if (wet.monoToBoth)
            mixPair (wet.right, n, leftPair);

        fadeCounter = fadeCounterAfter<state> (secondFadeCounter, fadeLength);
        samplesPlayed += 2;
        position = secondPosition + (reverse ? -secondStep : secondStep);
        k += 2;

        if (wraps (position))
        {
            run.wrapped = true;
            break;
        }
    }

    return run.finish (smoother, position, samplesPlayed, fadeCounter, k);
}
#endif

// A run's positions move one way from where it starts (each step is positive while the pitch
// glides between positive ratios): forwards up to the wrap point, backwards down to the window's
// start. They all lie inside when both ends do.
bool runStaysInside (const SteadyRun& run) noexcept
{
    if (! (run.smoother.getCurrentValue() > 0.0 && run.smoother.getTargetValue() > 0.0))
        return false;
    const auto& fixed = run.fixed;
    const auto highest = fixed.reverse ? run.position : juce::jmax (run.position, fixed.wrapAfter);
    const auto lowest = fixed.reverse ? fixed.windowStart : run.position;
    return fixed.length <= fixed.capacity && lowest >= 0.0 && highest < (double) (fixed.length - 1);
}

// The loop above for the looper's state, channel count and bounds.
template <int loopChannels, bool inside>
int renderSteadyFramesInState (int state, SteadyRun& run, int first, int maximum) noexcept
{
#if VELMARIN_STEADY_RUNS_IN_PAIRS
    if constexpr (inside)
    {
        switch (state)
        {
            case Looper::fadingIn: return renderSteadyPairs<loopChannels, Looper::fadingIn> (run, first, maximum);
            case Looper::playing: return renderSteadyPairs<loopChannels, Looper::playing> (run, first, maximum);
            case Looper::beingReplaced: return renderSteadyPairs<loopChannels, Looper::beingReplaced> (run, first, maximum);
            case Looper::fadingOut: return renderSteadyPairs<loopChannels, Looper::fadingOut> (run, first, maximum);
            case Looper::pausing: return renderSteadyPairs<loopChannels, Looper::pausing> (run, first, maximum);
            default: jassertfalse; return 0; // steadyRunLength allows no other state
        }
    }
#endif
    switch (state)
    {
        case Looper::fadingIn: return renderSteadyFrames<loopChannels, Looper::fadingIn, inside> (run, first, maximum);
        case Looper::playing: return renderSteadyFrames<loopChannels, Looper::playing, inside> (run, first, maximum);
        case Looper::beingReplaced: return renderSteadyFrames<loopChannels, Looper::beingReplaced, inside> (run, first, maximum);
        case Looper::fadingOut: return renderSteadyFrames<loopChannels, Looper::fadingOut, inside> (run, first, maximum);
        case Looper::pausing: return renderSteadyFrames<loopChannels, Looper::pausing, inside> (run, first, maximum);
        default: jassertfalse; return 0; // steadyRunLength allows no other state
    }
}

int renderSteadyFramesInState (int state, int loopChannels, SteadyRun& run, int first, int maximum) noexcept
{
    if (runStaysInside (run))
        return loopChannels == 2 ? renderSteadyFramesInState<2, true> (state, run, first, maximum)
                                 : renderSteadyFramesInState<1, true> (state, run, first, maximum);
    return loopChannels == 2 ? renderSteadyFramesInState<2, false> (state, run, first, maximum)
                             : renderSteadyFramesInState<1, false> (state, run, first, maximum);
}

// The second pass of a direction change over the first pass's samples, read backwards: at segment
// index j it plays the first pass's sample from index count - j (the sample at `endSamples` for
// j = 0, where the first pass stopped), with its own envelope and ramp.
template <int loopChannels, int state>
void mirrorFirstPass (const SteadyRun& run, int start, int count, const float* endSamples) noexcept
{
    // Locals, as in renderSteadyFrames.
    // (every pointer from the segment's start)
    const auto& target = run.fixed.wet;
    const WetTarget wet { target.left + start, target.right != nullptr ? target.right + start : nullptr, target.monoToBoth, target.ramp + start };
    // (recorded[count - j] is the first pass's sample that this pass plays at j)
    const auto* const recordedLeft = run.fixed.recordedSamples[0] + start;
    const auto* const recordedRight = run.fixed.recordedSamples[1] + start;
    const auto fadeLength = run.fixed.fadeLength;
    auto samplesPlayed = run.samplesPlayed;
    auto fadeCounter = run.fadeCounter;

    const auto mix = [&] (int j, float leftSample, float rightSample) {
        wet.template add<loopChannels, state> (j, leftSample, rightSample, samplesPlayed, fadeCounter, fadeLength);
        fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        ++samplesPlayed;
    };

    if (count <= 0)
        return;
    mix (0, endSamples[0], endSamples[1]);

    int j = 1;
#if VELMARIN_STEADY_RUNS_IN_PAIRS
    // Four at a time, the recorded samples reversed; (a fade-in's counts stay exact in doubles).
    if (state != Looper::fadingIn || samplesPlayed + (std::uint64_t) count < (1ull << 53))
    {
        for (; j + 4 <= count; j += 4)
        {
            const auto envelopes = envelopesOfFour<state> (samplesPlayed, fadeCounter, fadeLength);
            const auto ramps = _mm_loadu_ps (wet.ramp + j);
            const auto mixFour = [&] (float* channel, const float* recorded) {
                const auto samples = _mm_loadu_ps (recorded + count - j - 3);
                auto reversed = _mm_shuffle_ps (samples, samples, _MM_SHUFFLE (0, 1, 2, 3));
                if constexpr (state != Looper::playing)
                    reversed = _mm_mul_ps (reversed, envelopes);
                _mm_storeu_ps (channel + j, _mm_add_ps (_mm_loadu_ps (channel + j), _mm_mul_ps (reversed, ramps)));
            };

            mixFour (wet.left, recordedLeft);
            if constexpr (loopChannels == 2)
                mixFour (wet.right, recordedRight);
            else if (wet.monoToBoth)
                mixFour (wet.right, recordedLeft);

            samplesPlayed += 4;
            for (int step = 0; step < 4; ++step)
                fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        }
    }
#endif
    for (; j < count; ++j)
        mix (j, recordedLeft[count - j], recordedRight[count - j]);
}

template <int loopChannels>
void mirrorFirstPass (int state, const SteadyRun& run, int start, int count, const float* endSamples) noexcept
{
    switch (state)
    {
        case Looper::fadingIn: return mirrorFirstPass<loopChannels, Looper::fadingIn> (run, start, count, endSamples);
        case Looper::playing: return mirrorFirstPass<loopChannels, Looper::playing> (run, start, count, endSamples);
        case Looper::beingReplaced: return mirrorFirstPass<loopChannels, Looper::beingReplaced> (run, start, count, endSamples);
        case Looper::fadingOut: return mirrorFirstPass<loopChannels, Looper::fadingOut> (run, start, count, endSamples);
        case Looper::pausing: return mirrorFirstPass<loopChannels, Looper::pausing> (run, start, count, endSamples);
        default: jassertfalse; return; // steadyRunLength allows no other state
    }
}

int fadeCounterAfterRun (int state, int fadeCounter, int fadeLength, int count) noexcept
{
    if (state == Looper::beingReplaced)
        return count > 0 ? juce::jmin (fadeCounter + count, fadeLength) : fadeCounter;
    if (state == Looper::fadingOut || state == Looper::pausing)
        return fadeCounter + count;
    return fadeCounter;
}
// What a steady run of this looper over this segment starts from.
SteadyRun startRun (const Looper& looper, const float* ramp, bool reverse, int crossfade, int channels,
                    float* const wet[2], bool monoToBoth)
{
    const auto& buffer = *looper.buffer;

    SteadyRun run {};
    auto& fixed = run.fixed;
    fixed.reverse = reverse;
    fixed.silent = looper.skipThisPass;
    fixed.windowStart = (double) looper.windowStart;
    fixed.crossfade = (double) crossfade;
    fixed.wrapAfter = (double) (looper.windowEnd - crossfade);
    for (int channel = 0; channel < 2; ++channel)
        fixed.source[channel] = buffer.getReadPointer (juce::jmin (channel, channels - 1));
    fixed.capacity = buffer.getNumSamples();
    fixed.length = looper.length;
    fixed.fadeLength = looper.fadeLength;
    fixed.wet = { wet[0], wet[1], monoToBoth, ramp };
    run.smoother = looper.ratioSmoother;
    run.position = looper.position;
    run.samplesPlayed = looper.samplesPlayed;
    run.fadeCounter = looper.fadeCounter;
    return run;
}
} // namespace

int PellitonV1AudioProcessor::renderSteadyRun (Looper& looper, int first, int maximum, const RenderSettings& settings)
{
    auto run = startRun (looper, settings.ramp, settings.reverse, settings.crossfade, settings.channels, settings.wet, settings.monoToBoth);

    const auto recordsFirstPass = settings.memo == FirstPassMemo::record;
    if (recordsFirstPass)
    {
        run.fixed.recordedPositions = renderScratch.firstPassPositions.get();
        for (int channel = 0; channel < RenderScratch::maximumChannels; ++channel)
            run.fixed.recordedSamples[channel] = renderScratch.firstPassSamples[(size_t) channel].get();
    }

    // Outside the crossfade region the neighbouring pass's tail is not heard.
    looper.inCrossfade = false;

    const auto rendered = renderSteadyFramesInState (looper.getState(), settings.channels, run, first, maximum);

    looper.ratioSmoother = run.smoother;
    looper.position = run.position;
    looper.samplesPlayed = run.samplesPlayed;
    looper.fadeCounter = run.fadeCounter;

    // A first pass that rendered its whole segment in one run can be walked back over.
    if (recordsFirstPass && first == settings.segmentStart && rendered == settings.segmentCount && ! run.wrapped && ! run.fixed.silent)
        renderScratch.firstPass = { true, &looper, looper.buffer.get(), looper.length, first, rendered, looper.position };

    // A wrap draws the next window and starts the next pass, whose crossfade the next run meets.
    if (run.wrapped)
    {
        if (run.fixed.reverse)
            looper.position = run.fixed.wrapAfter;
        wrapLooper (looper, settings.reverse, settings.linked, settings.slotIndex);
    }

    return rendered;
}

bool PellitonV1AudioProcessor::renderMirroredPass (Looper& looper, const RenderSettings& settings)
{
    auto& firstPass = renderScratch.firstPass;
    const auto start = settings.segmentStart;
    const auto count = settings.segmentCount;
    const auto usable = firstPass.whole && firstPass.looper == &looper && firstPass.buffer == looper.buffer.get()
                     && firstPass.length == looper.length && firstPass.start == start && firstPass.count == count;
    firstPass.whole = false;

    // The same loop, not skipped, at a pitch that holds still, continuing where the first pass
    // stopped, in a state that stays steady over the whole segment.
    if (! usable || count <= 0 || looper.skipThisPass || looper.ratioSmoother.isSmoothing()
        || looper.position != firstPass.endPosition || steadyRunLength (looper, count, settings) != count)
        return false;

    // Each step of this pass must land exactly on the position the first pass read before it
    // (rounding need not undo itself). The steps are positive, so the positions are monotonic and
    // only the extreme ones need the tests of the crossfade region and the wrap.
    const auto step = looper.ratioSmoother.getTargetValue();
    const auto reverse = settings.reverse;
    const auto signedStep = reverse ? -step : step;
    const auto* positions = renderScratch.firstPassPositions.get() + start;
    int mismatches = firstPass.endPosition + signedStep != positions[count - 1] ? 1 : 0;
    int k = 0;
#if VELMARIN_STEADY_RUNS_IN_PAIRS
    {
        const auto steps = _mm_set1_pd (signedStep);
        auto differing = _mm_setzero_pd();
        for (; k + 3 <= count; k += 2)
            differing = _mm_or_pd (differing, _mm_cmpneq_pd (_mm_add_pd (_mm_loadu_pd (positions + k + 1), steps),
                                                              _mm_loadu_pd (positions + k)));
        mismatches += _mm_movemask_pd (differing);
    }
#endif
    for (; k + 1 < count; ++k)
        mismatches += positions[k + 1] + signedStep != positions[k] ? 1 : 0;

    const auto windowStart = (double) looper.windowStart;
    const auto lowestRead = reverse ? (count > 1 ? positions[1] : firstPass.endPosition) : firstPass.endPosition;
    const auto lastLanding = positions[0];
    if (mismatches != 0 || ! (step > 0.0) || lowestRead - windowStart < (double) settings.crossfade
        || (reverse ? lastLanding < windowStart : lastLanding > (double) (looper.windowEnd - settings.crossfade)))
        return false;

    auto run = startRun (looper, settings.ramp, reverse, settings.crossfade, settings.channels, settings.wet, settings.monoToBoth);
    for (int channel = 0; channel < RenderScratch::maximumChannels; ++channel)
        run.fixed.recordedSamples[channel] = renderScratch.firstPassSamples[(size_t) channel].get();

    // Only where the first pass stopped is read afresh.
    const float endSamples[2] = { interpolate (looper, 0, looper.position),
                                  settings.channels == 2 ? interpolate (looper, 1, looper.position) : 0.0f };
    const auto state = looper.getState();
    if (settings.channels == 2)
        mirrorFirstPass<2> (state, run, start, count, endSamples);
    else
        mirrorFirstPass<1> (state, run, start, count, endSamples);

    looper.inCrossfade = false;
    looper.position = positions[0];
    looper.samplesPlayed += (std::uint64_t) count;
    looper.fadeCounter = fadeCounterAfterRun (state, looper.fadeCounter, looper.fadeLength, count);
    return true;
}
