/*
 * Drives a plug-in through a whole render using three threads around one audio job. A reader fills
 * inputQueue from the AudioSource. The audio job pulls each block, maps it onto the plug-in's
 * main-port layout, hands over timed parameter changes and transport, processes it and pushes the
 * result into outputQueue. A writer drains that queue into the AudioSink while feeding the
 * SignalSummary. The render mode and the initial parameter values must be set before activation.
 * Deactivation happens only after all threads have ended.
 */
#include "Render.h"

#include "BlockQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmarin::host
{

namespace
{
// Assumes four beats per bar: at 3 s and 120 BPM, beats is 6, barNumber is floor(1.5) = 1, and the
// bar starts at beat 4.
TransportState transportAt (double songSeconds, bool playing, double tempo)
{
    TransportState state;
    state.playing = playing;
    state.tempo = tempo;
    state.seconds = songSeconds;
    state.beats = songSeconds * tempo / 60.0;
    state.barNumber = static_cast<int32_t> (std::floor (state.beats / 4.0));
    state.barStartBeats = 4.0 * state.barNumber;
    return state;
}

// The channel count of the plug-in's main port, or fallback when it lists none.
uint32_t mainPortChannels (const PluginInstance& instance, bool isInput, uint32_t fallback)
{
    const auto ports = instance.getPorts (isInput);

    for (const auto& port : ports)
        if ((port.flags & clapabi::audioPortIsMain) != 0)
            return port.channelCount;

    // Falls back to the first listed port when none is flagged main.
    return ports.empty() ? fallback : ports.front().channelCount;
}

// Copies frames between channel layouts: equal counts channel by channel, one
// channel into every channel, several into one as their mean; any other
// mismatch maps channel by channel and leaves the rest silent, as does no source.
void mapChannels (const float* const* from, size_t fromCount, float* const* to, size_t toCount, size_t frames)
{
    for (size_t c = 0; c < toCount; ++c)
    {
        auto* dest = to[c];

        if (fromCount == 0)
        {
            std::fill (dest, dest + frames, 0.0f);
        }
        else if (fromCount == 1 || fromCount == toCount)
        {
            // A single source channel feeds every destination channel; with equal counts channel c
            // copies channel c.
            const auto* source = from[fromCount == 1 ? 0 : c];
            std::copy (source, source + frames, dest);
        }
        else if (toCount == 1)
        {
            // Mixes down by averaging, so two channels at 1.0 and 0.0 give 0.5 rather than
            // clipping at 2x.
            const auto scale = 1.0f / static_cast<float> (fromCount);

            for (size_t i = 0; i < frames; ++i)
            {
                float sum = 0.0f;

                for (size_t s = 0; s < fromCount; ++s)
                    sum += from[s][i];

                dest[i] = sum * scale;
            }
        }
        else if (c < fromCount)
        {
            std::copy (from[c], from[c] + frames, dest);
        }
        else
        {
            std::fill (dest, dest + frames, 0.0f);
        }
    }
}

// Half a second of blocks, and never fewer than four, between the audio thread and each file.
size_t blocksAhead (double sampleRate, uint32_t blockSize)
{
    // At 48000 Hz with 512-frame blocks, 0.5 * 48000 / 512 = 46.875 rounds up to 47 blocks; the
    // clamp keeps 4 to 4096.
    const auto halfSecond = static_cast<size_t> (std::ceil (0.5 * sampleRate / static_cast<double> (blockSize)));
    return std::clamp<size_t> (halfSecond, 4, 4096);
}

// Reads the whole render, tail included, into the queue; closes it when reading fails.
void readBlocks (AudioSource& source, BlockQueue& queue, uint64_t totalFrames, std::string& error)
{
    for (uint64_t start = 0; start < totalFrames;)
    {
        auto* const* channels = queue.beginWrite();

        if (channels == nullptr)
            return;   // the audio thread stopped early

        // The last block may be short: with 1000 frames left and 512 per block, blocks of 512 and
        // 488 are read.
        const auto frames = static_cast<size_t> (std::min<uint64_t> (queue.getFramesPerBlock(), totalFrames - start));

        if (! source.read (channels, frames, error))
        {
            if (error.empty())
                error = "the input could not be read";

            // Closing the queue makes the audio thread's beginRead return nullptr, so it stops
            // instead of waiting for blocks that will never come.
            queue.close();
            return;
        }

        queue.endWrite (frames);
        start += frames;
    }

    queue.finishWriting();
}

// Writes every block the audio thread hands over; closes the queue when writing fails.
void writeBlocks (BlockQueue& queue, AudioSink& sink, SignalSummary& summary, std::string& error)
{
    while (const auto* block = queue.beginRead())
    {
        // The summary is updated before the write, so it covers each block handed over, including
        // one whose write fails.
        summary.add (block->channels, queue.getNumChannels(), block->frames);

        if (! sink.write (block->channels, block->frames, error))
        {
            if (error.empty())
                error = "the output could not be written";

            queue.close();
            return;
        }

        queue.endRead();
    }
}
} // namespace

RenderResult render (PluginInstance& instance, AudioSource& input, AudioSink& output, const RenderSettings& settings)
{
    RenderResult result;
    const auto sampleRate = input.getSampleRate();
    const auto channels = static_cast<uint32_t> (input.getNumChannels());

    // Channel counts outside 1 and 2 are refused before anything touches the plug-in.
    if (channels < 1 || channels > 2)
    {
        result.error = "only mono and stereo audio can be rendered";
        return result;
    }

    if (settings.blockSize < 1 || settings.blockSize > 65536)
    {
        result.error = "the block size must be between 1 and 65536";
        return result;
    }

    // A negative tail counts as none; 1.5 s at 44100 Hz adds 66150 frames of input past the end of
    // the file.
    const auto tailFrames = static_cast<size_t> (std::max (0.0, settings.tailSeconds) * sampleRate);
    const auto totalFrames = static_cast<size_t> (input.getNumFrames()) + tailFrames;

    std::vector<ParamChange> initial;
    std::vector<TimedParam> timed;

    for (const auto& param : settings.params)
    {
        // Untimed values are gathered into one flush before activation, each at time 0.
        if (param.atSeconds < 0.0)
            initial.push_back ({ 0, param.id, param.value });
        else
            timed.push_back (param);
    }

    // Stable, so changes with the same time keep the order they were given in.
    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b) { return a.atSeconds < b.atSeconds; });

    if (! initial.empty() && ! instance.flushParams (initial))
    {
        result.error = "the plug-in takes no parameter values";
        return result;
    }

    // When the plug-in lists no ports, both sides fall back to the input's channel count.
    const auto inPortChannels = mainPortChannels (instance, true, channels);
    const auto outPortChannels = mainPortChannels (instance, false, channels);

    // In place, output pointer c is taken from inBlock[c], so the output port cannot have more
    // channels than the input port.
    if (settings.inPlace && inPortChannels != outPortChannels)
    {
        result.error = "the plug-in's ports differ in their channels, so it cannot render in place";
        return result;
    }

    // Before activating, so that the plug-in renders every block in the mode it was told of. A
    // plug-in that refuses or does not know "clap.render" renders as it would anyway.
    instance.setRenderMode (! settings.realtime);

    if (! instance.activate (sampleRate, 1, settings.blockSize))
    {
        result.error = "the plug-in refused to activate at " + std::to_string ((int) sampleRate) + " Hz";
        return result;
    }

    // Zero when the plug-in reports no latency.
    result.latency = instance.getLatency().value_or (0);

    const auto queuedBlocks = blocksAhead (sampleRate, settings.blockSize);
    BlockQueue inputQueue (channels, settings.blockSize, queuedBlocks);
    BlockQueue outputQueue (channels, settings.blockSize, queuedBlocks);
    std::string readError, writeError;

    // Both file threads start before the audio job and block on their queues until it takes or
    // gives blocks.
    std::thread reader ([&] { readBlocks (input, inputQueue, totalFrames, readError); });
    std::thread writer ([&] { writeBlocks (outputQueue, output, result.summary, writeError); });

    std::atomic<size_t> framesDone { 0 };
    std::atomic<bool> finished { false };
    // startFailed and stopped are written only by the audio job and read after it has been joined.
    bool startFailed = false;
    bool stopped = false;

    const auto audioJob = [&]
    {
        // Whatever ends this job, the two file threads hear of it.
        struct QueueEnds
        {
            BlockQueue& input;
            BlockQueue& output;
            // Closing the input releases a reader blocked in beginWrite. Finishing the output lets
            // the writer drain what is queued and then leave its loop. Together they keep the
            // joins below from hanging on early exits.
            ~QueueEnds() { input.close(); output.finishWriting(); }
        } queueEnds { inputQueue, outputQueue };

        if (! instance.startProcessing())
        {
            startFailed = true;
            finished.store (true);
            instance.wakeMainThread();
            return;
        }

        std::vector<std::vector<float>> inBlock (inPortChannels, std::vector<float> (settings.blockSize));
        std::vector<std::vector<float>> outBlock (outPortChannels, std::vector<float> (settings.blockSize));
        std::vector<float*> inPointers, outPointers;

        for (auto& channel : inBlock)
            inPointers.push_back (channel.data());

        for (uint32_t c = 0; c < outPortChannels; ++c)
            outPointers.push_back (settings.inPlace ? inBlock[c].data() : outBlock[c].data());

        std::vector<ParamChange> changes;
        size_t nextTimed = 0;
        double songSeconds = 0.0;
        const auto clockStart = std::chrono::steady_clock::now();

        // start advances by whole blocks; only the last block read from the input can be shorter
        // than blockSize.
        for (size_t start = 0; start < totalFrames; start += settings.blockSize)
        {
            // Stop is checked before each block, so the block already being processed is still
            // finished and written.
            if (settings.stop != nullptr && settings.stop->load())
            {
                stopped = true;
                break;
            }

            const auto* fileBlock = inputQueue.beginRead();

            if (fileBlock == nullptr)
                break;   // reading failed

            const auto frames = static_cast<uint32_t> (fileBlock->frames);
            mapChannels (fileBlock->channels, channels, inPointers.data(), inPointers.size(), frames);
            inputQueue.endRead();

            changes.clear();

            while (nextTimed < timed.size())
            {
                // A change is placed at its rounded frame. At 48000 Hz, 0.02 s is frame 960, which
                // falls in the block starting at 512 at offset 448. Changes already past go at
                // offset 0. On the final block, later changes are clamped to its last frame, so
                // none is dropped.
                const auto frame = static_cast<size_t> (std::llround (timed[nextTimed].atSeconds * sampleRate));

                if (frame >= start + frames && start + frames < totalFrames)
                    break;

                changes.push_back ({ static_cast<uint32_t> (std::min<size_t> (frame > start ? frame - start : 0, frames - 1)),
                                     timed[nextTimed].id, timed[nextTimed].value });
                ++nextTimed;
            }

            const double blockTime = static_cast<double> (start) / sampleRate;
            // The playing state is judged from the block's start time; a non-empty playSpans
            // replaces the playFrom/playTo range.
            bool playing = blockTime >= settings.playFrom && (settings.playTo < 0.0 || blockTime < settings.playTo);

            if (! settings.playSpans.empty())
                playing = std::any_of (settings.playSpans.begin(), settings.playSpans.end(),
                                       [blockTime] (const auto& span) { return blockTime >= span.first && blockTime < span.second; });
            // songSeconds counts only played time, so with playFrom at 1 s the transport sits at 0
            // for the first second and then starts from 0.
            const auto transport = transportAt (songSeconds, playing, settings.tempo);

            // When the flush is accepted, the block waits for the main thread and passes no events
            // to process. Otherwise the same changes go to process as events of this block.
            if (! changes.empty() && instance.flushParams (changes))
            {
                instance.waitForMainThread();
                changes.clear();
            }

            instance.process (inPointers.data(), inPortChannels, outPointers.data(), outPortChannels, frames,
                              settings.transport ? &transport : nullptr, changes, static_cast<int64_t> (start));

            // Returns nullptr once the writer has closed the queue after a failed write.
            auto* const* fileOut = outputQueue.beginWrite();

            if (fileOut == nullptr)
                break;   // writing failed

            mapChannels (outPointers.data(), outPointers.size(), fileOut, channels, frames);
            outputQueue.endWrite (frames);

            if (playing)
                songSeconds += static_cast<double> (frames) / sampleRate;

            ++result.blocks;
            // Published for the progress callback and for the message of a stopped render.
            framesDone.store (start + frames);

            // Paced against the start rather than block by block, so that a late block is made
            // up for and the render never drifts from the clock.
            if (settings.realtime)
                std::this_thread::sleep_until (clockStart + std::chrono::duration<double> (static_cast<double> (start + frames) / sampleRate));
        }

        // Reached on normal completion as well as on stop or queue failure, so processing is
        // always stopped after a successful start.
        instance.stopProcessing();
        finished.store (true);
        instance.wakeMainThread();
    };

    // While the audio thread runs, this thread serves the plug-in's main-thread work in slices and
    // reports progress after each slice.
    if (settings.separateAudioThread)
    {
        std::thread audioThread (audioJob);

        while (! finished.load())
        {
            instance.pumpMainThread (20);

            if (settings.onProgress && totalFrames > 0)
                settings.onProgress (static_cast<double> (framesDone.load()) / static_cast<double> (totalFrames));
        }

        audioThread.join();
    }
    else
    {
        // Without a separate thread the job runs here; no progress is reported until the end.
        audioJob();
    }

    // Only now can the reader and writer be joined, since the job's QueueEnds has released both.
    reader.join();
    writer.join();

    // Let the plug-in finish what it posted to its main thread.
    instance.pumpMainThread (0);
    instance.deactivate();
    instance.pumpMainThread (0);

    // Errors are reported in this order: start failure, then read or write error, then a user
    // stop.
    if (startFailed)
    {
        result.error = "the plug-in refused to start processing";
        return result;
    }

    if (! readError.empty() || ! writeError.empty())
    {
        result.error = ! readError.empty() ? readError : writeError;
        return result;
    }

    if (stopped)
    {
        result.error = describeStoppedRender (framesDone.load());
        return result;
    }

    if (settings.onProgress)
        settings.onProgress (1.0);

    // Output events are collected only from a render that succeeded.
    result.outputEvents = instance.takeOutputEvents();
    result.ok = true;
    return result;
}

std::string describeStoppedRender (uint64_t frames)
{
    return "the render was stopped after " + std::to_string (frames) + " frames";
}

// The sink takes the input's rate and channel count, matching the output shape of the streaming
// render.
RenderResult render (PluginInstance& instance, const AudioData& input, const RenderSettings& settings)
{
    MemorySource source (input);
    MemorySink sink (input.sampleRate, input.getNumChannels());
    auto result = render (instance, source, sink, settings);

    if (result.ok)
        result.output = sink.take();

    return result;
}

} // namespace velmarin::host
