// The signal chain and its stages outside the processor, set up as processBlock sets them up:
// what any effect with these filters, gains and limiter would cost. Each stage is measured with
// the processor's own block-wise classes and, for comparison, with JUCE's classes of the same maths.
#include "BenchmarkSupport.h"

#include "processor/BlockLimiter.h"
#include "processor/WetChain.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace VelmarinBench;

// The cutoffs used in every scene; both filter benchmarks set them again inside the timed loop, so
// whatever setting a cutoff costs is part of each block's figure.
constexpr float highpassCutoff = 50.0f;
constexpr float lowpassCutoff = 15000.0f;

// One template serves both filter types, because both are driven through the same prepare, setType
// and setCutoffFrequency calls.
template <typename Filter>
void prepareFilters (Filter& highpass, Filter& lowpass, const juce::dsp::ProcessSpec& spec)
{
    highpass.prepare (spec);
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (highpassCutoff);
    lowpass.prepare (spec);
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowpass.setCutoffFrequency (lowpassCutoff);
}

// A ratio of 1000 at -0.3 dB makes the compressor act almost as a hard limiter; in
// juce::dsp::Compressor the attack and release are given in milliseconds.
template <typename Limiter>
void prepareLimiter (Limiter& limiter, const juce::dsp::ProcessSpec& spec)
{
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
    limiter.setRatio (1000.0f);
    limiter.setAttack (0.001f);
    limiter.setRelease (10.0f);
}

// nextFloat lies in [0, 1), so the noise lies in [-amplitude, amplitude); a fixed seed gives the
// same noise on every run, so runs can be compared.
void fillWithNoise (juce::AudioBuffer<float>& buffer, float amplitude, int seed)
{
    juce::Random random (seed);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
}

// The two implementations of each stage: the processor's own and JUCE's.
struct OwnClasses
{
    using Chain = WetChain;
    using Filter = BlockStateVariableFilter;
    using Limiter = BlockLimiter;
    // Works on copies of both filters and writes them back after the block, so those copies are
    // part of the timed cost. Each sample goes through the high-pass and then the low-pass, and
    // the channel index selects each filter's state for that channel. Only channels 0 and 1 are
    // read, so the block must be at least stereo.
    static void filter (Filter& first, Filter& second, juce::dsp::AudioBlock<float>& block)
    {
        // Both filters in one pass, as WetChain runs them.
        auto* left = block.getChannelPointer (0);
        auto* right = block.getChannelPointer (1);
        auto highpass = first;
        auto lowpass = second;
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            left[i] = lowpass.processSample (0, highpass.processSample (0, left[i]));
            right[i] = lowpass.processSample (1, highpass.processSample (1, right[i]));
        }
        // Once per block rather than once per sample, after the whole block has been filtered.
        highpass.snapToZero();
        lowpass.snapToZero();
        first = highpass;
        second = lowpass;
    }
    // The whole stereo block goes to the limiter in one call, and the channel count is fixed at 2.
    static void limit (Limiter& limiter, float* const* channels, int numSamples) { limiter.process (channels, 2, numSamples); }
};

// Indices 0, 1 and 2 of the chain are the high-pass, the low-pass and the wet gain, the same slots
// signalChainFloor reaches through get<>() for both kinds of chain.
struct JuceClasses
{
    using Chain = juce::dsp::ProcessorChain<juce::dsp::StateVariableTPTFilter<float>, juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>>;
    using Filter = juce::dsp::StateVariableTPTFilter<float>;
    using Limiter = juce::dsp::Compressor<float>;
    // Each filter runs over the whole block in turn, so the block is passed over twice, unlike the
    // single fused pass in OwnClasses.
    static void filter (Filter& highpass, Filter& lowpass, juce::dsp::AudioBlock<float>& block)
    {
        highpass.process (juce::dsp::ProcessContextReplacing<float> (block));
        lowpass.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    // Sample by sample through processSample, the left channel from start to end and then the
    // right.
    static void limit (Limiter& limiter, float* const* channels, int numSamples)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                channels[channel][i] = limiter.processSample (channel, channels[channel][i]);
    }
};

