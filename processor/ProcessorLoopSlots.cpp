/*
 * Sizes, fades, holds and frees the loop slots and the recorder, and carries changes to them from
 * other threads into the looper state. Callers submit LooperCommand values: before preparation
 * they run at once, afterwards they go through the looperCommands queue, or, when it is full, into
 * bits of droppedLooperCommands. applyPendingLooperCommands replays both, queued ones first. Loop
 * buffers are grown or shrunk by the resizing thread one request at a time, and the completions
 * adopt a buffer only if the channel count and the looper's state still fit; grid columns are lent
 * to loopers from a shared pool.
 */
#include "processor/PellitonV1AudioProcessor.h"

PellitonV1AudioProcessor::Quantization PellitonV1AudioProcessor::readQuantization() const
{
    return quantizationNamed (choiceLabel (*quantization));
}

// Any label other than the two known ones, a renamed or empty choice included, gives no
// quantization.
PellitonV1AudioProcessor::Quantization PellitonV1AudioProcessor::quantizationNamed (const juce::String& label) const noexcept
{
    if (label == octavesLabel)
        return Quantization::octaves;
    if (label == octavesAndFifthsLabel)
        return Quantization::octavesAndFifths;
    return Quantization::none;
}

int PellitonV1AudioProcessor::quantiseSemitones (int semitones) const
{
    return quantiseSemitones (semitones, readQuantization());
}

// The ratio is built from the quantised value, not the raw parameter, so a change of quantization
// alone can move the pitch.
void PellitonV1AudioProcessor::updatePitchRatio()
{
    const auto quantised = quantiseSemitones (semitonePlayback->get());
    quantisedSemitones.store (quantised, std::memory_order_relaxed);
    currentRatio.store (ratioForSemitones (quantised), std::memory_order_relaxed);
}

// In seconds mode the loop length is ignored; in percentage mode the fade is that share of the
// given length, e.g. 25 % of a 96000-sample loop is 24000 samples. Both casts truncate.
int PellitonV1AudioProcessor::fadeLengthSamples (int length) const
{
    if (isFadeTimeInSeconds())
        return (int) ((float) sampleRate * readFloat (fadeTimeSeconds));

    return (int) (readFloat (fadeTimePercentage) / 100.0f * (float) length);
}

namespace
{
// Cut to the longest loop before the conversion, which would overflow otherwise.
int syncedLength (double samples)
{
    return (int) juce::jlimit (0.0, (double) PellitonV1AudioProcessor::maximumLoopLength, samples);
}
} // namespace

