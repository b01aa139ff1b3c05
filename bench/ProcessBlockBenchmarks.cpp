// processBlock at 48 kHz stereo: cost per sample frame and real-time factor in several scenes, from
// no loops through one looper to the full load of five modulated loops under the step sequencer.
#include "BenchmarkSupport.h"

#include "processor/PellitonV1AudioProcessor.h"
#include "sequencer/StepSequencerMidiModule.h"

namespace
{
using namespace VelmarinBench;

void setParameter (PellitonV1AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

enum class Scenario
{
    noLoops,
    oneLooper,
    oneLooperGliding,
    fiveLoops,
    fiveLoopsModulated,
    directionChangeEveryBlock,
    fiveLoopsStepSequencer,
    fullLoad
};

// A second of noise in the looper, playing (or fading in) from a random point.
void setUpLooper (Looper& looper, int state, juce::Random& random)
{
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
}

// Five slots playing, and the recorder fading in without ever finishing.
void fillLoops (PellitonV1AudioProcessor& processor)
{
    juce::Random random (1);
    for (int i = 0; i < 5; ++i)
        setUpLooper (*processor.getLooper (i), Looper::playing, random);
    setUpLooper (*processor.getRecorder(), Looper::fadingIn, random);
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

bool playsFiveLoops (Scenario scenario)
{
    return scenario == Scenario::fiveLoops || scenario == Scenario::fiveLoopsModulated || scenario == Scenario::directionChangeEveryBlock
        || scenario == Scenario::fiveLoopsStepSequencer || scenario == Scenario::fullLoad;
}

void processBlockBenchmark (benchmark::State& state, Scenario scenario)
{
    TemporaryHome home;
    const auto blockSize = (int) state.range (0);
    PellitonV1AudioProcessor processor;
    setParameter (processor, "looperBufferNumber", 5.0f);
    setParameter (processor, "recordingEnabled", 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // One looper plays in slot 0; the other slots and the recorder stay idle and the filters keep
    // their defaults, so the cost of one looper's rendering is this scene's minus that of noLoops.
    if (scenario == Scenario::oneLooper || scenario == Scenario::oneLooperGliding)
    {
        juce::Random random (1);
        setUpLooper (*processor.getLooper (0), Looper::playing, random);
    }
    if (playsFiveLoops (scenario))
        fillLoops (processor);
    // Under the sequencer the loopers glide to each new step's pitch; the pitch parameter no longer
    // steers them.
    if (scenario == Scenario::fiveLoopsStepSequencer || scenario == Scenario::fullLoad)
        startStepSequencer (processor);
    if (scenario == Scenario::fiveLoopsModulated || scenario == Scenario::fullLoad)
    {
        setParameter (processor, "slopCoefficient", 60.0f);
        setParameter (processor, "randomSkipPercentage", 30.0f);
    }

    // Input noise below the threshold, 64 blocks of it played round. Each block copies its input
    // from here inside the timed loop (a few nanoseconds): pausing the timer to make fresh noise
    // would read the process's CPU clock through two system calls per block, which at 64 samples
    // would weigh more than some of the scenes.
    constexpr int noiseBlocks = 64;
    juce::AudioBuffer<float> noise (2, blockSize * noiseBlocks);
    juce::Random random (2);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (channel, i, random.nextFloat() * 0.002f - 0.001f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    long long blocks = 0;
    bool pitchUp = false;
    const auto changesParameters = scenario == Scenario::fiveLoopsModulated || scenario == Scenario::oneLooperGliding
                                || scenario == Scenario::directionChangeEveryBlock;

    for (auto _ : state)
    {
        // Parameter changes, as the host makes them between blocks, are not timed.
        if (changesParameters)
            state.PauseTiming();
        if (scenario == Scenario::fiveLoopsModulated && blocks % 200 == 0)
            setParameter (processor, "semitonePlayback", (blocks / 200) % 2 == 0 ? 7.0f : -5.0f); // the smoothers glide
        // A new pitch whenever the last glide has arrived, so the looper glides all the time.
        if (scenario == Scenario::oneLooperGliding && ! processor.getLooper (0)->ratioSmoother.isSmoothing())
        {
            pitchUp = ! pitchUp;
            setParameter (processor, "semitonePlayback", pitchUp ? 7.0f : -5.0f);
        }
        if (scenario == Scenario::directionChangeEveryBlock)
            setParameter (processor, "reversePlayback", blocks % 2 == 0 ? 1.0f : 0.0f);
        if (changesParameters)
            state.ResumeTiming();

        const auto offset = (int) (blocks % noiseBlocks) * blockSize;
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise, channel, offset, blockSize);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++blocks;
    }

    reportFrames (state, blocks, blockSize);
}
} // namespace

BENCHMARK_CAPTURE (processBlockBenchmark, noLoops, Scenario::noLoops)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, oneLooper, Scenario::oneLooper)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, oneLooperGliding, Scenario::oneLooperGliding)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsAndRecorder, Scenario::fiveLoops)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsStepSequencer, Scenario::fiveLoopsStepSequencer)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fiveLoopsPitchJitterSkip, Scenario::fiveLoopsModulated)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, directionChangeEveryBlock, Scenario::directionChangeEveryBlock)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlockBenchmark, fullLoad, Scenario::fullLoad)->Arg (64)->Arg (512);