// Dry gain, wet filters and gain, and the limiter on the sum.
template <typename Classes>
void signalChainFloor (benchmark::State& state)
{
    // The benchmark argument is the block size in samples, registered as 64 and 512.
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    typename Classes::Chain wetChain;
    juce::dsp::Gain<float> dryGain;
    typename Classes::Limiter limiter;
    wetChain.prepare (spec);
    prepareFilters (wetChain.template get<0>(), wetChain.template get<1>(), spec);
    // A ramp of 0.05 s is 2400 samples at 48 kHz, which is about 38 blocks of 64 or 5 blocks of
    // 512 at the start of the run.
    wetChain.template get<2>().setRampDurationSeconds (0.05);
    wetChain.template get<2>().setGainLinear (0.5f);
    dryGain.prepare (spec);
    dryGain.setRampDurationSeconds (0.05);
    dryGain.setGainLinear (0.5f);
    prepareLimiter (limiter, spec);

    // host is the dry signal. It starts silent and is never refilled, so each block it becomes
    // half of its previous value plus the filtered wet, is limited in place, and is used again as
    // the next dry input. wet is filled once and filtered in place, so each block filters the
    // previous block's output.
    juce::AudioBuffer<float> host (2, blockSize), wet (2, blockSize);
    host.clear();
    fillWithNoise (wet, 0.5f, 3);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals; // as in processBlock

    for (auto _ : state)
    {
        // The AudioBlocks wrap the buffers' existing channels, so processing them writes straight
        // into host and wet.
        juce::dsp::AudioBlock<float> hostBlock (host), wetBlock (wet);
        dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        // Set again every block, as processBlock does, though the values never change.
        wetChain.template get<0>().setCutoffFrequency (highpassCutoff);
        wetChain.template get<1>().setCutoffFrequency (lowpassCutoff);
        wetChain.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        for (int channel = 0; channel < 2; ++channel)
            host.addFrom (channel, 0, wet, channel, 0, blockSize);
        // The limiter sees the dry and wet sum that addFrom has left in host.
        Classes::limit (limiter, host.getArrayOfWritePointers(), blockSize);
        benchmark::DoNotOptimize (host.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}

// The wet high-pass and low-pass alone, their cutoffs set once per block as processBlock sets them.
template <typename Classes>
void wetFilters (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    typename Classes::Filter highpass, lowpass;
    prepareFilters (highpass, lowpass, spec);

    // Fresh noise every block: filtering one buffer over and over would wear it down to silence.
    juce::AudioBuffer<float> source (2, blockSize * 64), wet (2, blockSize);
    fillWithNoise (source, 0.5f, 4);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        // Blocks cycle through the 64 stored in source: block n reads from (n % 64) * blockSize,
        // so at 512 samples block 65 reads samples 512 to 1023.
        const auto offset = (int) (blocks % 64) * blockSize;
        for (int channel = 0; channel < 2; ++channel)
            wet.copyFrom (channel, 0, source, channel, offset, blockSize);
        juce::dsp::AudioBlock<float> wetBlock (wet);
        highpass.setCutoffFrequency (highpassCutoff);
        lowpass.setCutoffFrequency (lowpassCutoff);
        Classes::filter (highpass, lowpass, wetBlock);
        benchmark::DoNotOptimize (wet.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}

// The limiter alone, as processBlock runs it. Its gain law only computes a power above the
// threshold, so it is measured on a quiet signal and on one it limits throughout.
template <typename Classes>
void limiterAlone (benchmark::State& state, float amplitude)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    typename Classes::Limiter limiter;
    prepareLimiter (limiter, spec);

    juce::AudioBuffer<float> source (2, blockSize * 64), host (2, blockSize);
    // The threshold of -0.3 dB is about 0.966 linear, so 0.5 noise never crosses it, while about
    // half the samples of 2.0 noise do, since (2 - 0.966) / 2 is about 0.52.
    fillWithNoise (source, amplitude, 5);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        const auto offset = (int) (blocks % 64) * blockSize;
        for (int channel = 0; channel < 2; ++channel)
            host.copyFrom (channel, 0, source, channel, offset, blockSize);
        Classes::limit (limiter, host.getArrayOfWritePointers(), blockSize);
        benchmark::DoNotOptimize (host.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}

// Plain functions, so that BENCHMARK_CAPTURE can pass the amplitude as an extra argument to the
// template.
void limiterAloneOwn (benchmark::State& state, float amplitude) { limiterAlone<OwnClasses> (state, amplitude); }
void limiterAloneJuce (benchmark::State& state, float amplitude) { limiterAlone<JuceClasses> (state, amplitude); }
} // namespace

// Name replaces the template's default name: the processor's classes report under plain names,
// JUCE's under names ending in Juce, and each runs with blocks of 64 and 512 samples.
BENCHMARK_TEMPLATE (signalChainFloor, OwnClasses)->Name ("signalChainFloor")->Arg (64)->Arg (512);
BENCHMARK_TEMPLATE (wetFilters, OwnClasses)->Name ("wetFilters")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAloneOwn, belowThreshold, 0.5f)->Name ("limiterAlone/belowThreshold")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAloneOwn, limiting, 2.0f)->Name ("limiterAlone/limiting")->Arg (64)->Arg (512);
BENCHMARK_TEMPLATE (signalChainFloor, JuceClasses)->Name ("signalChainFloorJuce")->Arg (64)->Arg (512);
BENCHMARK_TEMPLATE (wetFilters, JuceClasses)->Name ("wetFiltersJuce")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAloneJuce, belowThreshold, 0.5f)->Name ("limiterAloneJuce/belowThreshold")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (limiterAloneJuce, limiting, 2.0f)->Name ("limiterAloneJuce/limiting")->Arg (64)->Arg (512);
