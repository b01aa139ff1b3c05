#include "processor/PellitonV1AudioProcessor.h"

#include "processor/LooperRenderSettings.h"
#include "processor/Sse2.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

// Steady runs: the stretches of a looper's segment where only the position moves (no crossfade,
// no end of a fade or of the hold, no resume), rendered by the same arithmetic as renderSample
// without its per-sample state checks. Those that stay inside the loop render two samples at a
// time where SSE2 is there.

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

using RatioSmoother = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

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
        // A direction change's first pass records, by block index, the loop's samples it reads (or
        // null), and its positions where the second pass must check them (or null). Its samples
        // wait to be mixed together with the second pass's.
        float* recordedSamples[2];
        double* recordedPositions;
    };
    Fixed fixed;

    // The values a run moves on, held where they live (the looper's own fields, or a caller's
    // locals): a loop takes them into locals and hands them back at its end.
    RatioSmoother& smoother;
    double& position;
    std::uint64_t& samplesPlayed;
    int& fadeCounter;
    bool wrapped = false;

    // Takes back the moving values a loop kept in locals; returns the samples it rendered.
    int finish (const RatioSmoother& newSmoother, double newPosition, std::uint64_t newSamplesPlayed, int newFadeCounter,
                int rendered) noexcept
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
template <int loopChannels, int state, bool inside, bool recording>
forcedinline int renderSteadyFrames (SteadyRun& run, int first, int maximum) noexcept
{
    const auto [reverse, silent, windowStart, crossfade, wrapAfter, source, capacity, length, fadeLength, wet,
                recordedSamples, recordedPositions] = run.fixed;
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

            if constexpr (recording)
            {
                if (recordedPositions != nullptr)
                    recordedPositions[n] = position;
                recordedSamples[0][n] = leftSample;
                recordedSamples[1][n] = rightSample;
            }
        }

        if constexpr (! recording)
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