// Without a ratio the current pitch ratio is used; the render step advances by the ratio, so a
// higher ratio needs proportionally more recorded samples for the same musical length.
int PellitonV1AudioProcessor::requiredBufferLength (std::optional<double> ratio) const
{
    const auto r = ratio.value_or (getCurrentRatio());
    const auto macro = cachedMacroMode.load (std::memory_order_relaxed);

    // Free-running: seconds times sample rate, from the macro or the normal length parameter; the
    // ratio plays no part in this branch.
    if (! cachedTempoSynced.load (std::memory_order_relaxed))
        return (int) ((float) sampleRate * readFloat (macro ? macroLooperBufferLengthSeconds : looperBufferLengthSeconds));

    // Samples in one four-beat bar at the host tempo, scaled by the ratio: 120 BPM at 48 kHz with
    // ratio 1 gives 0.5 s × 4 × 48000 = 96000.
    const auto bar = 60.0 / hostTempo.load (std::memory_order_relaxed) * 4.0 * (double) sampleRate * r;

    if (macro)
    {
        const auto label = choiceLabel (*macroLooperBufferLengthSynced);
        const std::pair<const juce::String*, double> beatsByLabel[] = {
            { &twoBeatsLabel, 2 }, { &threeBeatsLabel, 3 }, { &oneBarLabel, 4 }, { &fiveBeatsLabel, 5 },
            { &sixBeatsLabel, 6 }, { &sevenBeatsLabel, 7 }, { &twoBarsLabel, 8 }, { &threeBarsLabel, 12 },
            { &fourBarsLabel, 16 }, { &fiveBarsLabel, 20 }, { &sixBarsLabel, 24 }, { &sevenBarsLabel, 28 },
            { &eightBarsLabel, 32 }
        };

        double beats = 1.0; // fall-through: one beat
        for (const auto& [candidate, value] : beatsByLabel)
            if (label == *candidate) { beats = value; break; }

        // Beats are quarters of the bar, e.g. three bars (12 beats) give 96000 × 12 / 4 = 288000
        // samples before the clamp.
        return syncedLength (bar * beats / 4.0);
    }

    const auto label = choiceLabel (*looperBufferLengthSynced);
    const std::pair<const juce::String*, double> fractionsByLabel[] = {
        { &dottedHalfNoteLabel, 3.0 / 4.0 }, { &halfNoteLabel, 1.0 / 2.0 }, { &tripletHalfNoteLabel, 1.0 / 3.0 },
        { &dottedQuarterNoteLabel, 3.0 / 8.0 }, { &quarterNoteLabel, 1.0 / 4.0 }, { &tripletQuarterNoteLabel, 1.0 / 6.0 },
        { &dottedEighthNoteLabel, 3.0 / 16.0 }, { &eighthNoteLabel, 1.0 / 8.0 }, { &tripletEighthNoteLabel, 1.0 / 12.0 },
        { &dottedSixteenthNoteLabel, 3.0 / 32.0 }, { &sixteenthNoteLabel, 1.0 / 16.0 }, { &tripletSixteenthNoteLabel, 1.0 / 24.0 },
        { &thirtySecondNoteLabel, 1.0 / 32.0 }, { &sixtyFourthNoteLabel, 1.0 / 64.0 }
    };

    double fraction = 1.0; // fall-through: one whole bar
    for (const auto& [candidate, value] : fractionsByLabel)
        if (label == *candidate) { fraction = value; break; }

    // A dotted quarter is 3/8 of a bar, so 96000 × 3/8 = 36000 samples.
    return syncedLength (bar * fraction);
}

Looper* PellitonV1AudioProcessor::getLooper (int index) const noexcept
{
    // An out-of-range index falls back to slot 0 rather than reading outside the table.
    if (index < 0 || index >= numSlots)
        index = 0;

    return looperTable[(size_t) index].load (std::memory_order_acquire);
}

Looper* PellitonV1AudioProcessor::getRecorder() const noexcept
{
    return looperTable[recorderIndex].load (std::memory_order_acquire);
}

//==============================================================================
PellitonV1AudioProcessor::HoldSetting PellitonV1AudioProcessor::readHoldSetting() const noexcept
{
    const auto macro = readBool (macroMode);
    const auto hold = readFloat (macro ? macroDecayRateSeconds : decayRateSeconds);
    // The hold is infinite only when the knob sits at its maximum, compared approximately because
    // the value is a float.
    return { hold, juce::approximatelyEqual (hold, macro ? macroHoldMaximum : holdMaximum) };
}

void PellitonV1AudioProcessor::updateHoldLength()
{
    const auto hold = readHoldSetting();
    // Truncated to whole samples: 2.5 s at 48 kHz is 120000.
    holdLengthSamples.store ((std::uint64_t) ((float) sampleRate * hold.seconds), std::memory_order_relaxed);
    infiniteHold.store (hold.infinite, std::memory_order_relaxed);
}

void PellitonV1AudioProcessor::updateHoldTime()
{
    // Length and flag first: the audio thread may apply the restart as soon as it is queued, and
    // applies it only to a finite hold.
    updateHoldLength();

    // An infinite hold needs no restart, so nothing is queued for it.
    if (! isHoldInfinite())
        submitLooperCommand ({ LooperCommand::applyHold, nullptr });
}

