/*
 * Runs the processor on the host's audio buffers. process() first applies the block's parameter
 * events and updates the PlayHead from the host's transport. It then renders the block in chunks
 * of at most maxBlockFrames through renderChunk, which copies host input into scratch, calls
 * processBlock under a try-lock, and writes scratch to the host's 32- or 64-bit outputs. Each
 * chunk returns why it stayed silent, and the collected causes go to silenceReports, which hands
 * logging to the main thread. The free helpers read channels that may be 32-bit, 64-bit, missing
 * or marked constant.
 */
#include "ClapProcessorPlugin.h"
#include "ClapCallScopes.h"

#include <algorithm>
#include <cmath>

// The audio side: host buffers in and out of the processor, and the host's
// transport as its play head.

namespace velmarin::clap
{

namespace
{
// Reads one sample as float, preferring 32-bit data. A constant channel is read at index 0
// whatever index is asked for, and a missing channel reads as 0.
float readSample (const clapabi::AudioBuffer& buffer, uint32_t channel, uint32_t index, bool constant) noexcept
{
    const auto at = constant ? 0u : index;

    if (buffer.data32 != nullptr)
        return buffer.data32[channel] != nullptr ? buffer.data32[channel][at] : 0.0f;

    if (buffer.data64 != nullptr)
        return buffer.data64[channel] != nullptr ? static_cast<float> (buffer.data64[channel][at]) : 0.0f;

    return 0.0f;
}

bool hasChannelData (const clapabi::AudioBuffer& buffer, uint32_t channel) noexcept
{
    if (buffer.data32 != nullptr)
        return buffer.data32[channel] != nullptr;

    return buffer.data64 != nullptr && buffer.data64[channel] != nullptr;
}

// constantMask has only 64 bits, one per channel, so channels from 64 upward are never treated as
// constant.
bool isConstantChannel (const clapabi::AudioBuffer& buffer, uint32_t channel) noexcept
{
    return channel < 64 && (buffer.constantMask & (uint64_t (1) << channel)) != 0;
}
} // namespace

// Empty when the last update had no transport, so the processor receives no position rather than
// stale values.
juce::Optional<juce::AudioPlayHead::PositionInfo> ProcessorPlugin::PlayHead::getPosition() const
{
    if (! hasPosition)
        return {};

    return info;
}

// Builds a fresh PositionInfo on each call, so any field the host did not flag stays unset instead
// of keeping the previous block's value.
void ProcessorPlugin::PlayHead::update (const clapabi::TransportEvent* transport, double sampleRate) noexcept
{
    if (transport == nullptr)
    {
        // Free-running host: no position, so the processor leaves its transport state alone.
        hasPosition = false;
        return;
    }

    const auto flags = transport->flags;
    // Positions arrive as fixed-point integers; dividing by fixedPointFactor gives beats or
    // seconds.
    const auto toDouble = [] (int64_t fixed) { return static_cast<double> (fixed) / static_cast<double> (clapabi::fixedPointFactor); };

    PositionInfo next;

    // A zero, negative or non-finite tempo leaves bpm unset.
    if ((flags & clapabi::transportHasTempo) != 0 && std::isfinite (transport->tempo) && transport->tempo > 0.0)
        next.setBpm (transport->tempo);

    if ((flags & clapabi::transportHasTimeSignature) != 0 && transport->tsigNum > 0 && transport->tsigDenom > 0)
        next.setTimeSignature (TimeSignature { transport->tsigNum, transport->tsigDenom });

    if ((flags & clapabi::transportHasBeatsTimeline) != 0)
    {
        next.setPpqPosition (toDouble (transport->songPosBeats));
        next.setPpqPositionOfLastBarStart (toDouble (transport->barStart));
        next.setBarCount (transport->barNumber);

        if ((flags & clapabi::transportIsLoopActive) != 0)
            next.setLoopPoints (LoopPoints { toDouble (transport->loopStartBeats), toDouble (transport->loopEndBeats) });
    }

    if ((flags & clapabi::transportHasSecondsTimeline) != 0)
    {
        const auto seconds = toDouble (transport->songPosSeconds);
        next.setTimeInSeconds (seconds);

        // Samples are derived from seconds at the active rate, so 2.5 s at 48000 Hz gives 120000.
        // Without a rate the sample position stays unset.
        if (sampleRate > 0.0)
            next.setTimeInSamples (static_cast<int64_t> (std::llround (seconds * sampleRate)));
    }

    next.setIsPlaying ((flags & clapabi::transportIsPlaying) != 0);
    next.setIsRecording ((flags & clapabi::transportIsRecording) != 0);
    next.setIsLooping ((flags & clapabi::transportIsLoopActive) != 0);

    info = next;
    hasPosition = true;
}

// Called while inactive, it notes the cause and returns processError without touching the output
// buffers.
int32_t ProcessorPlugin::process (const clapabi::Process& p)
{
    if (! active)
    {
        noteSilence (SilenceReports::bit (SilenceCause::processWhileInactive));
        return clapabi::processError;
    }

    const AudioCallbackScope scope (this);

    // A transport event in the list replaces p.transport. Parameter values are applied before any
    // rendering, so the whole block uses them.
    const auto* transport = readInputEvents (p.inEvents, p.transport);
    applyPendingParams (false);
    playHead.update (transport, currentSampleRate);

    // Blocks longer than promised in activate are rendered in pieces rather
    // than overrunning the buffers prepared for them.
    uint32_t silenceCauses = 0;

    for (uint32_t offset = 0; offset < p.framesCount;)
    {
        // With 1000 frames and a maxBlockFrames of 512, the block renders as 512 and then 488
        // frames, each at its own offset into the host buffers.
        const auto frames = std::min (maxBlockFrames, p.framesCount - offset);
        silenceCauses |= renderChunk (p, offset, frames);
        offset += frames;
    }

    // A block without frames says nothing about whether the processor can render.
    if (p.framesCount > 0)
        noteSilence (silenceCauses);

    emitOutputEvents (p.outEvents);
    reportTailChange();
    return clapabi::processContinue;
}

void ProcessorPlugin::noteSilence (uint32_t causes) noexcept
{
    // When noteBlock returns true, writing the report is left to the main thread rather than done
    // on the audio thread.
    if (silenceReports.noteBlock (causes))
        requestMainThread (mainSilenceReports);
}

// Renders frames samples starting at offset. Returns 0 when processBlock ran, otherwise the cause
// of the silence.
uint32_t ProcessorPlugin::renderChunk (const clapabi::Process& p, uint32_t offset, uint32_t frames)
{
    const int numChannels = scratchChannels;
    const int n = static_cast<int> (frames);

    // Within the size prepared in activate this only moves the channel pointers.
    scratch.setSize (numChannels, n, false, false, true);

    // Only the first host input port is read.
    const clapabi::AudioBuffer* input = (p.audioInputsCount > 0 && p.audioInputs != nullptr) ? p.audioInputs : nullptr;

    for (int c = 0; c < numChannels; ++c)
    {
        float* dest = scratch.getWritePointer (c);

        // Channels beyond the processor's inputs are cleared, because the processor writes its
        // outputs into the same scratch channels.
        if (c >= processorInputs || input == nullptr || input->channelCount == 0)
        {
            juce::FloatVectorOperations::clear (dest, n);
            continue;
        }

        // A mono host input feeds every input channel of the processor.
        const auto source = std::min (static_cast<uint32_t> (c), input->channelCount - 1);

        if (! hasChannelData (*input, source))
        {
            juce::FloatVectorOperations::clear (dest, n);
        }
        else if (isConstantChannel (*input, source))
        {
            juce::FloatVectorOperations::fill (dest, readSample (*input, source, 0, true), n);
        }
        else if (input->data32 != nullptr)
        {
            juce::FloatVectorOperations::copy (dest, input->data32[source] + offset, n);
        }
        else
        {
            // 64-bit input is narrowed to float one sample at a time.
            for (int i = 0; i < n; ++i)
                dest[i] = static_cast<float> (input->data64[source][offset + static_cast<uint32_t> (i)]);
        }
    }

    uint32_t silenceCause = 0;

    {
        // A try-lock never waits: if another thread holds the callback lock, this chunk is
        // silenced rather than blocking the audio thread.
        const juce::ScopedTryLock lock (processor->getCallbackLock());

        if (! lock.isLocked())
            silenceCause = SilenceReports::bit (SilenceCause::callbackLockBusy);
        else if (processor->isSuspended())
            silenceCause = SilenceReports::bit (SilenceCause::processorSuspended);
        else
            processor->processBlock (scratch, midi);

        // Clearing scratch makes a skipped processBlock output silence instead of the input copied
        // above.
        if (silenceCause != 0)
            scratch.clear();
    }

    // Cleared after every chunk so that events processBlock left in it do not carry over into the
    // next chunk.
    midi.clear();

    auto* output = (p.audioOutputsCount > 0 && p.audioOutputs != nullptr) ? p.audioOutputs : nullptr;

    if (output == nullptr)
        return silenceCause;

    // Every channel is written sample by sample below, so none is reported as constant.
    output->constantMask = 0;

    for (uint32_t c = 0; c < output->channelCount; ++c)
    {
        float* dest32 = output->data32 != nullptr ? output->data32[c] : nullptr;
        // 32-bit data takes precedence; a 64-bit pointer is used only when the buffer has no
        // 32-bit array.
        double* dest64 = (dest32 == nullptr && output->data64 != nullptr) ? output->data64[c] : nullptr;

        if (dest32 == nullptr && dest64 == nullptr)
            continue;

        const float* a = nullptr;
        const float* b = nullptr;   // second source: a stereo processor summed into a mono output

        // A processor with two or more outputs feeding a single host channel averages its first
        // two, so 0.4 and 0.2 give 0.3. Otherwise host channel c takes processor output c, and a
        // mono processor feeds every host channel. Any remaining channel is written as zeros.
        if (processorOutputs >= 2 && output->channelCount == 1)
        {
            a = scratch.getReadPointer (0);
            b = scratch.getReadPointer (1);
        }
        else if (static_cast<int> (c) < processorOutputs)
        {
            a = scratch.getReadPointer (static_cast<int> (c));
        }
        else if (processorOutputs == 1)
        {
            a = scratch.getReadPointer (0);
        }

        for (int i = 0; i < n; ++i)
        {
            float value = 0.0f;

            if (a != nullptr)
                value = b != nullptr ? 0.5f * (a[i] + b[i]) : a[i];

            if (dest32 != nullptr)
                dest32[offset + static_cast<uint32_t> (i)] = value;
            else
                dest64[offset + static_cast<uint32_t> (i)] = value;
        }
    }

    return silenceCause;
}

} // namespace velmarin::clap
