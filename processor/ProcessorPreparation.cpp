/*
 * Prepares the audio engine for a sample rate and block size, choosing between two paths. When the
 * engine is already prepared and the channel layout still matches its buffers, a short path keeps
 * the recorded loops and resamples them to any new rate. Otherwise a full path rebuilds every loop
 * record with an empty buffer and resets the filters, gains, limiter, grid columns, listeners and
 * background threads. Both paths then hand the rate and host tempo to the sequencer and raise the
 * modulator host's largest block size.
 */
#include "processor/PellitonV1AudioProcessor.h"

namespace
{
const char* const listenedParameterIds[] = {
    ParameterIds::semitonePlayback, ParameterIds::quantization, ParameterIds::reversePlayback,
    ParameterIds::decayRateSeconds, ParameterIds::macroDecayRateSeconds, ParameterIds::looperBufferNumber,
    ParameterIds::macroLooperBufferLengthSeconds, ParameterIds::macroLooperBufferLengthSynced,
    ParameterIds::looperBufferLengthSynced, ParameterIds::tempoSynced, ParameterIds::macroMode,
    ParameterIds::transportControl, ParameterIds::fadeTimeMode, ParameterIds::liveMode
};
} // namespace

void PellitonV1AudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    justPrepared = true;
    preparedBlockSize = samplesPerBlock;

    // Changes queued for the loop records go first, and any buffer request they make must have
    // finished before either path replaces or resamples the buffers such a request would swap.
    // No audio runs during preparation, so this thread may apply them.
    applyPendingLooperCommands();
    if (resizingThread != nullptr)
        resizingThread->waitUntilIdle();

    // The short path needs the history buffer to have one channel per input and the wet buffer to
    // have one or two output channels, as the full path builds them. Any other layout rebuilds
    // everything and discards loop contents.
    const auto shortPath = isPrepared()
                        && historyBuffer.getNumChannels() == getTotalNumInputChannels()
                        && wetBuffer.getNumChannels() == juce::jmin (getTotalNumOutputChannels(), 2);

    if (shortPath)
        prepareShortPath (newSampleRate, samplesPerBlock);
    else
        prepareFullPath (newSampleRate, samplesPerBlock);

    // The sequencer derives every step from these two: its tempo follows the host's from the
    // first preparation on, not only from the first tempo change.
    auto& sequencerContext = modulatorHost.manager.context;
    sequencerContext.setSampleRate (newSampleRate);
    sequencerContext.setTempo (hostTempo.load (std::memory_order_relaxed));

    const juce::ScopedLock linkScope (modulatorHost.linkLock);
    // On the short path largestBlockSize keeps its earlier value, so the size handed here can only
    // grow. On the full path it was just reset to the current block size.
    modulatorHost.setLargestBlockSize (juce::jmax (samplesPerBlock, largestBlockSize));
}

