// The signal chain and its stages outside the processor, set up as processBlock sets them up:
// what any effect with these filters, gains and limiter would cost.
#include "BenchmarkSupport.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace VelmarinBench;

constexpr float highpassCutoff = 50.0f;
constexpr float lowpassCutoff = 15000.0f;

void prepareFilters (juce::dsp::StateVariableTPTFilter<float>& highpass, juce::dsp::StateVariableTPTFilter<float>& lowpass,
                     const juce::dsp::ProcessSpec& spec)
{
    highpass.prepare (spec);
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (highpassCutoff);
    lowpass.prepare (spec);
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowpass.setCutoffFrequency (lowpassCutoff);
}

void prepareLimiter (juce::dsp::Compressor<float>& limiter, const juce::dsp::ProcessSpec& spec)
{
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
    limiter.setRatio (1000.0f);
    limiter.setAttack (0.001f);
    limiter.setRelease (10.0f);
}

void fillWithNoise (juce::AudioBuffer<float>& buffer, float amplitude, int seed)
{
    juce::Random random (seed);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
}

// Dry gain, wet filters and gain, and the limiter on the sum.
void signalChainFloor (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    juce::dsp::ProcessorChain<juce::dsp::StateVariableTPTFilter<float>, juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>> wetChain;
    juce::dsp::Gain<float> dryGain;
    juce::dsp::Compressor<float> limiter;
    wetChain.prepare (spec);
    prepareFilters (wetChain.get<0>(), wetChain.get<1>(), spec);
    wetChain.get<2>().setRampDurationSeconds (0.05);
    wetChain.get<2>().setGainLinear (0.5f);
    dryGain.prepare (spec);
    dryGain.setRampDurationSeconds (0.05);
    dryGain.setGainLinear (0.5f);
    prepareLimiter (limiter, spec);

    juce::AudioBuffer<float> host (2, blockSize), wet (2, blockSize);
    host.clear();
    fillWithNoise (wet, 0.5f, 3);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals; // as in processBlock

    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> hostBlock (host), wetBlock (wet);
        dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        wetChain.get<0>().setCutoffFrequency (highpassCutoff);
        wetChain.get<1>().setCutoffFrequency (lowpassCutoff);
        wetChain.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        for (int channel = 0; channel < 2; ++channel)
        {
            host.addFrom (channel, 0, wet, channel, 0, blockSize);
            auto* samples = host.getWritePointer (channel);
            for (int i = 0; i < blockSize; ++i)
                samples[i] = limiter.processSample (channel, samples[i]);
        }
        benchmark::DoNotOptimize (host.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}

// The wet high-pass and low-pass alone, their cutoffs set once per block as processBlock sets them.
void wetFilters (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    juce::dsp::StateVariableTPTFilter<float> highpass, lowpass;
    prepareFilters (highpass, lowpass, spec);

    // Fresh noise every block: filtering one buffer over and over would wear it down to silence.
    juce::AudioBuffer<float> source (2, blockSize * 64), wet (2, blockSize);
    fillWithNoise (source, 0.5f, 4);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        const auto offset = (int) (blocks % 64) * blockSize;
        for (int channel = 0; channel < 2; ++channel)
            wet.copyFrom (channel, 0, source, channel, offset, blockSize);
        juce::dsp::AudioBlock<float> wetBlock (wet);
        highpass.setCutoffFrequency (highpassCutoff);
        lowpass.setCutoffFrequency (lowpassCutoff);
        highpass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        lowpass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        benchmark::DoNotOptimize (wet.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}

// The limiter alone, sample by sample as processBlock runs it. Its gain law only computes a power
// above the threshold, so it is measured on a quiet signal and on one it limits throughout.
void limiterAlone (benchmark::State& state, float amplitude)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    juce::dsp::Compressor<float> limiter;
    prepareLimiter (limiter, spec);

    juce::AudioBuffer<float> source (2, blockSize * 64), host (2, blockSize);
    fillWithNoise (source, amplitude, 5);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        const auto offset = (int) (blocks % 64) * blockSize;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* input = source.getReadPointer (channel, offset);
            auto* samples = host.getWritePointer (channel);
            for (int i = 0; i < blockSize; ++i)
                samples[i] = limiter.processSample (channel, input[i]);
        }
        benchmark::DoNotOptimize (host.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}
} // namespace

BENCHMARK (signalChainFloor)->Arg (64)->Arg (512);
BENCHMARK (wetFilters)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAlone, belowThreshold, 0.5f)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAlone, limiting, 2.0f)->Arg (64)->Arg (512);
