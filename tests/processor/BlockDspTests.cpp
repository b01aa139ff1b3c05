/*
 * Checks that the block-wise filters, wet chain and limiter give the same samples, within 1e-5, as
 * JUCE's StateVariableTPTFilter, Gain and Compressor. Each test runs a reference and the block
 * code over identical copies of one deterministic signal. forEachBlock feeds them blocks of
 * changing sizes and lets the test change settings between blocks. Each test then compares the two
 * buffers and, where it can, also checks that processing changed the input, so a pass-through
 * could not match.
 */
#include <gtest/gtest.h>

#include "processor/BlockLimiter.h"
#include "processor/WetChain.h"

#include <juce_dsp/juce_dsp.h>

// The wet chain's filters and the limiter are our own block-wise code; they must compute what
// JUCE's StateVariableTPTFilter, Gain and Compressor compute, sample for sample, over the settings
// the processor uses and well beyond them.
namespace
{
constexpr float tolerance = 1.0e-5f;

// Noise and a swept tone under a swelling envelope, loud enough to drive the limiter hard.
juce::AudioBuffer<float> testSignal (int channels, int samples, float amplitude, double rate)
{
    juce::AudioBuffer<float> signal (channels, samples);
    juce::Random random (7);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const auto t = (double) i / rate;
        // The frequency rises linearly from 40 Hz at the start to 8040 Hz at the end of the
        // buffer, whatever its length.
        phase += juce::MathConstants<double>::twoPi * (40.0 + 8000.0 * t / ((double) samples / rate)) / rate;
        // The swell goes between 0 and 1, so peaks reach `amplitude` at most.
        const auto swell = (float) (0.5 + 0.5 * std::sin (t * 7.0));
        for (int channel = 0; channel < channels; ++channel)
            signal.setSample (channel, i, amplitude * swell * (0.6f * (float) std::sin (phase + channel) + 0.4f * (random.nextFloat() * 2.0f - 1.0f)));
    }
    return signal;
}

// Block sizes that change from block to block, as a host's may.
template <typename Body>
void forEachBlock (int totalSamples, Body&& body)
{
    // The sizes sum to 1397 and repeat. Blocks of 1 and 7 samples test state carried across very
    // short blocks.
    static constexpr int sizes[] = { 512, 1, 64, 333, 7, 480 };
    for (int start = 0, k = 0; start < totalSamples; ++k)
    {
        // The last block is cut so that the total is never exceeded. k counts blocks, for changes
        // between them.
        const auto n = juce::jmin (sizes[k % (int) std::size (sizes)], totalSamples - start);
        body (start, n, k);
        start += n;
    }
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return largest;
}

struct ChainCase
{
    double rate;
    int channels;
    float highpass, lowpass; // cutoffs at the start; they move every block
    float resonance;
    float wetGain;
};

class WetChainComparison : public testing::TestWithParam<ChainCase>
{
};