#if VELMARIN_SSE2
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
template <int loopChannels, int state, bool recording>
forcedinline int renderSteadyPairs (SteadyRun& run, int first, int maximum) noexcept
{
    const auto [reverse, silent, windowStart, crossfade, wrapAfter, source, capacity, length, fadeLength, wet,
                recordedSamples, recordedPositions] = run.fixed;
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

    // Renders the pair of samples at block index n, whose positions are given, and counts them.
    const auto renderPair = [&] (int n, double firstPosition, double secondPosition) {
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

            if constexpr (recording)
            {
                if (recordedPositions != nullptr)
                {
                    recordedPositions[n] = firstPosition;
                    recordedPositions[n + 1] = secondPosition;
                }
                storePair (recordedSamples[0] + n, leftPair);
                storePair (recordedSamples[1] + n, rightPair);

                fadeCounter = fadeCounterAfter<state> (fadeCounterAfter<state> (fadeCounter, fadeLength), fadeLength);
                samplesPlayed += 2;
                return;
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
    };

    int k = 0;

    // The pairs that can reach neither the wrap nor, backwards, the crossfade region go without
    // testing for them: a glide moves each step between the smoother's current and target values,
    // so no step is longer than the larger, and a sample's worth of room is kept for the rounding
    // of the positions.
    {
        const auto longestStep = juce::jmax (smoother.getCurrentValue(), smoother.getTargetValue());
        const auto room = reverse ? position - windowStart - crossfade - 1.0 : wrapAfter - 1.0 - position;
        const auto allPairs = maximum / 2;
        // (the division only where the room may fall short of the whole run)
        const auto clearPairs = room >= (double) (2 * allPairs) * longestStep ? allPairs
                              : room > 0.0 ? (int) juce::jmin ((double) allPairs, room / longestStep / 2.0) : 0;
        for (; k < 2 * clearPairs; k += 2)
        {
            const auto firstPosition = position;
            const auto firstStep = smoother.getNextValue();
            const auto secondPosition = firstPosition + (reverse ? -firstStep : firstStep);
            const auto secondStep = smoother.getNextValue();
            renderPair (first + k, firstPosition, secondPosition);
            position = secondPosition + (reverse ? -secondStep : secondStep);
        }
    }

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
            // One sample alone, by the scalar loop, (its step already drawn) replayed.
            auto singleSmoother = smoother;
            singleSmoother.setCurrentAndTargetValue (firstStep);
            auto singlePosition = firstPosition;
            auto singleSamplesPlayed = samplesPlayed;
            auto singleFadeCounter = fadeCounter;
            SteadyRun single { run.fixed, singleSmoother, singlePosition, singleSamplesPlayed, singleFadeCounter };
            renderSteadyFrames<loopChannels, state, true, recording> (single, n, 1);
            samplesPlayed = singleSamplesPlayed;
            fadeCounter = singleFadeCounter;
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
        renderPair (n, firstPosition, secondPosition);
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
forcedinline bool runStaysInside (const SteadyRun& run) noexcept
{
    if (! (run.smoother.getCurrentValue() > 0.0 && run.smoother.getTargetValue() > 0.0))
        return false;
    const auto& fixed = run.fixed;
    const auto highest = fixed.reverse ? run.position : juce::jmax (run.position, fixed.wrapAfter);
    const auto lowest = fixed.reverse ? fixed.windowStart : run.position;
    return fixed.length <= fixed.capacity && lowest >= 0.0 && highest < (double) (fixed.length - 1);
}

// A lambda the compiler must inline, as forcedinline does a function.
#if defined(__GNUC__)
 #define VELMARIN_INLINE_LAMBDA __attribute__ ((always_inline))
#else
 #define VELMARIN_INLINE_LAMBDA
#endif

// Calls f with the looper's channel count and state as constants, 1 or 2 and a state that steady
// runs render, and returns what it returns.
template <typename Function>
forcedinline auto withLayoutAndState (int loopChannels, int state, Function&& f) noexcept
{
    using Result = decltype (f (std::integral_constant<int, 1>(), std::integral_constant<int, Looper::playing>()));
    const auto inState = [&] (auto channels) VELMARIN_INLINE_LAMBDA {
        switch (state)
        {
            case Looper::fadingIn: return f (channels, std::integral_constant<int, Looper::fadingIn>());
            case Looper::playing: return f (channels, std::integral_constant<int, Looper::playing>());
            case Looper::beingReplaced: return f (channels, std::integral_constant<int, Looper::beingReplaced>());
            case Looper::fadingOut: return f (channels, std::integral_constant<int, Looper::fadingOut>());
            case Looper::pausing: return f (channels, std::integral_constant<int, Looper::pausing>());
            default: jassertfalse; return Result(); // steadyRunLength allows no other state
        }
    };
    if (loopChannels == 2)
        return inState (std::integral_constant<int, 2>());
    return inState (std::integral_constant<int, 1>());
}

// The loops above for the looper's channel count, state and bounds (as constants: the steady runs
// are the hot path); `recording`: a direction change's first pass, which keeps what it reads.
template <bool recording>
forcedinline int renderSteadyFramesInState (int state, int loopChannels, SteadyRun& run, int first, int maximum) noexcept
{
    const auto inside = runStaysInside (run);
    return withLayoutAndState (loopChannels, state, [&] (auto channels, auto inState) VELMARIN_INLINE_LAMBDA {
        constexpr auto layout = decltype (channels)::value;
        constexpr auto steadyState = decltype (inState)::value;
        if (inside)
#if VELMARIN_SSE2
            return renderSteadyPairs<layout, steadyState, recording> (run, first, maximum);
#else
            return renderSteadyFrames<layout, steadyState, true, recording> (run, first, maximum);
#endif
        return renderSteadyFrames<layout, steadyState, false, recording> (run, first, maximum);
    });
}

// A direction change's first pass that recorded the loop's samples without mixing them: where they
// are, its ramp out, and the counters it began with.
struct RecordedPass
{
    const float* samples[2];
    const float* rampOut;
    std::uint64_t samplesPlayed;
    int fadeCounter;
};

// Mixes the recorded pass's samples [start, start + count) into the wet signal as the pass itself
// would have: each with its envelope and the ramp out.
template <int loopChannels, int state>
void mixRecordedPass (const WetTarget& target, const RecordedPass& pass, int start, int count, int fadeLength) noexcept
{
    const WetTarget wet { target.left, target.right, target.monoToBoth, pass.rampOut };
    auto samplesPlayed = pass.samplesPlayed;
    auto fadeCounter = pass.fadeCounter;
    for (int n = start; n < start + count; ++n)
    {
        wet.template add<loopChannels, state> (n, pass.samples[0][n], pass.samples[1][n], samplesPlayed, fadeCounter, fadeLength);
        fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        ++samplesPlayed;
    }
}

// Both passes of a direction change over the segment, when the first recorded its samples and the
// second is those samples read backwards: at segment index j the first pass's sample j with its
// envelope and the ramp out, then the second pass's, the first pass's sample count - j (the sample
// at `endSamples` for j = 0, where the first pass stopped) with its own envelope and the ramp in.
// Each wet sample gets the two in that order, as mixing one pass and then the other gives it.
template <int loopChannels, int state>
void mixBothPasses (const WetTarget& target, const RecordedPass& first, int start, int count, const float* endSamples,
                    std::uint64_t samplesPlayed, int fadeCounter, int fadeLength) noexcept
{
    // Locals, as in renderSteadyFrames.
    // (every pointer from the segment's start)
    auto* const right = target.right != nullptr ? target.right + start : nullptr;
    const WetTarget wetOut { target.left + start, right, target.monoToBoth, first.rampOut + start };
    const WetTarget wetIn { target.left + start, right, target.monoToBoth, target.ramp + start };
    const auto* const recordedLeft = first.samples[0] + start;
    const auto* const recordedRight = first.samples[1] + start;
    auto firstPlayed = first.samplesPlayed;
    auto firstCounter = first.fadeCounter;

    const auto mix = [&] (int j, float firstLeft, float firstRight, float secondLeft, float secondRight) {
        wetOut.template add<loopChannels, state> (j, firstLeft, firstRight, firstPlayed, firstCounter, fadeLength);
        wetIn.template add<loopChannels, state> (j, secondLeft, secondRight, samplesPlayed, fadeCounter, fadeLength);
        firstCounter = fadeCounterAfter<state> (firstCounter, fadeLength);
        fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
        ++firstPlayed;
        ++samplesPlayed;
    };

    if (count <= 0)
        return;
    mix (0, recordedLeft[0], recordedRight[0], endSamples[0], endSamples[1]);

    int j = 1;
#if VELMARIN_SSE2
    // Four at a time, the second pass's samples reversed; (a fade-in's counts stay exact in doubles,
    // and the second pass's are the larger).
    if (state != Looper::fadingIn || samplesPlayed + (std::uint64_t) count < (1ull << 53))
    {
        for (; j + 4 <= count; j += 4)
        {
            const auto firstEnvelopes = envelopesOfFour<state> (firstPlayed, firstCounter, fadeLength);
            const auto secondEnvelopes = envelopesOfFour<state> (samplesPlayed, fadeCounter, fadeLength);
            const auto rampsOut = _mm_loadu_ps (wetOut.ramp + j);
            const auto rampsIn = _mm_loadu_ps (wetIn.ramp + j);
            const auto mixFour = [&] (float* channel, const float* recorded) {
                auto forwards = _mm_loadu_ps (recorded + j);
                const auto backwards = _mm_loadu_ps (recorded + count - j - 3);
                auto reversed = _mm_shuffle_ps (backwards, backwards, _MM_SHUFFLE (0, 1, 2, 3));
                if constexpr (state != Looper::playing)
                {
                    forwards = _mm_mul_ps (forwards, firstEnvelopes);
                    reversed = _mm_mul_ps (reversed, secondEnvelopes);
                }
                const auto once = _mm_add_ps (_mm_loadu_ps (channel + j), _mm_mul_ps (forwards, rampsOut));
                _mm_storeu_ps (channel + j, _mm_add_ps (once, _mm_mul_ps (reversed, rampsIn)));
            };

            mixFour (wetOut.left, recordedLeft);
            if constexpr (loopChannels == 2)
                mixFour (wetOut.right, recordedRight);
            else if (wetOut.monoToBoth)
                mixFour (wetOut.right, recordedLeft);

            firstPlayed += 4;
            samplesPlayed += 4;
            for (int step = 0; step < 4; ++step)
            {
                firstCounter = fadeCounterAfter<state> (firstCounter, fadeLength);
                fadeCounter = fadeCounterAfter<state> (fadeCounter, fadeLength);
            }
        }
    }
#endif
    for (; j < count; ++j)
        mix (j, recordedLeft[j], recordedRight[j], recordedLeft[count - j], recordedRight[count - j]);
}

int fadeCounterAfterRun (int state, int fadeCounter, int fadeLength, int count) noexcept
{
    if (state == Looper::beingReplaced)
        return count > 0 ? juce::jmin (fadeCounter + count, fadeLength) : fadeCounter;
    if (state == Looper::fadingOut || state == Looper::pausing)
        return fadeCounter + count;
    return fadeCounter;
}
// What a steady run of this looper over this segment starts from; it moves the looper's own values.
forcedinline SteadyRun startRun (Looper& looper, const float* ramp, bool reverse, int crossfade, int channels, float* const wet[2],
                    bool monoToBoth) noexcept
{
    const auto& buffer = *looper.buffer;
    const auto* const* samples = buffer.getArrayOfReadPointers();

    SteadyRun::Fixed fixed;
    fixed.reverse = reverse;
    fixed.silent = looper.skipThisPass;
    fixed.windowStart = (double) looper.windowStart;
    fixed.crossfade = (double) crossfade;
    fixed.wrapAfter = (double) (looper.windowEnd - crossfade);
    fixed.source[0] = samples[0];
    fixed.source[1] = samples[juce::jmin (1, channels - 1)];
    fixed.capacity = buffer.getNumSamples();
    fixed.length = looper.length;
    fixed.fadeLength = looper.fadeLength;
    fixed.wet = { wet[0], wet[1], monoToBoth, ramp };
    fixed.recordedSamples[0] = fixed.recordedSamples[1] = nullptr;
    fixed.recordedPositions = nullptr;
    return { fixed, looper.ratioSmoother, looper.position, looper.samplesPlayed, looper.fadeCounter };
}

// The exponent of the lowest set bit of x (finite, not 0): x is an odd integer times 2 to it.
int lowestBitExponent (double x) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const auto biasedExponent = (int) ((bits >> 52) & 0x7ff);
    auto significand = bits & ((std::uint64_t { 1 } << 52) - 1);
    if (biasedExponent != 0)
        significand |= std::uint64_t { 1 } << 52;
    auto exponent = juce::jmax (1, biasedExponent) - 1075;
 #if defined(__GNUC__) || defined(__clang__)
    exponent += __builtin_ctzll (significand);
 #else
    for (; (significand & 1) == 0; significand >>= 1)
        ++exponent;
 #endif
    return exponent;
}

// Whether up to `count` steps from the looper's position add without rounding: the pitch holds
// still, and the position and the step are whole multiples of one power of two, of which every
// position the run can reach is a multiple below 2^53 (so a double holds each exactly). Walking
// back by the same step then lands on each of those positions exactly.
bool stepsAddExactly (const Looper& looper, int count) noexcept
{
    const auto step = looper.ratioSmoother.getTargetValue();
    const auto position = looper.position;
    if (looper.ratioSmoother.isSmoothing() || ! (step > 0.0) || ! std::isfinite (step) || ! std::isfinite (position))
        return false;

    auto unit = lowestBitExponent (step);
    if (position != 0.0)
        unit = juce::jmin (unit, lowestBitExponent (position));
    // (a factor of two to spare for the rounding of the reach itself)
    const auto reach = std::abs (position) + (double) (count + 1) * step;
    return unit + 52 <= std::numeric_limits<double>::max_exponent && reach < std::ldexp (1.0, unit + 52);
}

// A direction change's first pass runs seldom: its bookkeeping stays out of the steady runs' way.
#if defined(__GNUC__)
 #define VELMARIN_OUT_OF_LINE __attribute__ ((noinline))
#else
 #define VELMARIN_OUT_OF_LINE
#endif

// What a direction change's first pass begins a run with, and where the run keeps what it reads:
// the samples, and the positions unless the steps add without rounding (the second pass then
// lands on them without checking). Its samples stay unmixed: the second pass mixes them with its
// own.
struct FirstPassRun
{
    double position = 0.0;
    std::uint64_t samplesPlayed = 0;
    int fadeCounter = 0;
    bool exactSteps = false;
    float* recordedSamples[2] {};
    double* recordedPositions = nullptr;
};

VELMARIN_OUT_OF_LINE FirstPassRun startFirstPassRun (const Looper& looper, RenderScratch& scratch, int segmentCount) noexcept
{
    FirstPassRun run;
    run.position = looper.position;
    run.samplesPlayed = looper.samplesPlayed;
    run.fadeCounter = looper.fadeCounter;
    run.exactSteps = stepsAddExactly (looper, segmentCount);
    for (int channel = 0; channel < RenderScratch::maximumChannels; ++channel)
        run.recordedSamples[channel] = scratch.firstPassSamples[(size_t) channel].get();
    if (! run.exactSteps)
        run.recordedPositions = scratch.firstPassPositions.get();
    return run;
}

// A first pass's run that rendered the whole segment can be walked back over: the second pass
// finds it in the scratch. One that fell short mixes the samples it left unmixed.
VELMARIN_OUT_OF_LINE void finishFirstPassRun (const Looper& looper, RenderScratch& scratch, const FirstPassRun& run, const WetTarget& wet,
                                              int first, int rendered, bool whole, int state, int channels) noexcept
{
    if (whole)
    {
        auto& firstPass = scratch.firstPass;
        firstPass.mixPending = true;
        firstPass.startSamplesPlayed = run.samplesPlayed;
        firstPass.startFadeCounter = run.fadeCounter;
        firstPass.state = state;
        firstPass.endPosition = looper.position;
        firstPass.positionsRecorded = ! run.exactSteps;
        firstPass.startPosition = run.position;
        firstPass.step = looper.ratioSmoother.getTargetValue();
        return;
    }

    const RecordedPass recorded { { run.recordedSamples[0], run.recordedSamples[1] }, wet.ramp, run.samplesPlayed, run.fadeCounter };
    withLayoutAndState (channels, state, [&] (auto loopChannels, auto inState) {
        mixRecordedPass<decltype (loopChannels)::value, decltype (inState)::value> (wet, recorded, first, rendered, looper.fadeLength);
    });
}
} // namespace

