#include "processor/PellitonV1AudioProcessor.h"

float PellitonV1AudioProcessor::measureInputLevel (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto level = inputLevelMeter.push (historyBuffer, block, numSamples);
    inputLevel.store (level, std::memory_order_relaxed);
    return level;
}

float PellitonV1AudioProcessor::thresholdGain()
{
    const auto threshold = readFloat (thresholdVolumeDb);
    if (threshold != thresholdGainDecibels)
    {
        thresholdGainDecibels = threshold;
        thresholdGainValue = threshold > -100.0f ? std::pow (10.0f, threshold * 0.05f) : 0.0f;
    }
    return thresholdGainValue;
}

void PellitonV1AudioProcessor::startRecording()
{
    auto& recorder = *getRecorder();
    recording.store (true, std::memory_order_relaxed);
    copyPreRoll (recorder);

    const auto loop = requiredBufferLength (linkedRatioForTargetSlot());
    if (loop < minimumLoopLength)
    {
        // Too short to crossfade into itself (a tiny synced size at a very high tempo and a
        // low rate): no loop is made.
        recording.store (false, std::memory_order_relaxed);
        return;
    }

    auto crossfade = (int) ((float) sampleRate * readFloat (crossfadeWindow));
    if (crossfade > loop)
        crossfade = loop - 3;
    recorder.crossfade = crossfade;
    recorder.length = crossfade + loop;

    if (recorder.length >= recorder.getCapacity() && ! resizingThread->isPending())
    {
        recording.store (false, std::memory_order_relaxed);
        reallocateLoopBuffersNow();

        // Offline the grown buffer is in place by now: the recording starts in it all the same.
        if (! isNonRealtime() || recorder.length >= recorder.getCapacity())
            return;

        recording.store (true, std::memory_order_relaxed);
        copyPreRoll (recorder);
    }

    recorder.windowEnd = recorder.length;
    recorder.previousEnd = loop;
    recorder.windowStart = 0;

    const auto count = looperBufferNumber->get();
    int chosen = -1;

    for (int i = 0; i < count && chosen < 0; ++i)
        if (getLooper (i)->getState() == Looper::idle)
            chosen = i;

    if (chosen < 0)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& looper = *getLooper (i);
            if (looper.getState() == Looper::fadingOut && looper.fadeLength - looper.fadeCounter <= recorder.fadeLength)
                chosen = i;
        }
    }

    if (chosen < 0)
    {
        chosen = 0;
        for (int i = 1; i < count; ++i)
            if (getLooper (i)->samplesPlayed > getLooper (chosen)->samplesPlayed)
                chosen = i;
    }

    targetSlot.store (chosen, std::memory_order_relaxed);
}

void PellitonV1AudioProcessor::copyPreRoll (Looper& recorder)
{
    // The history is the pre-roll. After a host block longer than the whole loop buffer only its
    // latest part fits, and the recording is complete at once.
    const auto historyLength = historyBuffer.getNumSamples();
    const auto preRoll = juce::jmin (historyLength, recorder.getCapacity());
    const auto firstKept = historyLength - preRoll;
    for (int channel = 0; channel < historyBuffer.getNumChannels() && channel < recorder.buffer->getNumChannels(); ++channel)
        inputLevelMeter.copyInOrder (historyBuffer, channel, firstKept, preRoll, recorder.buffer->getWritePointer (channel));
    recorder.position = preRoll;
}

void PellitonV1AudioProcessor::recordBlock (const juce::AudioBuffer<float>& block, int numSamples, float level, float threshold)
{
    auto& recorder = *getRecorder();

    if (recorder.position >= recorder.length)
    {
        finishRecording();
        if (level > threshold)
            rearm = true;
        return;
    }

    const auto channels = juce::jmin (historyBuffer.getNumChannels(), recorder.buffer->getNumChannels());
    const auto capacity = recorder.getCapacity();

    for (int sample = 0; sample < numSamples; ++sample)
    {
        const auto index = (int) recorder.position;
        if (index < capacity)
            for (int channel = 0; channel < channels; ++channel)
                recorder.buffer->setSample (channel, index, block.getSample (channel, sample));

        recorder.position += 1.0;

        if (recorder.position >= recorder.length)
        {
            finishRecording();
            if (level > threshold)
                rearm = true;
            return;
        }
    }
}

void PellitonV1AudioProcessor::finishRecording()
{
    auto& recorder = *getRecorder();
    recording.store (false, std::memory_order_relaxed);
    recorder.position = 0.0;
    recorder.fadeLength = fadeLengthSamples (recorder.length);
    recorder.samplesPlayed = 0;

    if (getTargetSlot() >= looperBufferNumber->get())
    {
        // The looper count was lowered to the target slot or below while recording: the loop
        // would play in a slot that no pause, transport stop or hold reaches. It has not been
        // heard yet, so it ends here, as a recording fading in would be faded out.
        resetLooper (recorder);
        return;
    }
    recorder.gridColumn = takeGridColumn();
    recorder.setState (Looper::fadingIn);

    recorder.skipPreviousPass = false;
    recorder.skipThisPass = false;
    recorder.skipNextPass = shouldRandomSkip();

    auto& target = *getLooper (getTargetSlot());
    if (target.getState() == Looper::playing)
    {
        target.setState (Looper::beingReplaced);
        target.fadeLength = recorder.fadeLength;
        target.fadeCounter = 0;
    }
}

void PellitonV1AudioProcessor::promoteRecording()
{
    const auto slot = (size_t) getTargetSlot();
    auto* newSlot = looperTable[recorderIndex].load (std::memory_order_relaxed);
    auto* newRecorder = looperTable[slot].load (std::memory_order_relaxed);
    looperTable[slot].store (newSlot, std::memory_order_release);
    looperTable[recorderIndex].store (newRecorder, std::memory_order_release);

    newRecorder->setState (Looper::idle);
    releaseGridColumn (newRecorder->gridColumn);
    newRecorder->gridColumn = -1;

    newSlot->setState (Looper::playing);
    newSlot->samplesPlayed = 0;
    newSlot->fadeCounter = 0;
    newSlot->promoted.store (true, std::memory_order_relaxed);

    reallocateLoopBuffersNow();
    recording.store (false, std::memory_order_relaxed);
}