void PellitonV1AudioProcessor::applyHoldToLoopers()
{
    // With an infinite hold nothing expires, so counters are left as they are.
    if (isHoldInfinite())
        return;

    const auto count = looperBufferNumber->get();
    for (int i = 0; i < count; ++i)
    {
        auto& looper = *getLooper (i);
        // A fading-out looper, whatever started its fade, is set playing again; zeroing
        // samplesPlayed restarts its count against the hold length.
        if (looper.getState() == Looper::fadingOut)
        {
            looper.setState (Looper::playing);
            looper.samplesPlayed = 0;
        }
        else if (looper.getState() == Looper::playing)
        {
            looper.samplesPlayed = 0;
        }
    }
}

bool PellitonV1AudioProcessor::shouldRandomSkip()
{
    // Skips with probability percentage / 100: at 30 % any uniform draw below 0.3 skips.
    return readFloat (randomSkipPercentage) / 100.0f > random.nextFloat();
}

int PellitonV1AudioProcessor::takeGridColumn()
{
    // An empty pool hands out column 0, which another looper may also hold.
    if (gridColumnPool.isEmpty())
        return 0;

    return gridColumnPool.removeAndReturn (random.nextInt (gridColumnPool.size()));
}

void PellitonV1AudioProcessor::releaseGridColumn (int column)
{
    // Negative values mark a looper without a column; a column already in the pool is not added
    // twice.
    if (column < 0 || gridColumnPool.contains (column))
        return;

    gridColumnPool.add (column); // never grows past its preallocated eleven entries
}

void PellitonV1AudioProcessor::redrawGridColumn (Looper& looper)
{
    // The new column is taken before the old one is returned, so a looper never draws the column
    // it is leaving, unless the pool was empty and 0 comes back.
    const auto newColumn = takeGridColumn();
    releaseGridColumn (looper.gridColumn);
    looper.previousGridColumn = looper.gridColumn;
    looper.gridColumn = newColumn;
}

void PellitonV1AudioProcessor::resetLooper (Looper& looper)
{
    looper.setState (Looper::idle);
    looper.inCrossfade = false;
    looper.position = 0.0;
    looper.samplesPlayed = 0;
    looper.fadeCounter = 0;

    // Window and length return to the free-running buffer length, not the synced or macro one: 4 s
    // at 48 kHz gives length 192000 and windowEnd 191999.
    const auto size = (float) sampleRate * readFloat (looperBufferLengthSeconds);
    looper.windowEnd = looper.previousEnd = (int) (size - 1.0f);
    looper.length = (int) size;

    // Only a column within the grid's range goes back to the pool.
    if (looper.gridColumn >= 0 && looper.gridColumn < numGridColumns)
    {
        releaseGridColumn (looper.gridColumn);
        looper.gridColumn = -1;
        looper.previousGridColumn = -1;
    }

    // Buffers not marked oversized, and all buffers in macro mode, stay in place here; the
    // recorder alone then has its size checked by reallocateLoopBuffersNow, which may grow it or
    // shrink it.
    if (! looper.oversized || readBool (macroMode))
    {
        if (&looper == getRecorder())
            reallocateLoopBuffersNow();
        return;
    }

    requestShrink (looper);
}

void PellitonV1AudioProcessor::requestShrink (Looper& looper)
{
    // Before the first preparation there is no resizing thread and the request is dropped.
    if (resizingThread == nullptr)
        return;

    // A stopped thread is only started; this call asks for nothing, so the shrink waits for a
    // later call.
    if (! resizingThread->isThreadRunning())
    {
        resizingThread->startThread();
        return;
    }

    // One request at a time: a second one is dropped, not queued, and the looper stays oversized
    // until asked again.
    if (resizingThread->isPending())
        return;

    // The completion keeps a plain pointer to the record, whose state adoptShrunkBuffer checks
    // again before swapping.
    auto* record = &looper;
    requestLoopBuffer (looper.buffer->getNumChannels(), defaultLoopCapacity,
                       [this, record] (juce::AudioBuffer<float>* buffer) { adoptShrunkBuffer (record, buffer); });
}

