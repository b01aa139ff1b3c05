#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "processor/Sse2.h"

// Keeps the input history (the next recording's pre-roll) and measures its level: the largest
// channel RMS over the whole history.
//
// The history buffer is a ring: each block overwrites its oldest samples instead of moving the
// whole history along. Each channel's sum of squares runs along with it: a block adds its own
// samples' squares and takes away those of the samples it overwrites, where summing the window
// afresh would cost the whole window every block. The rounding of those updates is tracked as a
// bound. Whenever the bound could reach the sum's 36th bit (a loud stretch leaving a quiet
// window) the sum is taken afresh, oldest sample first, as the window was always summed, so that
// digital silence reads exactly 0 and a level near the threshold is the same as a fresh sum's;
// after the window has turned over 32 times it is taken afresh anyway, so rounding never drifts.
// A block at least as long as the history replaces it and is summed afresh.
class InputLevelMeter
{
public:
    static constexpr int maximumChannels = 2;
    static constexpr int turnoversBetweenFreshSums = 32;

    // The history was cleared or resized without its content: the next push sums it afresh, and
    // its oldest sample is the first.
    void invalidate() noexcept
    {
        valid = false;
        oldest = 0;
    }

    // Copies `count` samples of one history channel, from the `first`-th oldest on, into
    // destination, oldest first.
    void copyInOrder (const juce::AudioBuffer<float>& history, int channel, int first, int count, float* destination) const noexcept
    {
        const auto length = history.getNumSamples();
        jassert (first >= 0 && first + count <= length);
        const auto* samples = history.getReadPointer (channel);
        auto start = oldest + first;
        if (start >= length)
            start -= length;
        const auto beforeEnd = juce::jmin (count, length - start);
        std::memcpy (destination, samples + start, sizeof (float) * (size_t) beforeEnd);
        std::memcpy (destination + beforeEnd, samples, sizeof (float) * (size_t) (count - beforeEnd));
    }

    // Puts the block's first numSamples in place of the oldest ones and returns the level.
    float push (juce::AudioBuffer<float>& history, const juce::AudioBuffer<float>& block, int numSamples) noexcept
    {
        const auto length = history.getNumSamples();
        const auto channels = juce::jmin (history.getNumChannels(), block.getNumChannels(), maximumChannels);
        jassert (history.getNumChannels() <= maximumChannels);
        numSamples = juce::jlimit (0, length, numSamples);

        samplesSinceFreshSum += numSamples;
        const auto freshSumDue = ! valid || numSamples >= length
                              || samplesSinceFreshSum >= (long long) turnoversBetweenFreshSums * length;
        // The block's place in the ring: up to the buffer's end, and from its start.
        const auto beforeEnd = juce::jmin (numSamples, length - oldest);
        const auto afterEnd = numSamples - beforeEnd;
        // The largest channel sum gives the largest RMS: one root for the block.
        auto largestSum = 0.0;

        for (int channel = 0; channel < channels; ++channel)
        {
            auto* samples = history.getWritePointer (channel);
            const auto* input = block.getReadPointer (channel);
            auto& sum = sums[(size_t) channel];
            auto& bound = errorBounds[(size_t) channel];

            auto leaving = 0.0, entering = 0.0;
            if (! freshSumDue && afterEnd == 0)
            {
                // (the usual block, which fits before the ring's end: one pass sums both and copies)
                exchange (samples + oldest, input, numSamples, leaving, entering);
            }
            else
            {
                if (! freshSumDue)
                {
                    leaving = sumOfSquares (samples + oldest, beforeEnd) + sumOfSquares (samples, afterEnd);
                    entering = sumOfSquares (input, numSamples);
                }
                std::memcpy (samples + oldest, input, sizeof (float) * (size_t) beforeEnd);
                std::memcpy (samples, input + beforeEnd, sizeof (float) * (size_t) afterEnd);
            }

            if (! freshSumDue)
            {
                // Each partial sum is off by at most its term count times the rounding unit of
                // its total, and the two updates by one unit of theirs.
                bound += DBL_EPSILON * (double) (numSamples + 4) * (std::abs (sum) + leaving + entering);
                sum = sum - leaving + entering;
            }

            // (A sum that is not a number is summed afresh too.)
            if (freshSumDue || ! (bound <= std::abs (sum) * 0x1p-36))
            {
                const auto newOldest = (oldest + numSamples) % length;
                sum = freshSumOfSquares (samples + newOldest, length - newOldest);
                sum = freshSumOfSquares (samples, newOldest, sum);
                bound = 0.0;
            }

            largestSum = juce::jmax (largestSum, juce::jmax (0.0, sum));
        }

        oldest = length > 0 ? (oldest + numSamples) % length : 0;
        if (freshSumDue)
        {
            valid = true;
            samplesSinceFreshSum = 0;
        }

        return length > 0 ? (float) std::sqrt (largestSum / (double) length) : 0.0f;
    }