TEST_P (WetChainComparison, MatchesJuceProcessorChainSampleForSample)
{
    const auto& setting = GetParam();
    const juce::dsp::ProcessSpec spec { setting.rate, 512, (juce::uint32) setting.channels };
    const auto totalSamples = (int) setting.rate; // one second

    using JuceChain = juce::dsp::ProcessorChain<juce::dsp::StateVariableTPTFilter<float>, juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>>;
    JuceChain reference;
    WetChain chain;
    reference.prepare (spec);
    chain.prepare (spec);

    // Generic, so that the same setup is applied to JUCE's filters and to the block versions.
    const auto configure = [&] (auto& highpass, auto& lowpass, auto& gain) {
        highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        highpass.setResonance (setting.resonance);
        lowpass.setResonance (setting.resonance);
        gain.setRampDurationSeconds (0.05);
    };
    configure (reference.get<0>(), reference.get<1>(), reference.get<2>());
    configure (chain.get<WetChain::highpassIndex>(), chain.get<WetChain::lowpassIndex>(), chain.get<WetChain::wetGainIndex>());

    auto expected = testSignal (setting.channels, totalSamples, 0.8f, setting.rate);
    auto actual = expected;

    forEachBlock (totalSamples, [&] (int start, int n, int k) {
        // Cutoffs glide up and down by block, as the cutoff smoothers move them, and the gain jumps.
        const auto sweep = 1.0f + 0.5f * (float) std::sin (k * 0.05);
        const auto highpass = juce::jmin (setting.highpass * sweep, 0.499f * (float) setting.rate);
        // The cutoffs are clamped just under half the sample rate. For example, 23000 * 1.5 =
        // 34500 at 48 kHz becomes 23952.
        const auto lowpass = juce::jmin (setting.lowpass * sweep, 0.499f * (float) setting.rate);
        // The gain alternates every 20 blocks, so the 0.05 s ramp is exercised in both directions.
        const auto gain = k % 40 < 20 ? setting.wetGain : setting.wetGain * 0.5f;

        reference.get<0>().setCutoffFrequency (highpass);
        reference.get<1>().setCutoffFrequency (lowpass);
        reference.get<2>().setGainLinear (gain);
        chain.get<WetChain::highpassIndex>().setCutoffFrequency (highpass);
        chain.get<WetChain::lowpassIndex>().setCutoffFrequency (lowpass);
        chain.get<WetChain::wetGainIndex>().setGainLinear (gain);

        auto referenceBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock ((size_t) start, (size_t) n);
        auto block = juce::dsp::AudioBlock<float> (actual).getSubBlock ((size_t) start, (size_t) n);
        reference.process (juce::dsp::ProcessContextReplacing<float> (referenceBlock));
        chain.process (juce::dsp::ProcessContextReplacing<float> (block));
    });

    EXPECT_LE (largestDifference (expected, actual), tolerance);
    // The filters must have done something: a check that cannot tell filtered from unfiltered proves nothing.
    EXPECT_GT (largestDifference (actual, testSignal (setting.channels, totalSamples, 0.8f, setting.rate)), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Settings, WetChainComparison,
                          testing::Values (ChainCase { 48000.0, 2, 50.0f, 15000.0f, 0.70710678f, 0.5f }, // the defaults
                                           ChainCase { 48000.0, 1, 50.0f, 15000.0f, 0.70710678f, 1.0f },
                                           ChainCase { 48000.0, 2, 20.0f, 23000.0f, 0.70710678f, 1.0f },
                                           ChainCase { 48000.0, 2, 2000.0f, 800.0f, 0.70710678f, 2.0f }, // crossed: a narrow band
                                           ChainCase { 44100.0, 2, 300.0f, 4000.0f, 0.3f, 0.8f },
                                           ChainCase { 96000.0, 2, 120.0f, 30000.0f, 4.0f, 0.25f },
                                           ChainCase { 22050.0, 1, 80.0f, 11000.0f, 10.0f, 1.0f }));

// The processor's output stage: the wet chain added to the dry signal and limited, in one pass
// per segment, against JUCE's chain, a whole-block add and JUCE's compressor.
TEST (WetChainTest, ProcessAndMixMatchesJuceChainAddAndCompressor)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    const auto totalSamples = 48000;

    juce::dsp::ProcessorChain<juce::dsp::StateVariableTPTFilter<float>, juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>> referenceChain;
    juce::dsp::Compressor<float> referenceLimiter;
    WetChain chain;
    BlockLimiter limiter;
    referenceChain.prepare (spec);
    chain.prepare (spec);
    // The lowpass type and the highpass cutoff are left at their defaults on both chains.
    referenceChain.get<0>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    chain.get<WetChain::highpassIndex>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    referenceChain.get<2>().setRampDurationSeconds (0.05);
    chain.get<WetChain::wetGainIndex>().setRampDurationSeconds (0.05);
    referenceLimiter.prepare (spec);
    limiter.prepare (spec);
    const auto configureLimiter = [] (auto& l) {
        l.setThreshold (-0.3f);
        l.setRatio (1000.0f);
        l.setAttack (0.001f);
        l.setRelease (10.0f);
    };
    configureLimiter (referenceLimiter);
    configureLimiter (limiter);

    const auto wetInput = testSignal (2, totalSamples, 1.5f, 48000.0);
    const auto dryInput = testSignal (2, totalSamples, 0.7f, 44100.0); // another sweep
    auto referenceWet = wetInput, wet = wetInput;
    auto referenceOutput = dryInput, output = dryInput;

    forEachBlock (totalSamples, [&] (int start, int n, int k) {
        const auto gain = k % 30 < 15 ? 1.2f : 0.4f;
        // The lowpass cutoff steps from 3000 to 5000 Hz in 200 Hz steps, repeating every 11
        // blocks.
        const auto lowpass = 3000.0f + 200.0f * (float) (k % 11);
        referenceChain.get<1>().setCutoffFrequency (lowpass);
        referenceChain.get<2>().setGainLinear (gain);
        chain.get<WetChain::lowpassIndex>().setCutoffFrequency (lowpass);
        chain.get<WetChain::wetGainIndex>().setGainLinear (gain);

        // JUCE's way: the chain over the block, then the add, then the compressor sample by sample.
        auto referenceBlock = juce::dsp::AudioBlock<float> (referenceWet).getSubBlock ((size_t) start, (size_t) n);
        referenceChain.process (juce::dsp::ProcessContextReplacing<float> (referenceBlock));
        for (int channel = 0; channel < 2; ++channel)
        {
            referenceOutput.addFrom (channel, start, referenceWet, channel, start, n);
            // The reference limits channel 0 over the whole block before channel 1.
            for (int i = start; i < start + n; ++i)
                referenceOutput.setSample (channel, i, referenceLimiter.processSample (channel, referenceOutput.getSample (channel, i)));
        }

        // One call filters the wet buffer in place, adds it to the output and limits the sum. Both
        // buffers are compared below.
        chain.processAndMix (wet.getArrayOfWritePointers(), output.getArrayOfWritePointers(), 2, start, n, limiter);
    });

    EXPECT_LE (largestDifference (referenceWet, wet), tolerance);
    EXPECT_LE (largestDifference (referenceOutput, output), tolerance);
    EXPECT_GT (largestDifference (output, dryInput), 0.01f);
}