void PellitonV1AudioProcessor::prepareFullPath (double newSampleRate, int samplesPerBlock)
{
    const auto inputs = getTotalNumInputChannels();
    const auto outputs = getTotalNumOutputChannels();

    sampleRate = (int) newSampleRate;
    outputChannelCount = outputs;
    threeSecondsInSamples = 3 * sampleRate;
    // At least four seconds plus one sample: at 48000 Hz this is 144000 + 48000 + 1 = 192001
    // samples per loop buffer.
    defaultLoopCapacity = (int) ((float) (int) (3.0f * (float) sampleRate) + (float) sampleRate * 1.0f + 1.0f);

    // The length comes from the seconds parameter at the exact host rate, while the crossfade
    // below uses the truncated integer rate.
    const auto loopLength = (int) (readFloat (looperBufferLengthSeconds) * newSampleRate);
    const auto crossfadeLength = (int) ((float) sampleRate * readFloat (crossfadeWindow));
    const auto slideSteps = ModulatorHost::slideStepsAt (modulatorHost.peerSlideTime.load(), sampleRate);
    // Loop buffers get at least one channel even when there are no inputs.
    loopChannelCount.store (juce::jmax (inputs, 1), std::memory_order_release);

    for (int i = 0; i < 6; ++i)
    {
        auto& looper = looperRecords[(size_t) i];
        // Restores the identity mapping from table entry i to record i, which undoes any swaps
        // promoteRecording made. It is published with release before the buffer is replaced.
        looperTable[(size_t) i].store (&looper, std::memory_order_release);

        auto buffer = std::make_unique<juce::AudioBuffer<float>> (loopChannelCount.load(), defaultLoopCapacity);
        buffer->clear();
        looper.buffer = std::move (buffer);

        looper.setState (Looper::idle);
        looper.inCrossfade = false;
        looper.position = 0.0;
        looper.samplesPlayed = 0;
        looper.fadeCounter = 0;
        looper.windowStart = 0;
        // windowEnd is the last index of the loop, one less than its length.
        looper.windowEnd = looper.previousEnd = loopLength - 1;
        looper.length = looper.fadeLength = loopLength;
        looper.crossfade = crossfadeLength;
        looper.gridColumn = looper.previousGridColumn = -1;
        looper.oversized = false;
        looper.promoted.store (false);

        looper.ratioSmoother.reset (slideSteps);
        looper.ratioSmoother.setCurrentAndTargetValue (getCurrentRatio());
    }
    modulatorHost.slidePending.store (false);

    recording.store (false);
    rearm = false;
    holdOffSamples = 0;

    blockSize = samplesPerBlock;
    largestBlockSize = samplesPerBlock;
    renderScratch.setSize (samplesPerBlock);
    wetBuffer.setSize (juce::jmin (outputs, 2), samplesPerBlock);
    wetBuffer.clear();
    // Keeps at least 20 ms of input, or one whole block if that is longer, as pre-roll for
    // copyPreRoll. At 48000 Hz with 512-sample blocks this is 960 samples.
    historyBuffer.setSize (inputs, (int) juce::jmax ((double) samplesPerBlock, 0.02 * newSampleRate));
    historyBuffer.clear();
    inputLevelMeter.invalidate();

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) wetBuffer.getNumChannels() };

    dryGain.reset();
    dryGain.prepare (spec);
    dryGain.setRampDurationSeconds (gainRampSeconds);
    dryGainTarget = readFloat (dryVolumePercent) / 100.0f;
    dryGain.setGainLinear (dryGainTarget);

    limiter.reset();
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
    limiter.setRatio (1000.0f);
    limiter.setAttack (0.001f);
    limiter.setRelease (10.0f);

    wetChain.reset();
    wetChain.prepare (spec);
    highpassTarget = readFloat (highpassFrequency);
    lowpassTarget = readFloat (lowpassFrequency);
    auto& highpass = wetChain.get<highpassIndex>();
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (belowNyquist (highpassTarget));
    auto& lowpass = wetChain.get<lowpassIndex>();
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowpass.setCutoffFrequency (belowNyquist (lowpassTarget));
    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.setRampDurationSeconds (gainRampSeconds);
    wetGainTarget = readFloat (wetVolumePercent) / 100.0f;
    wetGain.setGainLinear (wetGainTarget);

    // The number of per-sample steps a cutoff glide takes, for example 48000 × cutoffRampSeconds
    // rounded down.
    const auto cutoffSteps = (int) std::floor ((double) sampleRate * cutoffRampSeconds);
    highpassCutoffSmoother.reset (cutoffSteps);
    highpassCutoffSmoother.setCurrentAndTargetValue (highpass.getCutoffFrequency());
    lowpassCutoffSmoother.reset (cutoffSteps);
    // Clamped like the filter: a smoother starting above the Nyquist frequency would hand the
    // filter a cutoff at which it diverges.
    lowpassCutoffSmoother.setCurrentAndTargetValue (lowpass.getCutoffFrequency());

    gridColumnPool.clearQuick();
    // Refills the pool with every column index from 0 up to numGridColumns − 1, so takeGridColumn
    // can hand out each one again.
    for (int column = 0; column < numGridColumns; ++column)
        gridColumnPool.add (column);

    currentReverse.store (readBool (reversePlayback));

    for (auto* id : listenedParameterIds)
        parameterState.addParameterListener (id, this); // a listener is never added twice

    updatePitchRatio();
    updateHoldTime();
    applyPendingLooperCommands(); // the hold restart just queued; no audio runs during preparation

    UiFlags::set (uiFlags.reverseDirty, true);
    UiFlags::set (uiFlags.loopSizeKnobsDirty, true);

    if (resizingThread == nullptr)
        resizingThread = std::make_unique<ResizingThread>();
    // The thread is created once and started when it is not running, so a repeated full
    // preparation reuses it.
    if (! resizingThread->isThreadRunning())
        resizingThread->startThread();

    launchUpdateCheck (updateState);

    // Published with release only after all the state above is set, so a reader that sees true
    // also sees that state.
    prepared.store (true, std::memory_order_release);

    // Last: a message may arrive as soon as the pipe exists, and finds the engine prepared.
    startLink();
}

