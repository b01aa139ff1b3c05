#pragma once

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <vector>

namespace velmarin::test
{
// A host transport the tests drive by hand.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        if (hasTempo)
            info.setBpm (tempo);
        return info;
    }

    bool hasPosition = true;
    bool hasTempo = true;
    bool playing = true;
    double tempo = 120.0;
};

// A prepared processor with helpers to feed it synthesised input block by block.
inline bool setChannelLayout (juce::AudioProcessor& processor, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return processor.setBusesLayout (layout);
}

class Engine
{
public:
    using Generator = std::function<float (int channel, long long sampleIndex)>;

    explicit Engine (int inputs = 2, int outputs = 2) : inputChannels (inputs), outputChannels (outputs)
    {
        setChannelLayout (processor, inputs, outputs);
        processor.setPlayHead (&playHead);
    }

    void set (const char* id, float realValue)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    // Dry signal off and wet at full level: the output holds only the loops.
    void hearLoopsOnly()
    {
        set ("dryVolumePercent", 0.0f);
        set ("wetVolumePercent", 100.0f);
    }

    void prepare (double rate = 48000.0, int block = 512)
    {
        sampleRate = rate;
        blockSize = block;
        processor.prepareToPlay (rate, block);
    }

    // Processes `numSamples` of input in blocks; returns the output, one vector per output channel.
    std::vector<std::vector<float>> run (long long numSamples, const Generator& input = {})
    {
        std::vector<std::vector<float>> output ((size_t) outputChannels);
        juce::AudioBuffer<float> buffer (juce::jmax (inputChannels, outputChannels), blockSize);
        juce::MidiBuffer midi;

        for (long long done = 0; done < numSamples;)
        {
            const auto n = (int) juce::jmin ((long long) blockSize, numSamples - done);
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            buffer.clear();

            if (input)
                for (int channel = 0; channel < inputChannels; ++channel)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (channel, i, input (channel, elapsed + i));

            processor.processBlock (buffer, midi);

            for (int channel = 0; channel < outputChannels; ++channel)
                output[(size_t) channel].insert (output[(size_t) channel].end(), buffer.getReadPointer (channel),
                                                 buffer.getReadPointer (channel) + n);
            done += n;
            elapsed += n;
        }

        return output;
    }

    ScopedTemporaryHome home;
    int inputChannels, outputChannels;
    double sampleRate = 48000.0;
    int blockSize = 512;
    long long elapsed = 0;
    FakePlayHead playHead;
    PellitonV1AudioProcessor processor;
};

// Puts a loop into `looper` as a promotion leaves it: `length` samples of `content` (crossfade
// included), playing from the start of a full window.
inline void startPlaying (Looper& looper, int length, int crossfade, const std::function<float (int channel, int sample)>& content)
{
    for (int channel = 0; channel < looper.buffer->getNumChannels(); ++channel)
        for (int i = 0; i < length; ++i)
            looper.buffer->setSample (channel, i, content (channel, i));

    looper.length = length;
    looper.crossfade = crossfade;
    looper.windowStart = 0;
    looper.windowEnd = length;
    looper.previousEnd = length;
    looper.position = 0.0;
    looper.samplesPlayed = 0;
    looper.fadeCounter = 0;
    looper.setState (Looper::playing);
}

// A steady tone as loop content.
inline std::function<float (int, int)> tone (double frequency, float amplitude, double rate = 48000.0)
{
    return [=] (int, int i) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate); };
}

// Largest magnitude and RMS of signal[from, to), clipped to the signal's end.
inline float peak (const std::vector<float>& signal, size_t from, size_t to)
{
    float result = 0.0f;
    for (auto i = from; i < juce::jmin (to, signal.size()); ++i)
        result = juce::jmax (result, std::abs (signal[i]));
    return result;
}

inline float rms (const std::vector<float>& signal, size_t from, size_t to)
{
    double sum = 0.0;
    to = juce::jmin (to, signal.size());
    for (auto i = from; i < to; ++i)
        sum += (double) signal[i] * signal[i];
    return to > from ? (float) std::sqrt (sum / (double) (to - from)) : 0.0f;
}

// A sine burst from `start` lasting `length` samples, silent elsewhere.
inline Engine::Generator sineBurst (long long start, long long length, double frequency, float amplitude, double rate = 48000.0)
{
    return [=] (int, long long i) {
        if (i < start || i >= start + length)
            return 0.0f;
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (i - start) / rate);
    };
}
} // namespace velmarin::test