TEST (BlockStateVariableFilterTest, BandPassAndResetMatchJuce)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    juce::dsp::StateVariableTPTFilter<float> reference;
    BlockStateVariableFilter filter;
    reference.prepare (spec);
    filter.prepare (spec);
    reference.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    filter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    reference.setCutoffFrequency (1200.0f);
    filter.setCutoffFrequency (1200.0f);

    auto expected = testSignal (2, 4800, 0.5f, 48000.0);
    auto actual = expected;
    forEachBlock (4800, [&] (int start, int n, int k) {
        // Both filters are reset at the same block boundary, so reset state must match too.
        if (k == 5)
        {
            reference.reset();
            filter.reset();
        }
        auto referenceBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock ((size_t) start, (size_t) n);
        reference.process (juce::dsp::ProcessContextReplacing<float> (referenceBlock));
        // The channel pointers start at `start`, so the filter sees only this block.
        float* channels[] = { actual.getWritePointer (0, start), actual.getWritePointer (1, start) };
        filter.process (channels, 2, n);
    });

    EXPECT_LE (largestDifference (expected, actual), tolerance);
}

struct LimiterCase
{
    double rate;
    int channels;
    float threshold, ratio, attack, release; // dB, ratio, ms, ms
    float amplitude;
};

class LimiterComparison : public testing::TestWithParam<LimiterCase>
{
};

TEST_P (LimiterComparison, MatchesJuceCompressorSampleForSample)
{
    const auto& setting = GetParam();
    const juce::dsp::ProcessSpec spec { setting.rate, 512, (juce::uint32) setting.channels };
    const auto totalSamples = (int) setting.rate;

    juce::dsp::Compressor<float> reference;
    BlockLimiter limiter;
    const auto configure = [&] (auto& compressor) {
        compressor.prepare (spec);
        compressor.setThreshold (setting.threshold);
        compressor.setRatio (setting.ratio);
        compressor.setAttack (setting.attack);
        compressor.setRelease (setting.release);
    };
    configure (reference);
    configure (limiter);

    const auto input = testSignal (setting.channels, totalSamples, setting.amplitude, setting.rate);
    auto expected = input;
    auto actual = input;

    forEachBlock (totalSamples, [&] (int start, int n, int) {
        for (int channel = 0; channel < setting.channels; ++channel)
            for (int i = start; i < start + n; ++i)
                expected.setSample (channel, i, reference.processSample (channel, expected.getSample (channel, i)));

        // For a single channel the second pointer is null, and only one channel is passed.
        float* channels[] = { actual.getWritePointer (0, start), setting.channels > 1 ? actual.getWritePointer (1, start) : nullptr };
        limiter.process (channels, setting.channels, n);
    });

    EXPECT_LE (largestDifference (expected, actual), tolerance);
    // Above the threshold the gain law must have acted, or the comparison proves nothing.
    if (juce::Decibels::gainToDecibels (setting.amplitude) > setting.threshold && setting.ratio > 1.0f)
        EXPECT_GT (largestDifference (actual, input), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Settings, LimiterComparison,
                          testing::Values (LimiterCase { 48000.0, 2, -0.3f, 1000.0f, 0.001f, 10.0f, 2.0f }, // the processor's limiter
                                           LimiterCase { 48000.0, 2, -0.3f, 1000.0f, 0.001f, 10.0f, 0.5f }, // below its threshold
                                           LimiterCase { 48000.0, 1, -0.3f, 1000.0f, 0.001f, 10.0f, 4.0f },
                                           LimiterCase { 44100.0, 2, -12.0f, 4.0f, 5.0f, 100.0f, 1.0f },
                                           LimiterCase { 96000.0, 2, -20.0f, 2.0f, 0.0005f, 50.0f, 1.5f }, // attack below the limit: instant
                                           LimiterCase { 48000.0, 2, -6.0f, 1.0f, 1.0f, 100.0f, 2.0f }));  // ratio 1: no gain change
} // namespace
