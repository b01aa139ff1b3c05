#pragma once

#include <juce_dsp/juce_dsp.h>

// A gain with a linear ramp to each new value: juce::dsp::Gain's behaviour and interface, with the
// ramp's next value available per sample so that a caller can apply it inside its own loop.
class BlockGain
{
public:
    void setGainLinear (float newGain) noexcept { gain.setTargetValue (newGain); }
    float getGainLinear() const noexcept { return gain.getTargetValue(); }

    void setRampDurationSeconds (double newDurationSeconds) noexcept
    {
        if (rampDurationSeconds != newDurationSeconds)
        {
            rampDurationSeconds = newDurationSeconds;
            reset();
        }
    }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        sampleRate = spec.sampleRate;
        reset();
    }

    // Ends a ramp at its target.
    void reset() noexcept
    {
        if (sampleRate > 0)
            gain.reset (sampleRate, rampDurationSeconds);
    }

    // The gain for the next sample (every channel of a sample shares it).
    float getNextValue() noexcept { return gain.getNextValue(); }

private:
    juce::SmoothedValue<float> gain;
    double sampleRate = 0.0, rampDurationSeconds = 0.0;
};
