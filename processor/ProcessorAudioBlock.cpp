#include "processor/PellitonV1AudioProcessor.h"

#include "processor/InputSanitiser.h"
#include "processor/LinkLockHold.h"
#include "processor/LooperRenderSettings.h"

void PellitonV1AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto ins = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();
    const auto n = buffer.getNumSamples();

    // The link lock is held from here to the end of the block while linked or while the chain
    // holds modules: the link thread may replace the first module at any time otherwise.
    const auto linked = isLinked();
    const LinkLockHold linkLockHold (modulatorHost, linked || modulatorHost.hasModules());

    // A chain the link built plays only while the link is up; one built by calling the host
    // directly (tests, the benchmark) plays while it holds a module.
    const auto sequencerActive = linkLockHold.held() && modulatorHost.getFirstModule() != nullptr
                              && (linked || ! modulatorHost.chainBuiltByLink.load (std::memory_order_relaxed));
    const auto sequencerLinked = linked || sequencerActive;

    juce::ScopedNoDenormals noDenormals;

    // Before anything reads the input: a NaN or an infinity is silence, and no sample is louder
    // than the chain can sum without overflowing.
    for (int channel = 0; channel < juce::jmin (ins, buffer.getNumChannels()); ++channel)
        InputSanitiser::sanitise (buffer.getWritePointer (channel), n);

    if (! isPrepared())
    {
        for (auto channel = ins; channel < outs; ++channel)
            buffer.clear (channel, 0, n);
        return;
    }

    // Offline the block may wait: a buffer asked for before the render went offline arrives
    // first, so no recording waits for it. (Offline requests are served as they are made.)
    if (isNonRealtime())
        resizingThread->waitUntilIdle();

    applyPendingLooperCommands();

    // (Flags other threads set are read before they are cleared: a locked exchange in every block
    // would cost more than the rest of the bookkeeping.)
    if (growthCountdownRequested.load (std::memory_order_relaxed) && growthCountdownRequested.exchange (false))
        growthCountdownSamples = (int) (0.1 * sampleRate);
    else if (growthCountdownSamples > 0 && (growthCountdownSamples -= n) <= 0)
        reallocateLoopBuffersNow();

    // The block's settings
    const auto reverse = readBool (reversePlayback);
    const auto& transportLabel = choiceLabel (*transportControl);
    const auto synced = readBool (tempoSynced);
    const auto macro = readBool (macroMode);
    // Identified by its label, which is looked at again only when the choice moves.
    if (const auto index = quantization->getIndex(); index != blockQuantizationIndex)
    {
        blockQuantizationIndex = index;
        blockQuantization = quantizationNamed (choiceLabel (*quantization));
    }
    highpassTarget = readFloat (highpassFrequency);
    lowpassTarget = readFloat (lowpassFrequency);
    dryGainTarget = readFloat (dryVolumePercent) / 100.0f;
    wetGainTarget = readFloat (wetVolumePercent) / 100.0f;

    // A slide time from the link reaches the pitch smoothers here, after any link-down's reset.
    applyPeerPitchRequests (sequencerLinked);

    // A direction change renders this block twice, the old direction fading into the new one.
    const auto reverseChanged = reverse != currentReverse.load (std::memory_order_relaxed);

    // Host position
    bool tempoChanged = false;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* hostPlayHead = getPlayHead())
        position = hostPlayHead->getPosition();

    if (position.hasValue())
    {
        if (const auto bpm = position->getBpm())
        {
            // Some hosts report 0, negative or undefined tempi while stopped: keep the last good one.
            // Tempi no host offers are ignored too; synced sizes stay within reason.
            if (std::isfinite (*bpm) && *bpm >= minimumHostTempo && *bpm <= maximumHostTempo
                && *bpm != hostTempo.load (std::memory_order_relaxed))
            {
                hostTempo.store (*bpm, std::memory_order_relaxed);
                modulatorHost.manager.context.setTempo (*bpm);
                tempoChanged = true;
            }
        }
    }

    // Synced sizes depend on the tempo: a new tempo or a change of syncing may need a larger recorder.
    if (synced != cachedTempoSynced.load (std::memory_order_relaxed))
    {
        cachedTempoSynced.store (synced, std::memory_order_relaxed);
        reallocateLoopBuffersNow();
    }
    else if (tempoChanged)
    {
        reallocateLoopBuffersNow();
    }

    // A recording in progress is abandoned in the block that switches macro mode.
    const auto macroChanged = macro != cachedMacroMode.load (std::memory_order_relaxed);
    cachedMacroMode.store (macro, std::memory_order_relaxed);

    // Block size: a block larger than any prepared is the one case where this thread allocates.
    if (n != blockSize)
    {
        blockSize = n;

        if (wetBuffer.getNumSamples() < n)
            wetBuffer.setSize (outs >= 2 ? 2 : 1, n, false, false, true);
        if (historyBuffer.getNumSamples() < n)
        {
            historyBuffer.setSize (ins, n, false, false, true);
            inputLevelMeter.invalidate();
        }

        if (n > largestBlockSize)
        {
            largestBlockSize = n;
            renderScratch.setSize (n);
            const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) n, (juce::uint32) outs };
            dryGain.prepare (spec);
            wetChain.prepare (spec);
            limiter.prepare (spec);
            limiter.reset();

            // Room for the sequencer's step boundaries too; re-entered when the block holds it.
            const juce::ScopedLock linkScope (modulatorHost.linkLock);
            modulatorHost.setLargestBlockSize (n);
        }
    }
    renderScratch.prepareRamps (n);

    // Output channels beyond the inputs carry only the loops.
    wetBuffer.clear();
    for (auto channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, n);

    // Transport edge: a host stop pauses or stops the loops, a start resumes them, as the
    // transport setting says.
    bool stopFromHost = false;
    bool startFromHost = false;
    if (position.hasValue() && position->getIsPlaying() != UiFlags::get (uiFlags.hostPlaying))
    {
        const auto playing = position->getIsPlaying();
        UiFlags::set (uiFlags.hostPlaying, playing);

        // The sequencer follows the host's transport whatever the transport label says.
        const auto syncing = modulatorHost.manager.playbackSyncing.load (std::memory_order_relaxed);
        if (sequencerLinked && syncing != 0)
        {
            using Request = ModulatorHost::PlaybackRequest;
            modulatorHost.requestPlayback (playing ? Request::start : syncing == 2 ? Request::stopAndReset : Request::stop);
        }

        if (transportLabel != noTransportControlLabel)
        {
            stopFromHost = ! playing && ! UiFlags::get (uiFlags.loopersPaused);
            startFromHost = playing && UiFlags::get (uiFlags.loopersPaused);
        }
    }

    if (sequencerLinked)
        modulatorHost.applyPendingPlayback();

    // The editor's pause and play buttons work under every transport setting.
    if ((UiFlags::get (uiFlags.pauseRequested) || stopFromHost) && ! UiFlags::get (uiFlags.loopersPaused))
        applyStopAction (transportLabel);

    if ((UiFlags::get (uiFlags.resumeRequested) || startFromHost) && UiFlags::get (uiFlags.loopersPaused))
        applyResumeAction (transportLabel);

    // Recording
    const auto level = measureInputLevel (buffer, n);
    const auto threshold = thresholdGain();
    bool startedThisBlock = false;

    if (level <= threshold)
    {
        if (! isRecording())
            rearm = false;
    }
    else if (! isRecording() && readBool (recordingEnabled) && ! rearm
             && getRecorder()->getState() == Looper::idle && ! macroChanged
             && ! resizingThread->isPending() && ! justPrepared && holdOffSamples <= 0)
    {
        startRecording();
        startedThisBlock = isRecording();
    }

    if (holdOffSamples > 0)
        holdOffSamples = juce::jmax (0, holdOffSamples - n);

    if (! readBool (recordingEnabled) || justPrepared || macroChanged)
        recording.store (false, std::memory_order_relaxed);

    if (isRecording() && ! startedThisBlock)
        recordBlock (buffer, n, level, threshold);

    // Segments: the first module's step boundaries split the block, so that each looper's pitch
    // changes exactly where a step begins.
    bool promotionDue = false;
    auto* firstModule = sequencerActive ? modulatorHost.getFirstModule() : nullptr;
    const auto* boundaries = firstModule != nullptr ? &firstModule->computeStepBoundaries (n) : nullptr;
    const auto boundaryCount = boundaries != nullptr ? (int) boundaries->size() : 0;
    const auto leadingZero = boundaryCount == 0 || (*boundaries)[0] != 0;
    const auto segmentCount = boundaryCount + (leadingZero ? 1 : 0);
    const auto segmentStartAt = [&] (int k)
    {
        if (leadingZero)
            return k == 0 ? 0 : (*boundaries)[(size_t) (k - 1)];
        return (*boundaries)[(size_t) k];
    };

    juce::dsp::AudioBlock<float> hostBlock (buffer);
    // The wet buffer holds one channel per limited output: one, or two when there are two or more.
    auto* const* wetBlockChannels = wetBuffer.getArrayOfWritePointers();
    const auto mixedChannels = juce::jmin (wetBuffer.getNumChannels(), outs, 2);

    RenderSettings render;
    render.channels = ins;
    render.linked = sequencerLinked;
    render.pitchFromSequencer = sequencerLinked && modulatorHost.getFirstModule() != nullptr;
    render.blockLength = (float) blockSize;
    render.infiniteHold = isHoldInfinite();
    render.holdLength = getHoldLengthSamples();
    render.wetChannels = juce::jmin (wetBuffer.getNumChannels(), 2);
    for (int channel = 0; channel < 2; ++channel)
        render.wet[channel] = channel < render.wetChannels ? wetBlockChannels[channel] : nullptr;
    const auto outputChannels = outs >= 2 ? 2 : outs;
    render.monoToBoth = ins == 1 && outputChannels == 2 && render.wetChannels > 1;

    for (int k = 0; k < segmentCount; ++k)
    {
        const auto segmentStart = segmentStartAt (k);
        const auto segmentEnd = k + 1 < segmentCount ? segmentStartAt (k + 1) : n;
        const auto segmentLength = segmentEnd - segmentStart;
        if (segmentLength < 0)
            continue;

        const auto progressionType = firstModule != nullptr ? firstModule->getProgression().type : -1;
        if (progressionType == progressionNoteTriggered)
            modulatorHost.advanceSegment (segmentLength);

        dryGain.setGainLinear (dryGainTarget);
        auto drySegment = hostBlock.getSubBlock ((size_t) segmentStart, (size_t) segmentLength);
        // A gain that holds still multiplies every sample by its value, as the gain's ramp would.
        if (dryGain.isSmoothing())
        {
            dryGain.process (juce::dsp::ProcessContextReplacing<float> (drySegment));
        }
        else
        {
            const auto gain = dryGain.getGainLinear();
            for (size_t channel = 0; channel < drySegment.getNumChannels(); ++channel)
            {
                auto* samples = drySegment.getChannelPointer (channel);
                for (int i = 0; i < segmentLength; ++i)
                    samples[i] *= gain;
            }
        }

        render.segmentStart = segmentStart;
        render.segmentCount = segmentLength;

        if (renderLoopers (render, reverseChanged))
            promotionDue = true;

        // Cutoffs are clamped below the Nyquist frequency, where the filters would diverge. Each
        // segment moves the smoothers on by a whole block.
        highpassCutoffSmoother.setTargetValue (belowNyquist (highpassTarget));
        lowpassCutoffSmoother.setTargetValue (belowNyquist (lowpassTarget));
        wetChain.get<highpassIndex>().setCutoffFrequency (belowNyquist (highpassCutoffSmoother.getNextValue()));
        wetChain.get<lowpassIndex>().setCutoffFrequency (belowNyquist (lowpassCutoffSmoother.getNextValue()));
        highpassCutoffSmoother.skip (n - 1);
        lowpassCutoffSmoother.skip (n - 1);

        // The wet chain, then the wet signal onto the dry and the limiter on the first two outputs,
        // in one pass over the segment. (Segments tile the block in order, and nothing later in the
        // block reads the outputs, so this is the same as mixing and limiting the whole block after.)
        wetChain.get<wetGainIndex>().setGainLinear (wetGainTarget);
        wetChain.processAndMix (wetBlockChannels, buffer.getArrayOfWritePointers(), mixedChannels, segmentStart, segmentLength, limiter);

        if (progressionType == progressionClocked)
            modulatorHost.advanceSegment (segmentLength);
    }

    // Whatever reached the wet signal or the output (a loop's content is not the input), no filter
    // or limiter state stays non-finite past this block.
    wetChain.resetStatesIfNonFinite();
    limiter.resetIfNonFinite();

    // The recording that finished fading in takes its slot, and the direction is committed.
    if (promotionDue)
        promoteRecording();

    if (reverseChanged)
        currentReverse.store (reverse, std::memory_order_relaxed);

    // The companion's reverse modes take over from the next block (the link lock is held).
    if (sequencerLinked)
        modulatorHost.committedPeerReverse = modulatorHost.incomingPeerReverse;

    // The editor draws the loopers every 83 ms: small blocks publish them every few of them.
    samplesSinceDisplay += n;
    if (samplesSinceDisplay >= displayInterval)
    {
        samplesSinceDisplay = 0;
        for (auto& looper : looperTable)
            looper.load (std::memory_order_relaxed)->publishDisplay();
    }

    justPrepared = false;
}