int PellitonV1AudioProcessor::renderSteadyRun (Looper& looper, int first, int maximum, const RenderSettings& settings)
{
    // A direction change's first pass records what it reads only where the second pass may walk
    // back over it: a run that may render the whole segment, and that reads the loop.
    if (settings.memo == FirstPassMemo::record && first == settings.segmentStart && maximum == settings.segmentCount
        && ! looper.skipThisPass)
        return renderFirstPassRun (looper, first, maximum, settings);
    return renderSteadyRunOf<false> (looper, first, maximum, settings);
}

// (out of line: the first pass of a direction change is the rare run, whose bookkeeping would
// otherwise crowd every other run's registers)
VELMARIN_OUT_OF_LINE int PellitonV1AudioProcessor::renderFirstPassRun (Looper& looper, int first, int maximum, const RenderSettings& settings)
{
    return renderSteadyRunOf<true> (looper, first, maximum, settings);
}

template <bool recordsFirstPass>
forcedinline int PellitonV1AudioProcessor::renderSteadyRunOf (Looper& looper, int first, int maximum, const RenderSettings& settings)
{
    auto run = startRun (looper, settings.ramp, settings.reverse, settings.crossfade, settings.channels, settings.wet, settings.monoToBoth);

    FirstPassRun firstPassRun;
    if constexpr (recordsFirstPass)
    {
        firstPassRun = startFirstPassRun (looper, renderScratch, settings.segmentCount);
        run.fixed.recordedSamples[0] = firstPassRun.recordedSamples[0];
        run.fixed.recordedSamples[1] = firstPassRun.recordedSamples[1];
        run.fixed.recordedPositions = firstPassRun.recordedPositions;
    }

    // Outside the crossfade region the neighbouring pass's tail is not heard.
    looper.inCrossfade = false;

    const auto state = looper.getState();
    const auto rendered = renderSteadyFramesInState<recordsFirstPass> (state, settings.channels, run, first, maximum);

    if constexpr (recordsFirstPass)
        finishFirstPassRun (looper, renderScratch, firstPassRun, run.fixed.wet, first, rendered,
                            rendered == settings.segmentCount && ! run.wrapped, state, settings.channels);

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
    // (the first pass, over the same segment, came straight before)
    auto& firstPass = renderScratch.firstPass;
    const auto start = settings.segmentStart;
    const auto count = settings.segmentCount;

    // The first pass's samples wait unmixed: where this pass cannot be walked back over them, they
    // go in first, as the pass would have mixed them, and this pass renders as any other.
    const RecordedPass recorded { { renderScratch.firstPassSamples[0].get(), renderScratch.firstPassSamples[1].get() },
                                  renderScratch.rampOut.get(), firstPass.startSamplesPlayed, firstPass.startFadeCounter };
    const auto refuse = [&] {
        if (std::exchange (firstPass.mixPending, false))
        {
            const WetTarget wet { settings.wet[0], settings.wet[1], settings.monoToBoth, settings.ramp };
            withLayoutAndState (settings.channels, firstPass.state, [&] (auto channels, auto inState) {
                mixRecordedPass<decltype (channels)::value, decltype (inState)::value> (wet, recorded, start, count, looper.fadeLength);
            });
        }
        return false;
    };

    // The same loop, not skipped, at a pitch that holds still, continuing where the first pass
    // stopped, in the same state, which stays steady over the whole segment.
    if (! firstPass.mixPending || count <= 0 || looper.skipThisPass || looper.ratioSmoother.isSmoothing()
        || looper.position != firstPass.endPosition || looper.getState() != firstPass.state
        || steadyRunLength (looper, count, settings) != count)
        return refuse();

    // Each step of this pass must land exactly on the position the first pass read before it
    // (rounding need not undo itself). The steps are positive, so the positions are monotonic and
    // only the extreme ones need the tests of the crossfade region and the wrap.
    const auto step = looper.ratioSmoother.getTargetValue();
    const auto reverse = settings.reverse;
    const auto signedStep = reverse ? -step : step;
    auto mismatches = 0;
    // The first pass's first position, and its second (where it stopped, for a one-sample pass).
    double firstRead, secondRead;
    if (firstPass.positionsRecorded)
    {
        const auto* positions = renderScratch.firstPassPositions.get() + start;
        mismatches = firstPass.endPosition + signedStep != positions[count - 1] ? 1 : 0;
        int k = 0;
#if VELMARIN_SSE2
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

        firstRead = positions[0];
        secondRead = count > 1 ? positions[1] : firstPass.endPosition;
    }
    else
    {
        // The first pass's steps added without rounding: the same step walks back onto its positions.
        mismatches = step != firstPass.step ? 1 : 0;
        firstRead = firstPass.startPosition;
        secondRead = count > 1 ? firstRead - signedStep : firstPass.endPosition;
    }

    const auto windowStart = (double) looper.windowStart;
    const auto lowestRead = reverse ? secondRead : firstPass.endPosition;
    const auto lastLanding = firstRead;
    if (mismatches != 0 || ! (step > 0.0) || lowestRead - windowStart < (double) settings.crossfade
        || (reverse ? lastLanding < windowStart : lastLanding > (double) (looper.windowEnd - settings.crossfade)))
        return refuse();

    // Only where the first pass stopped is read afresh.
    const float endSamples[2] = { interpolate (looper, 0, looper.position),
                                  settings.channels == 2 ? interpolate (looper, 1, looper.position) : 0.0f };
    const auto state = looper.getState();
    const WetTarget wet { settings.wet[0], settings.wet[1], settings.monoToBoth, settings.ramp };
    withLayoutAndState (settings.channels, state, [&] (auto channels, auto inState) {
        mixBothPasses<decltype (channels)::value, decltype (inState)::value> (wet, recorded, start, count, endSamples, looper.samplesPlayed,
                                                                            looper.fadeCounter, looper.fadeLength);
    });
    firstPass.mixPending = false;

    looper.inCrossfade = false;
    looper.position = firstRead;
    looper.samplesPlayed += (std::uint64_t) count;
    looper.fadeCounter = fadeCounterAfterRun (state, looper.fadeCounter, looper.fadeLength, count);
    return true;
}
