#include "Render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace velmarin::host
{

namespace
{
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
} // namespace

RenderResult render (PluginInstance& instance, const AudioData& input, const RenderSettings& settings)
{
    RenderResult result;
    const auto sampleRate = input.sampleRate;
    const auto channels = static_cast<uint32_t> (input.getNumChannels());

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

    const auto tailFrames = static_cast<size_t> (std::max (0.0, settings.tailSeconds) * sampleRate);
    const auto totalFrames = input.getNumFrames() + tailFrames;

    std::vector<ParamChange> initial;
    std::vector<TimedParam> timed;

    for (const auto& param : settings.params)
    {
        if (param.atSeconds < 0.0)
            initial.push_back ({ 0, param.id, param.value });
        else
            timed.push_back (param);
    }

    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b) { return a.atSeconds < b.atSeconds; });

    if (! initial.empty())
        instance.flushParams (initial);

    if (! instance.activate (sampleRate, 1, settings.blockSize))
    {
        result.error = "the plug-in refused to activate at " + std::to_string ((int) sampleRate) + " Hz";
        return result;
    }

    result.output = AudioData::silence (sampleRate, channels, totalFrames);

    std::atomic<size_t> framesDone { 0 };
    std::atomic<bool> finished { false };
    bool startFailed = false;

    const auto audioJob = [&]
    {
        if (! instance.startProcessing())
        {
            startFailed = true;
            finished.store (true);
            instance.wakeMainThread();
            return;
        }

        std::vector<std::vector<float>> inBlock (channels, std::vector<float> (settings.blockSize));
        std::vector<std::vector<float>> outBlock (channels, std::vector<float> (settings.blockSize));
        std::vector<float*> inPointers, outPointers;

        for (uint32_t c = 0; c < channels; ++c)
        {
            inPointers.push_back (inBlock[c].data());
            outPointers.push_back (settings.inPlace ? inBlock[c].data() : outBlock[c].data());
        }

        std::vector<ParamChange> changes;
        size_t nextTimed = 0;
        double songSeconds = 0.0;

        for (size_t start = 0; start < totalFrames; start += settings.blockSize)
        {
            const auto frames = static_cast<uint32_t> (std::min<size_t> (settings.blockSize, totalFrames - start));

            for (uint32_t c = 0; c < channels; ++c)
            {
                const auto& source = input.channels[c];

                for (uint32_t i = 0; i < frames; ++i)
                    inBlock[c][i] = start + i < source.size() ? source[start + i] : 0.0f;
            }

            changes.clear();

            while (nextTimed < timed.size())
            {
                const auto frame = static_cast<size_t> (std::llround (timed[nextTimed].atSeconds * sampleRate));

                if (frame >= start + frames && start + frames < totalFrames)
                    break;

                changes.push_back ({ static_cast<uint32_t> (std::min<size_t> (frame > start ? frame - start : 0, frames - 1)),
                                     timed[nextTimed].id, timed[nextTimed].value });
                ++nextTimed;
            }

            const double blockTime = static_cast<double> (start) / sampleRate;
            bool playing = blockTime >= settings.playFrom && (settings.playTo < 0.0 || blockTime < settings.playTo);

            if (! settings.playSpans.empty())
                playing = std::any_of (settings.playSpans.begin(), settings.playSpans.end(),
                                       [blockTime] (const auto& span) { return blockTime >= span.first && blockTime < span.second; });
            const auto transport = transportAt (songSeconds, playing, settings.tempo);

            instance.process (inPointers.data(), channels, outPointers.data(), channels, frames,
                              settings.transport ? &transport : nullptr, changes, static_cast<int64_t> (start));

            for (uint32_t c = 0; c < channels; ++c)
                std::copy (outPointers[c], outPointers[c] + frames, result.output.channels[c].begin() + static_cast<std::ptrdiff_t> (start));

            if (playing)
                songSeconds += static_cast<double> (frames) / sampleRate;

            ++result.blocks;
            framesDone.store (start + frames);
        }

        instance.stopProcessing();
        finished.store (true);
        instance.wakeMainThread();
    };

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
        audioJob();
    }

    // Let the plug-in finish what it posted to its main thread.
    instance.pumpMainThread (0);
    instance.deactivate();
    instance.pumpMainThread (0);

    if (startFailed)
    {
        result.error = "the plug-in refused to start processing";
        return result;
    }

    if (settings.onProgress)
        settings.onProgress (1.0);

    result.outputEvents = instance.takeOutputEvents();
    result.ok = true;
    return result;
}

} // namespace velmarin::host