void PellitonV1AudioProcessor::requestLoopBuffer (int channels, int samples, ResizingThread::Completion completion)
{
    // Offline the audio thread may wait: the buffer is in place before the block goes on, at the
    // same point of the audio however fast the machine renders.
    if (isNonRealtime())
        resizingThread->resizeNow (channels, samples, std::move (completion));
    else
        resizingThread->requestResize (channels, samples, std::move (completion));
}

void PellitonV1AudioProcessor::startFadeOut (Looper& looper)
{
    looper.setState (Looper::fadingOut);
    looper.fadeLength = fadeLengthSamples (looper.length);
    looper.fadeCounter = 0;
}

void PellitonV1AudioProcessor::fadeOutQuickly (Looper& looper)
{
    // A fixed 100 ms fade, 4800 samples at 48 kHz.
    const auto newFade = (int) (0.1 * sampleRate);
    const auto oldFade = looper.fadeLength;
    // The counter takes the same share of the new fade as samplesPlayed had of the old one: 2400
    // of 9600 becomes 1200 of 4800. With no old fade it starts at 0.
    looper.fadeCounter = oldFade > 0 ? (int) ((float) looper.samplesPlayed * (float) newFade / (float) oldFade) : 0;
    looper.fadeLength = newFade;
    looper.setState (Looper::fadingOut);
}

void PellitonV1AudioProcessor::stopLooper (Looper* looper)
{
    // A null looper is ignored; otherwise the stop is queued rather than done on the calling
    // thread.
    if (looper != nullptr)
        submitLooperCommand ({ LooperCommand::stopLooper, looper });
}

void PellitonV1AudioProcessor::stopLooperNow (Looper& looper)
{
    const auto macro = readBool (macroMode);
    // While a request is pending its completion may be replacing the buffer of an idle record:
    // leave such buffers alone until it has returned.
    const auto requestPending = resizingThread != nullptr && resizingThread->isPending();
    // Only a buffer above the default capacity counts as larger, and an idle record is left out
    // while a resize is pending.
    const auto larger = (looper.getState() != Looper::idle || ! requestPending)
                     && looper.buffer != nullptr && looper.getCapacity() > defaultLoopCapacity;

    switch (looper.getState())
    {
        case Looper::idle:
        case Looper::paused:
            // Idle and paused loopers are already silent, so they end at once without a fade.
            looper.setState (Looper::idle);
            if (! macro && larger)
            {
                // Shrunk on the resizing thread rather than in place: this runs on the audio thread.
                looper.oversized = true;
                if (&looper == getRecorder())
                    reallocateLoopBuffersNow();
                else
                    requestShrink (looper);
            }
            return;

        // A looper still fading in switches to the short 100 ms fade at its rescaled counter.
        case Looper::fadingIn:
            fadeOutQuickly (looper);
            return;

        case Looper::fadingOut:
        case Looper::pausing:
            // A fade already running, or a pause fade, keeps its counter and length and simply
            // continues as a fade-out.
            looper.setState (Looper::fadingOut);
            break;

        default: // playing, being replaced, resuming
            looper.setState (Looper::fadingOut);
            looper.fadeCounter = 0;
            // A fresh fade from full level, capped at five seconds of samples however long the
            // fade setting makes it.
            looper.fadeLength = juce::jmin (5 * sampleRate, fadeLengthSamples (looper.length));
            break;
    }

    // Only marked here: resetLooper, run when this fade finishes, sees the flag and asks for the
    // shrink.
    if (! macro && larger)
        looper.oversized = true;
}

