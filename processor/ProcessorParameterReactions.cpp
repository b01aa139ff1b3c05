/*
 * Turns parameter changes and UI actions into processor work. parameterChanged tests each id on
 * its own, so one id can set off several reactions, as macroMode does for the hold and the
 * loop-size knobs. Growth of the loop buffers is debounced: a larger need restarts a 100 ms timer,
 * or asks the audio block to count the delay down, and the timer's callback queues one
 * reallocation. The toggle, cycle and set helpers write parameters between begin and end change
 * gestures.
 */
#include "processor/PellitonV1AudioProcessor.h"

void PellitonV1AudioProcessor::parameterChanged (const juce::String& id, float)
{
    namespace ids = ParameterIds;

    // The ratio is rebuilt from both parameters, so a change to either one moves the pitch.
    if (id == ids::semitonePlayback || id == ids::quantization)
        updatePitchRatio();

    if (id == ids::reversePlayback)
        UiFlags::set (uiFlags.reverseDirty, true);

    // Queued rather than applied here, so it runs with the other looper commands.
    if (id == ids::looperBufferNumber)
        submitLooperCommand ({ LooperCommand::applyLooperCount, nullptr });

    if (id == ids::macroLooperBufferLengthSeconds || id == ids::macroLooperBufferLengthSynced
        || id == ids::looperBufferLengthSynced)
    {
        const auto need = requiredBufferLength (linkedRatioForTargetSlot());
        const auto pending = pendingGrownLength.load();

        // pendingGrownLength holds the largest need still waiting: each larger need replaces it
        // and restarts the 100 ms wait, so a knob sweeping from one bar to four bars reallocates
        // once, after the sweep.
        if (need > pending)
        {
            // A knob being turned causes one reallocation, 100 ms after it stops. Counted down in
            // audio by the audio block off the message thread (no timer lock there) and offline
            // (the wall clock would end it at a point of the render set by the machine's speed).
            pendingGrownLength.store (need);
            if (juce::MessageManager::existsAndIsCurrentThread() && ! isNonRealtime())
                startTimer (100);
            else
                growthCountdownRequested.store (true);
        }
        else if (need < pending)
        {
            // A need smaller than the pending growth asks for reallocation at once and drops the
            // pending growth; an equal need does nothing.
            reallocateLoopBuffers();
            pendingGrownLength.store (0);
        }
    }

    // macroMode switches which hold parameter is read, so it refreshes the hold too.
    if (id == ids::decayRateSeconds || id == ids::macroDecayRateSeconds || id == ids::macroMode)
        updateHoldTime();

    if (id == ids::tempoSynced || id == ids::macroMode)
        UiFlags::set (uiFlags.loopSizeKnobsDirty, true);
}

void PellitonV1AudioProcessor::setNonRealtime (bool offline) noexcept
{
    AudioProcessor::setNonRealtime (offline);

    // A growth delay still running on the wall clock goes on in audio.
    if (offline && juce::MessageManager::existsAndIsCurrentThread() && isTimerRunning())
    {
        stopTimer();
        growthCountdownRequested.store (true);
    }
}

// Fires once: the timer stops itself after queueing the reallocation.
void PellitonV1AudioProcessor::timerCallback()
{
    reallocateLoopBuffers();
    stopTimer();
}