void PellitonV1AudioProcessor::applyStopAction (const juce::String& transportLabel)
{
    const auto pauseRequested = UiFlags::get (uiFlags.pauseRequested);
    const auto count = looperBufferNumber->get();

    for (int i = 0; i < count; ++i)
    {
        auto& looper = *getLooper (i);

        if (looper.getState() == Looper::playing)
        {
            if (pauseRequested || transportLabel == pauseLabel)
            {
                looper.setState (Looper::pausing);
                looper.savedPosition = looper.position;
            }

            if (transportLabel == restartLabel)
            {
                looper.setState (Looper::pausing);
                looper.savedPosition = 0.0;
            }
            else if (transportLabel == stopLabel)
            {
                looper.setState (Looper::fadingOut);
            }

            looper.fadeLength = fadeLengthSamples (looper.length);
            looper.fadeCounter = 0;
        }
        else if (looper.getState() == Looper::beingReplaced)
        {
            looper.setState (Looper::fadingOut);
        }
    }

    auto& recorder = *getRecorder();
    if (recorder.getState() == Looper::fadingIn)
        fadeOutQuickly (recorder);

    recording.store (false, std::memory_order_relaxed);
    rearm = false;
    holdOffSamples = (int) (2.5 * sampleRate);

    UiFlags::set (uiFlags.resumeRequested, false);
    UiFlags::set (uiFlags.pauseRequested, false);
    UiFlags::set (uiFlags.loopersPaused, true);
}

void PellitonV1AudioProcessor::applyResumeAction (const juce::String& transportLabel)
{
    const auto hostStartUnderStop = ! UiFlags::get (uiFlags.resumeRequested)
                                 && transportLabel != pauseLabel && transportLabel != restartLabel;

    for (int i = 0; i < numSlots; ++i)
    {
        auto& looper = *getLooper (i);

        if (hostStartUnderStop)
        {
            if (looper.getState() == Looper::paused)
                resetLooper (looper);
            else if (looper.getState() == Looper::pausing)
                looper.setState (Looper::fadingOut);
        }
        else if (looper.getState() == Looper::paused)
        {
            looper.setState (Looper::resuming);
            looper.position = looper.savedPosition;
            looper.samplesPlayed = 0;
        }
        else if (looper.getState() == Looper::pausing)
        {
            looper.setState (Looper::resumingWhilePausing);
            looper.oldStreamPosition = looper.position;
            looper.position = looper.savedPosition;
            looper.samplesPlayed = 0;
        }
    }

    UiFlags::set (uiFlags.resumeRequested, false);
    UiFlags::set (uiFlags.loopersPaused, false);
    UiFlags::set (uiFlags.pauseRequested, false);
    holdOffSamples = 0;
}