void PellitonV1AudioProcessor::applyLooperCount()
{
    const auto count = looperBufferNumber->get();

    // Slots at or above the count are neither paused, stopped by the transport nor held: they
    // end now. Paused ones end too, or a resume would bring them back.
    for (int i = count; i < numSlots; ++i)
    {
        auto& looper = *getLooper (i);
        switch (looper.getState())
        {
            case Looper::playing: startFadeOut (looper); break;
            case Looper::beingReplaced:
            case Looper::pausing: looper.setState (Looper::fadingOut); break;
            case Looper::paused: resetLooper (looper); break;
            default: break;
        }
    }

    auto& recorder = *getRecorder();
    // A recording bound for a slot beyond the new count is faded out quickly rather than promoted.
    if (recorder.getState() == Looper::fadingIn && getTargetSlot() >= count)
        fadeOutQuickly (recorder);
}

void PellitonV1AudioProcessor::abandonRecordingWithHoldOff()
{
    // Recording stops without rearming, and a hold-off of 2.5 s in samples (120000 at 48 kHz) is
    // set.
    recording.store (false, std::memory_order_relaxed);
    rearm = false;
    holdOffSamples = (int) (2.5 * sampleRate);
}

//==============================================================================
bool PellitonV1AudioProcessor::isLinked() const noexcept
{
    return link.isLinked();
}

bool PellitonV1AudioProcessor::isSequencerLinked() const noexcept
{
    // A module chain counts as linked on its own only if the link did not build it; one built by
    // the link (see onPeerModuleData) counts only while the link is up.
    return isLinked()
        || (modulatorHost.hasModules() && ! modulatorHost.chainBuiltByLink.load (std::memory_order_relaxed));
}

std::optional<double> PellitonV1AudioProcessor::linkedRatioForTargetSlot()
{
    // While linked, the sequencer's pitch for the target slot decides. Any thread: the offset is
    // read under the link lock, which the audio block already holds.
    if (! isSequencerLinked())
        return std::nullopt;
    return ratioForSemitones (quantiseSemitones (modulatorHost.getLooperPitchOffset (getTargetSlot())));
}

void PellitonV1AudioProcessor::reallocateLoopBuffers()
{
    // Before preparation nothing is queued, as there are no buffers to size yet.
    if (isPrepared())
        submitLooperCommand ({ LooperCommand::reallocate, nullptr });
}

void PellitonV1AudioProcessor::reallocateLoopBuffersNow()
{
    if (resizingThread == nullptr)
        return; // nothing to resize before the first preparation

    // Needed capacity is the crossfade window in samples plus the loop length at the target slot's
    // pitch: 0.05 s at 48 kHz plus 96000 gives 98400.
    const auto need = (int) ((float) sampleRate * readFloat (crossfadeWindow) + (float) requiredBufferLength (linkedRatioForTargetSlot()));

    // As in requestShrink, a stopped thread is only started and this call then asks for nothing.
    if (! resizingThread->isThreadRunning())
    {
        resizingThread->startThread();
        return;
    }

    auto& recorder = *getRecorder();
    // The recorder's buffer is replaced only while it is idle, nothing records and no other
    // request is in flight.
    if (isRecording() || recorder.getState() != Looper::idle || resizingThread->isPending())
        return;

    int samples = 0;
    // Growth adds ten spare samples (98410 for the need above); a recorder that already fits but
    // is oversized goes back to the default capacity; otherwise nothing is asked.
    if (recorder.getCapacity() < need)
        samples = need + 10;
    else if (recorder.oversized)
        samples = defaultLoopCapacity;
    else
        return;

    requestLoopBuffer (recorder.buffer->getNumChannels(), samples,
                       [this] (juce::AudioBuffer<float>* buffer) { adoptRecorderBuffer (buffer); });
}

void PellitonV1AudioProcessor::adoptRecorderBuffer (juce::AudioBuffer<float>* buffer)
{
    // Ownership is taken first, so every early return frees the delivered buffer.
    std::unique_ptr<juce::AudioBuffer<float>> newBuffer (buffer);
    if (newBuffer->getNumChannels() != loopChannelCount.load (std::memory_order_acquire))
        return; // asked for before a preparation changed the channel count: the loops would lose channels

    auto& recorder = *getRecorder();

    if (recorder.buffer != nullptr)
        recorder.buffer->setSize (0, 0);

    recorder.buffer = std::move (newBuffer);
}