//==============================================================================
void PellitonV1AudioProcessor::setBoolParameter (const juce::String& parameterId, bool value)
{
    // An unknown id does nothing.
    if (auto* parameter = parameterState.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
}

void PellitonV1AudioProcessor::setChoiceIndex (juce::AudioParameterChoice& choice, int index)
{
    choice.beginChangeGesture();
    choice.setValueNotifyingHost (choice.convertTo0to1 ((float) index));
    choice.endChangeGesture();
}

void PellitonV1AudioProcessor::setChoiceLabel (juce::AudioParameterChoice& choice, const juce::String& label)
{
    // A label not among the choices selects the first choice.
    setChoiceIndex (choice, juce::jmax (0, choice.choices.indexOf (label)));
}

void PellitonV1AudioProcessor::cycleQuantization()
{
    // Steps to the next choice and wraps to the first after the last.
    const auto next = quantization->getIndex() + 1;
    setChoiceIndex (*quantization, next < quantization->choices.size() ? next : 0);
}

void PellitonV1AudioProcessor::toggleFadeTimeMode()
{
    setChoiceLabel (*fadeTimeMode, isFadeTimeInSeconds() ? percentageLabel : secondsLabel);
}

void PellitonV1AudioProcessor::cycleTransportControl()
{
    const auto next = transportControl->getIndex() + 1;
    setChoiceIndex (*transportControl, next < transportControl->choices.size() ? next : 0);
}

void PellitonV1AudioProcessor::toggleLiveMode()
{
    const auto switchedOn = ! readBool (liveMode);
    setBoolParameter (ParameterIds::liveMode, switchedOn);

    // Switching live mode off also turns recording back on and asks for a resume when the loopers
    // are paused.
    if (! switchedOn)
    {
        setBoolParameter (ParameterIds::recordingEnabled, true);
        if (UiFlags::get (uiFlags.loopersPaused))
            UiFlags::set (uiFlags.resumeRequested, true);
    }
}

void PellitonV1AudioProcessor::toggleMacroMode()
{
    const auto switchedOn = ! readBool (macroMode);
    setBoolParameter (ParameterIds::macroMode, switchedOn);

    // Entering macro mode starts the resizing thread if needed before the reallocation is queued.
    if (switchedOn && isPrepared())
    {
        if (! resizingThread->isThreadRunning())
            resizingThread->startThread();
        reallocateLoopBuffers();
    }

    // Every slot and the recorder are stopped, through the command queue, on either switch.
    for (int i = 0; i < numSlots; ++i)
        stopLooper (getLooper (i));
    stopLooper (getRecorder());

    // The fade mode follows the mode: percentage in macro mode, seconds outside it.
    setChoiceLabel (*fadeTimeMode, switchedOn ? percentageLabel : secondsLabel);
}

void PellitonV1AudioProcessor::toggleTempoSynced()
{
    const auto switchedOn = ! readBool (tempoSynced);
    setBoolParameter (ParameterIds::tempoSynced, switchedOn);

    if (switchedOn)
    {
        if (isPrepared())
        {
            if (! resizingThread->isThreadRunning())
                resizingThread->startThread();
            reallocateLoopBuffers();
        }

        // Turning sync on zeroes slopCoefficient, which makes wrapLooper use the whole loop as
        // every pass's window.
        auto* jitter = parameterState.getParameter (ParameterIds::slopCoefficient);
        jitter->beginChangeGesture();
        jitter->setValueNotifyingHost (jitter->convertTo0to1 (0.0f));
        jitter->endChangeGesture();
    }
}

void PellitonV1AudioProcessor::toggleRecordingEnabled()
{
    setBoolParameter (ParameterIds::recordingEnabled, ! readBool (recordingEnabled));
}

void PellitonV1AudioProcessor::setSemitones (int semitones)
{
    // Values outside ±12 are ignored.
    if (semitones < -12 || semitones > 12)
        return;

    semitonePlayback->beginChangeGesture();
    // The gesture opens even when the value is unchanged; only the host notification is skipped.
    if (semitones != semitonePlayback->get())
        semitonePlayback->setValueNotifyingHost (semitonePlayback->convertTo0to1 ((float) semitones));
    semitonePlayback->endChangeGesture();
}

void PellitonV1AudioProcessor::toggleReversePlayback (std::function<void()> onDone)
{
    setBoolParameter (ParameterIds::reversePlayback, ! readBool (reversePlayback));
    // onDone runs right after the parameter is set, when one is given.
    if (onDone)
        onDone();
}
