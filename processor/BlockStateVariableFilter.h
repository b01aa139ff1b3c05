#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// JUCE's TPT state-variable filter (juce::dsp::StateVariableTPTFilter) with the same maths and the
// same interface, for up to two channels, made to run a block at a time: the coefficients are
// recomputed only when a setting changes, the per-sample step is inline, and the channels (and,
// through WetChain, two filters in series) run side by side so that their recursions overlap.
// Every sample is computed by the very expressions JUCE uses, in the same order, so the output is
// the same to the bit.
class BlockStateVariableFilter
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;
    static constexpr int maximumChannels = 2;

    BlockStateVariableFilter() { update(); }

    void setType (Type newType) noexcept { type = newType; }
    void setCutoffFrequency (float newFrequencyHz) noexcept
    {
        // The same cutoff gives the same coefficients: skip the tangent.
        if (newFrequencyHz != cutoffFrequency)
        {
            cutoffFrequency = newFrequencyHz;
            update();
        }
    }
    void setResonance (float newResonance) noexcept
    {
        resonance = newResonance;
        update();
    }
    Type getType() const noexcept { return type; }
    float getCutoffFrequency() const noexcept { return cutoffFrequency; }
    float getResonance() const noexcept { return resonance; }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        jassert (spec.numChannels <= (juce::uint32) maximumChannels);
        sampleRate = spec.sampleRate;
        reset();
        update();
    }

    void reset() noexcept
    {
        s1 = {};
        s2 = {};
    }

    // One sample of one channel.
    float processSample (int channel, float input) noexcept
    {
        auto& ls1 = s1[(size_t) channel];
        auto& ls2 = s2[(size_t) channel];

        const auto yHP = h * (input - ls1 * (g + R2) - ls2);

        const auto yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;

        const auto yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;

        switch (type)
        {
            case Type::highpass: return yHP;
            case Type::bandpass: return yBP;
            case Type::lowpass:
            default: return yLP;
        }
    }

    // Clears the states when one is not a finite number: a recursion never recovers from it.
    void resetIfNonFinite() noexcept
    {
        for (size_t channel = 0; channel < (size_t) maximumChannels; ++channel)
            if (! std::isfinite (s1[channel]) || ! std::isfinite (s2[channel]))
                reset();
    }

    // Rounds states too small to matter to zero, as JUCE does after each block.
    void snapToZero() noexcept
    {
        for (auto* states : { &s1, &s2 })
            for (auto& state : *states)
                if (! (state < -1.0e-8f || state > 1.0e-8f))
                    state = 0.0f;
    }

    // Filters samples [0, numSamples) of each channel in place (of at most two channels).
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        jassert (numChannels <= maximumChannels);
        numChannels = juce::jmin (numChannels, maximumChannels);
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                channels[channel][i] = processSample (channel, channels[channel][i]);
        snapToZero();
    }

private:
    friend class WetChain; // runs two filters on both channels side by side

    void update() noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::array<float, maximumChannels> s1 {}, s2 {};

    double sampleRate = 44100.0;
    Type type = Type::lowpass;
    float cutoffFrequency = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
};