void PellitonV1AudioProcessor::adoptShrunkBuffer (Looper* looper, juce::AudioBuffer<float>* buffer)
{
    std::unique_ptr<juce::AudioBuffer<float>> newBuffer (buffer);

    if (looper->getState() != Looper::idle || looper == getRecorder())
        return; // the slot was taken again meanwhile: keep its buffer

    if (newBuffer->getNumChannels() != loopChannelCount.load (std::memory_order_acquire))
        return; // of the shape before a preparation changed the channel count

    if (looper->buffer != nullptr)
        looper->buffer->setSize (0, 0);

    looper->buffer = std::move (newBuffer);
    // Cleared only once the small buffer is in place, so a refused shrink leaves the looper marked
    // for another try.
    looper->oversized = false;
}

//==============================================================================
void PellitonV1AudioProcessor::submitLooperCommand (LooperCommand command)
{
    if (! isPrepared())
    {
        // No audio thread runs before the first preparation; buffer and thread steps have
        // nothing to act on yet.
        if (command.type != LooperCommand::reallocate)
            applyLooperCommand (command);
        return;
    }

    // A command that fits in the queue is applied later in submission order by
    // applyPendingLooperCommands.
    if (looperCommands.tryPush (command))
        return;

    // A full queue folds the command into one bit per type, so repeats of one kind collapse into
    // one; each looper record has its own stop bit from bit 8, indexed by its offset in
    // looperRecords.
    std::uint32_t bit = 0;
    switch (command.type)
    {
        case LooperCommand::applyLooperCount: bit = 1u << 0; break;
        case LooperCommand::applyHold: bit = 1u << 1; break;
        case LooperCommand::abandonRecording: bit = 1u << 2; break;
        case LooperCommand::reallocate: bit = 1u << 3; break;
        case LooperCommand::stopLooper: bit = 1u << (8 + (int) (command.looper - looperRecords.data())); break;
    }
    // Release pairs with the acquire exchange in applyPendingLooperCommands.
    droppedLooperCommands.fetch_or (bit, std::memory_order_release);
}

void PellitonV1AudioProcessor::applyPendingLooperCommands()
{
    LooperCommand command;
    // Queued commands run first, in the order they were submitted.
    while (looperCommands.tryPop (command))
        applyLooperCommand (command);

    // The relaxed load avoids the read-modify-write when nothing was dropped.
    if (droppedLooperCommands.load (std::memory_order_relaxed) == 0)
        return;
    const auto dropped = droppedLooperCommands.exchange (0, std::memory_order_acquire);

    // Dropped commands replay in a fixed order, not the order they were sent: hold, looper count,
    // stops, abandon, and reallocation last.
    if (dropped & (1u << 1)) applyHoldToLoopers();
    if (dropped & (1u << 0)) applyLooperCount();
    // Six stop bits are checked, bits 8 to 13.
    for (int i = 0; i < 6; ++i)
        if (dropped & (1u << (8 + i)))
            stopLooperNow (looperRecords[(size_t) i]);
    if (dropped & (1u << 2)) abandonRecordingWithHoldOff();
    if (dropped & (1u << 3)) reallocateLoopBuffersNow();
}

void PellitonV1AudioProcessor::applyLooperCommand (const LooperCommand& command)
{
    switch (command.type)
    {
        case LooperCommand::applyLooperCount: applyLooperCount(); break;
        case LooperCommand::applyHold: applyHoldToLoopers(); break;
        case LooperCommand::stopLooper: stopLooperNow (*command.looper); break;
        case LooperCommand::abandonRecording: abandonRecordingWithHoldOff(); break;
        case LooperCommand::reallocate: reallocateLoopBuffersNow(); break;
    }
}
