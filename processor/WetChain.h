#pragma once

#include "processor/BlockGain.h"
#include "processor/BlockLimiter.h"
#include "processor/BlockStateVariableFilter.h"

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
        // A local copy keeps the limiter's envelopes in registers (see run()).
        auto localLimiter = limiter;
        run (wet, numChannels, start, count, [&] (int channel, int i, float value) {
            output[channel][i] = localLimiter.processSample (channel, output[channel][i] + value);
        });
        limiter = localLimiter;
    }

private:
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