void PellitonV1AudioProcessor::resampleLooper (Looper& looper, double ratio)
{
    auto& old = *looper.buffer;
    // The new length is the old one scaled by the rate ratio and truncated. Going from 48000 to
    // 96000 Hz, 192001 samples become 384002.
    auto resampled = std::make_unique<juce::AudioBuffer<float>> (old.getNumChannels(), (int) (old.getNumSamples() * ratio));

    for (int channel = 0; channel < old.getNumChannels(); ++channel)
    {
        resampler.reset();
        // The first argument is input samples consumed per output sample. At ratio 2 it is 0.5, so
        // each old sample yields two new ones. The resampler is reset per channel so one channel's
        // state does not leak into the next.
        resampler.process (1.0 / ratio, old.getReadPointer (channel), resampled->getWritePointer (channel),
                           resampled->getNumSamples(), old.getNumSamples(), 0);
    }

    // The old buffer's memory is freed before the pointer is replaced. From here on, the old
    // reference must not be read.
    old.setSize (0, 0);
    looper.buffer = std::move (resampled);

    // Every sample count and position is scaled by the same ratio, so a position of 1000 at 48000
    // Hz becomes 2000 at 96000 Hz. Integer fields truncate toward zero.
    auto scale = [ratio] (int value) { return (int) (value * ratio); };
    looper.position *= ratio;
    looper.savedPosition *= ratio;
    looper.oldStreamPosition *= ratio;
    looper.length = scale (looper.length);
    looper.samplesPlayed = (std::uint64_t) ((double) looper.samplesPlayed * ratio);
    looper.fadeCounter = scale (looper.fadeCounter);
    looper.windowStart = scale (looper.windowStart);
    looper.windowEnd = scale (looper.windowEnd);
    looper.previousEnd = scale (looper.previousEnd);
    looper.fadeLength = scale (looper.fadeLength);
    looper.crossfade = scale (looper.crossfade);
}

void PellitonV1AudioProcessor::prepareShortPath (double newSampleRate, int samplesPerBlock)
{
    const auto oldRate = sampleRate;
    sampleRate = (int) newSampleRate;

    // A rate of zero means no earlier preparation set one, and then there is nothing to scale
    // from.
    if (sampleRate != oldRate && oldRate > 0)
    {
        const auto ratio = (double) sampleRate / (double) oldRate;
        const auto slideSteps = ModulatorHost::slideStepsAt (modulatorHost.peerSlideTime.load(), sampleRate);

        // Only the slots up to the current looper count, capped at numSlots, are resampled.
        for (int i = 0; i < juce::jmin (numSlots, looperBufferNumber->get()); ++i)
        {
            auto& looper = *getLooper (i);
            resampleLooper (looper, ratio);

            modulatorHost.slidePending.store (false);
            looper.ratioSmoother.reset (slideSteps);
            // The smoother jumps straight to its target, so no glide is left over that was counted
            // in the old rate's steps.
            looper.ratioSmoother.setCurrentAndTargetValue (looper.ratioSmoother.getTargetValue());
        }
    }

    // The hold is counted in samples: the same seconds at the new rate.
    updateHoldLength();

    // preparedBlockSize was set to samplesPerBlock in prepareToPlay just before this call.
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) getTotalNumOutputChannels() };

    dryGain.prepare (spec);
    dryGain.reset();
    wetChain.prepare (spec);
    limiter.prepare (spec);
    limiter.reset();

    // Targets set for a higher rate may lie above the new Nyquist frequency, where the filters
    // diverge: clamp them, and the cutoffs the filters hold, at the new rate.
    const auto cutoffSteps = (int) std::floor ((double) sampleRate * cutoffRampSeconds);
    highpassCutoffSmoother.reset (cutoffSteps);
    highpassCutoffSmoother.setCurrentAndTargetValue (belowNyquist (highpassCutoffSmoother.getTargetValue()));
    lowpassCutoffSmoother.reset (cutoffSteps);
    lowpassCutoffSmoother.setCurrentAndTargetValue (belowNyquist (lowpassCutoffSmoother.getTargetValue()));
    wetChain.get<highpassIndex>().setCutoffFrequency (highpassCutoffSmoother.getCurrentValue());
    wetChain.get<lowpassIndex>().setCutoffFrequency (lowpassCutoffSmoother.getCurrentValue());

    // The wet buffer only grows. Its contents are not kept, extra space is not cleared, and
    // existing memory is reused when it is large enough.
    if (wetBuffer.getNumSamples() < samplesPerBlock)
        wetBuffer.setSize (getTotalNumOutputChannels() >= 2 ? 2 : 1, samplesPerBlock, false, false, true);

    // The same 20 ms minimum as the full path, now measured at the new rate. The history is
    // cleared because its samples belong to the old rate.
    historyBuffer.setSize (getTotalNumInputChannels(), juce::jmax ((int) (0.02 * sampleRate), preparedBlockSize));
    historyBuffer.clear();
    inputLevelMeter.invalidate();
}
