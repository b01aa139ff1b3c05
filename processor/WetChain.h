#pragma once

#include "processor/BlockGain.h"
#include "processor/BlockLimiter.h"
#include "processor/BlockStateVariableFilter.h"
#include "processor/Sse2.h"

#include <cmath>

// The wet signal's chain: a high-pass filter, a low-pass filter and the wet gain, in that order,
// computed as a juce::dsp::ProcessorChain of JUCE's filters and gain would compute it, but in one
// pass over the block (both channels, both filters and the gain per sample), which lets the
// filters' recursions overlap. processAndMix also adds the result to the output and limits it in
// the same pass, so that the limiter's recursion overlaps them too.
class WetChain
{
public:
    enum Index { highpassIndex, lowpassIndex, wetGainIndex };

    template <int index>
    auto& get() noexcept
    {
        if constexpr (index == highpassIndex)
            return highpass;
        else if constexpr (index == lowpassIndex)
            return lowpass;
        else
            return wetGain;
    }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        highpass.prepare (spec);
        lowpass.prepare (spec);
        wetGain.prepare (spec);
    }

    void reset() noexcept
    {
        highpass.reset();
        lowpass.reset();
        wetGain.reset();
    }

    void resetStatesIfNonFinite() noexcept
    {
        highpass.resetIfNonFinite();
        lowpass.resetIfNonFinite();
    }

    // Runs the chain in place over a block of one or two channels.
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
    {
        auto& block = context.getOutputBlock();
        float* wet[] = { block.getChannelPointer (0), block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr };
        run (wet, (int) block.getNumChannels(), 0, (int) block.getNumSamples(), [] (int, int, float) {});
    }

    // Runs the chain in place over samples [start, start + count) of one or two wet channels, then
    // adds each result to the same sample of the output channel and limits that.
    void processAndMix (float* const* wet, float* const* output, int numChannels, int start, int count, BlockLimiter& limiter) noexcept
    {
#if VELMARIN_SSE2
        if (numChannels >= 2 && highpass.type == BlockStateVariableFilter::Type::highpass
            && lowpass.type == BlockStateVariableFilter::Type::lowpass)
        {
            processAndMixInLanes (wet, output, start, count, limiter);
            return;
        }
#endif

        // A local copy keeps the limiter's envelopes in registers (see run()).
        auto localLimiter = limiter;
        run (wet, numChannels, start, count, [&] (int channel, int i, float value) {
            output[channel][i] = localLimiter.processSample (channel, output[channel][i] + value);
        });
        limiter = localLimiter;
    }