    // `sum` plus the squares of samples [0, count), in order, in double precision.
    static double freshSumOfSquares (const float* samples, int count, double sum = 0.0) noexcept
    {
        for (int i = 0; i < count; ++i)
            sum += (double) samples[i] * (double) samples[i];
        return sum;
    }

private:
#if VELMARIN_SSE2
    // A sum of squares in four interleaved parts, whose additions overlap: two vectors of two.
    struct SquaresInParts
    {
        __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();

        void add (__m128 four) noexcept
        {
            const auto first = _mm_cvtps_pd (four);
            const auto second = _mm_cvtps_pd (_mm_movehl_ps (four, four));
            low = _mm_add_pd (low, _mm_mul_pd (first, first));
            high = _mm_add_pd (high, _mm_mul_pd (second, second));
        }

        double total() const noexcept
        {
            const auto pairs = _mm_add_pd (low, high);
            return _mm_cvtsd_f64 (pairs) + _mm_cvtsd_f64 (_mm_unpackhi_pd (pairs, pairs));
        }
    };
#endif

    // Puts `count` input samples in place of as many history samples, and gives the sums of the
    // squares of both, each as sumOfSquares adds it up.
    static void exchange (float* history, const float* input, int count, double& leaving, double& entering) noexcept
    {
        int i = 0;
#if VELMARIN_SSE2
        SquaresInParts leavingParts, enteringParts;
        for (; i + 4 <= count; i += 4)
        {
            const auto old = _mm_loadu_ps (history + i);
            const auto fresh = _mm_loadu_ps (input + i);
            _mm_storeu_ps (history + i, fresh);
            leavingParts.add (old);
            enteringParts.add (fresh);
        }
        auto leavingSum = leavingParts.total();
        auto enteringSum = enteringParts.total();
#else
        double leavingSum = 0.0, enteringSum = 0.0;
#endif
        for (; i < count; ++i)
        {
            leavingSum += (double) history[i] * (double) history[i];
            enteringSum += (double) input[i] * (double) input[i];
            history[i] = input[i];
        }
        leaving = leavingSum;
        entering = enteringSum;
    }

    // The same sum in four interleaved parts, whose additions overlap (two vectors of two where
    // SSE2 is there).
    static double sumOfSquares (const float* samples, int count) noexcept
    {
        int i = 0;
#if VELMARIN_SSE2
        SquaresInParts parts;
        for (; i + 4 <= count; i += 4)
            parts.add (_mm_loadu_ps (samples + i));
        auto sum = parts.total();
#else
        double sum = 0.0;
#endif
        for (; i < count; ++i)
            sum += (double) samples[i] * (double) samples[i];
        return sum;
    }

    std::array<double, maximumChannels> sums {}, errorBounds {};
    long long samplesSinceFreshSum = 0;
    int oldest = 0;
    bool valid = false;
};
