// processBlock at 48 kHz stereo: cost per sample frame and real-time factor, next to the cost of
// the signal chain alone (dry gain, wet filters and gain, limiter) on the same block.
#include <benchmark/benchmark.h>

#include "processor/PellitonV1AudioProcessor.h"
#include "sequencer/StepSequencerMidiModule.h"

#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;

struct TemporaryHome
{
    TemporaryHome()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmarin-bench", "", false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome() { folder.deleteRecursively(); }
    juce::File folder;
};

void setParameter (PellitonV1AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

enum class Scenario { noLoops, fiveLoops, fiveLoopsModulated, directionChangeEveryBlock, fiveLoopsStepSequencer };

// Five slots playing a second of noise each, and the recorder fading in without ever finishing.
void fillLoops (PellitonV1AudioProcessor& processor)
{
    juce::Random random (1);
    auto setUp = [&] (Looper& looper, int state) {
        for (int channel = 0; channel < looper.buffer->getNumChannels(); ++channel)
            for (int i = 0; i < looper.getCapacity(); ++i)
                looper.buffer->setSample (channel, i, random.nextFloat() * 0.2f - 0.1f);
        looper.setState (state);
        looper.crossfade = 480;
        looper.length = 48000 + 480;
        looper.windowStart = 0;
        looper.windowEnd = looper.length;
        looper.previousEnd = 48000;
        looper.position = random.nextFloat() * 40000.0f;
        looper.fadeLength = 1 << 30;
        looper.samplesPlayed = 0;
        looper.ratioSmoother.reset (4800);
        looper.ratioSmoother.setCurrentAndTargetValue (1.0);
    };

    for (int i = 0; i < 5; ++i)
        setUp (*processor.getLooper (i), Looper::playing);
    setUp (*processor.getRecorder(), Looper::fadingIn);
}

// A clocked step sequencer as the first module, moving every looper's pitch a step every 1/16 bar
// at 120 bpm, through the host's own operations as the link would call them.
void startStepSequencer (PellitonV1AudioProcessor& processor)
{
    StepSequencerMidiModule source (nullptr, nullptr);
    const int pitches[] = { 0, 3, 7, 12, -5, 2, -12, 5 };
    for (int step = 0; step < 8; ++step)
        source.steps[(size_t) step].pitch = pitches[step];
    source.startOffsets = { 0, 1, 2, 3, 4, 5, 6 };

    auto progression = ModulatorProgression::defaultProgression();
    progression.division = 3;
    auto& host = processor.getModulatorHost();
    host.applyModulatorUpdate (0, 0, 3, progression, source.serialiseModuleData());
    host.startPlayback();
}

void processBlockBenchmark (benchmark::State& state, Scenario scenario)
{
    TemporaryHome home;
    const auto blockSize = (int) state.range (0);
    PellitonV1AudioProcessor processor;
    setParameter (processor, "looperBufferNumber", 5.0f);
    setParameter (processor, "recordingEnabled", 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    if (scenario != Scenario::noLoops)
        fillLoops (processor);
    if (scenario == Scenario::fiveLoopsStepSequencer)
        startStepSequencer (processor);
    if (scenario == Scenario::fiveLoopsModulated)
    {
        setParameter (processor, "slopCoefficient", 60.0f);
        setParameter (processor, "randomSkipPercentage", 30.0f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (2);
    long long blocks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 0.002f - 0.001f); // below the threshold
        if (scenario == Scenario::fiveLoopsModulated && blocks % 200 == 0)
            setParameter (processor, "semitonePlayback", (blocks / 200) % 2 == 0 ? 7.0f : -5.0f); // the smoothers glide
        if (scenario == Scenario::directionChangeEveryBlock)
            setParameter (processor, "reversePlayback", blocks % 2 == 0 ? 1.0f : 0.0f);
        state.ResumeTiming();

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++blocks;
    }

    const auto frames = (double) blocks * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// The signal chain alone: what any effect with these filters, gains and limiter would cost.
void signalChainFloor (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };

    juce::dsp::ProcessorChain<juce::dsp::StateVariableTPTFilter<float>, juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>> wetChain;
    juce::dsp::Gain<float> dryGain;
    juce::dsp::Compressor<float> limiter;
    wetChain.prepare (spec);
    wetChain.get<0>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    wetChain.get<0>().setCutoffFrequency (50.0f);
    wetChain.get<1>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    wetChain.get<1>().setCutoffFrequency (15000.0f);
    wetChain.get<2>().setRampDurationSeconds (0.05);
    wetChain.get<2>().setGainLinear (0.5f);
    dryGain.prepare (spec);
    dryGain.setRampDurationSeconds (0.05);
    dryGain.setGainLinear (0.5f);
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
    limiter.setRatio (1000.0f);
    limiter.setAttack (0.001f);
    limiter.setRelease (10.0f);

    juce::AudioBuffer<float> host (2, blockSize), wet (2, blockSize);
    juce::Random random (3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            wet.setSample (channel, i, random.nextFloat() - 0.5f);
    long long blocks = 0;

    juce::ScopedNoDenormals noDenormals; // as in processBlock

    for (auto _ : state)
    {
        juce::dsp::AudioBlock<float> hostBlock (host), wetBlock (wet);
        dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        wetChain.get<0>().setCutoffFrequency (50.0f);
        wetChain.get<1>().setCutoffFrequency (15000.0f);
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

    const auto frames = (double) blocks * blockSize;
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (signalChainFloor)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, noLoops, Scenario::noLoops)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsAndRecorder, Scenario::fiveLoops)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsStepSequencer, Scenario::fiveLoopsStepSequencer)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsPitchJitterSkip, Scenario::fiveLoopsModulated)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, directionChangeEveryBlock, Scenario::directionChangeEveryBlock)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    setenv ("VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9", 0); // the processors' update checks stay on this machine
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