private:
#if VELMARIN_SSE2
    // processAndMix for two channels, the left in lane 0 and the right in lane 1 of each vector:
    // every lane computes exactly the scalar expressions of the filters, the gain and the limiter
    // (the limiter's power law, needed only above its threshold, lane by lane).
    void processAndMixInLanes (float* const* wet, float* const* output, int start, int count, BlockLimiter& limiter) noexcept
    {
        struct FilterLanes
        {
            explicit FilterLanes (const BlockStateVariableFilter& filter)
                : g (_mm_set1_ps (filter.g)), h (_mm_set1_ps (filter.h)), gPlusR2 (_mm_set1_ps (filter.g + filter.R2)),
                  s1 (_mm_set_ps (0.0f, 0.0f, filter.s1[1], filter.s1[0])), s2 (_mm_set_ps (0.0f, 0.0f, filter.s2[1], filter.s2[0]))
            {
            }

            // One step; returns the high-pass output and leaves the low-pass one in lowpassOut.
            __m128 step (__m128 input, __m128& lowpassOut) noexcept
            {
                const auto yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (input, _mm_mul_ps (s1, gPlusR2)), s2));
                const auto yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
                s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
                const auto yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
                s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
                lowpassOut = yLP;
                return yHP;
            }

            // Hands the states back, those too small to matter made zero as snapToZero makes them.
            void storeTo (BlockStateVariableFilter& filter) const noexcept
            {
                const auto snapped = [] (__m128 states) {
                    const auto kept = _mm_or_ps (_mm_cmplt_ps (states, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (states, _mm_set1_ps (1.0e-8f)));
                    return _mm_and_ps (states, kept);
                };
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, snapped (s1));
                filter.s1[0] = lanes[0];
                filter.s1[1] = lanes[1];
                _mm_store_ps (lanes, snapped (s2));
                filter.s2[0] = lanes[0];
                filter.s2[1] = lanes[1];
            }

            __m128 g, h, gPlusR2, s1, s2;
        };

        FilterLanes first (highpass), second (lowpass);
        auto gain = wetGain;

        const auto attack = _mm_set1_ps (limiter.attackCoefficient);
        const auto release = _mm_set1_ps (limiter.releaseCoefficient);
        const auto threshold = _mm_set1_ps (limiter.threshold);
        const auto signBit = _mm_set1_ps (-0.0f);
        const auto thresholdInverse = limiter.thresholdInverse;
        const auto exponent = limiter.ratioInverse - 1.0f;
        auto envelope = _mm_set_ps (0.0f, 0.0f, limiter.envelope[1], limiter.envelope[0]);

        auto* const wetLeft = wet[0];
        auto* const wetRight = wet[1];
        auto* const outLeft = output[0];
        auto* const outRight = output[1];

        for (int i = start; i < start + count; ++i)
        {
            // The high-pass, then the low-pass, then the wet gain.
            const auto input = _mm_unpacklo_ps (_mm_load_ss (wetLeft + i), _mm_load_ss (wetRight + i));
            __m128 unused, lowpassed;
            const auto highpassed = first.step (input, unused);
            second.step (highpassed, lowpassed);
            const auto value = _mm_mul_ps (lowpassed, _mm_set1_ps (gain.getNextValue()));
            _mm_store_ss (wetLeft + i, value);
            _mm_store_ss (wetRight + i, _mm_shuffle_ps (value, value, _MM_SHUFFLE (1, 1, 1, 1)));

            // Onto the output, then the limiter: the peak envelope's ballistics and the gain law.
            const auto sum = _mm_add_ps (_mm_unpacklo_ps (_mm_load_ss (outLeft + i), _mm_load_ss (outRight + i)), value);
            const auto level = _mm_andnot_ps (signBit, sum);
            const auto rising = _mm_cmpgt_ps (level, envelope);
            const auto coefficient = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
            envelope = _mm_add_ps (level, _mm_mul_ps (coefficient, _mm_sub_ps (envelope, level)));

            auto limited = sum; // (a gain of 1 below the threshold)
            if ((_mm_movemask_ps (_mm_cmplt_ps (envelope, threshold)) & 3) != 3)
            {
                alignas (16) float envelopes[4], gains[4];
                _mm_store_ps (envelopes, envelope);
                for (int channel = 0; channel < 2; ++channel)
                    gains[channel] = envelopes[channel] < limiter.threshold ? 1.0f : std::pow (envelopes[channel] * thresholdInverse, exponent);
                gains[2] = gains[3] = 1.0f;
                limited = _mm_mul_ps (_mm_load_ps (gains), sum);
            }
            _mm_store_ss (outLeft + i, limited);
            _mm_store_ss (outRight + i, _mm_shuffle_ps (limited, limited, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        first.storeTo (highpass);
        second.storeTo (lowpass);
        wetGain = gain;

        alignas (16) float envelopes[4];
        _mm_store_ps (envelopes, envelope);
        limiter.envelope[0] = envelopes[0];
        limiter.envelope[1] = envelopes[1];
    }
#endif

    template <typename Sink>
    void run (float* const* wet, int numChannels, int start, int count, Sink&& sink) noexcept
    {
        jassert (numChannels <= BlockStateVariableFilter::maximumChannels);

        // Local copies keep the filters' states in registers: stores to the block could otherwise
        // alias them and send every sample's recursion through memory.
        auto first = highpass;
        auto second = lowpass;
        auto gain = wetGain;

        if (numChannels >= 2)
        {
            for (int i = start; i < start + count; ++i)
            {
                const auto left = second.processSample (0, first.processSample (0, wet[0][i]));
                const auto right = second.processSample (1, first.processSample (1, wet[1][i]));
                const auto g = gain.getNextValue();
                wet[0][i] = left * g;
                wet[1][i] = right * g;
                sink (0, i, wet[0][i]);
                sink (1, i, wet[1][i]);
            }
        }
        else if (numChannels == 1)
        {
            for (int i = start; i < start + count; ++i)
            {
                wet[0][i] = second.processSample (0, first.processSample (0, wet[0][i])) * gain.getNextValue();
                sink (0, i, wet[0][i]);
            }
        }

        first.snapToZero();
        second.snapToZero();
        highpass = first;
        lowpass = second;
        wetGain = gain;
    }

    BlockStateVariableFilter highpass, lowpass;
    BlockGain wetGain;
};
