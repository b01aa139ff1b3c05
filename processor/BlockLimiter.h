#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// JUCE's compressor (juce::dsp::Compressor with its peak juce::dsp::BallisticsFilter) with the
// same maths and settings interface, for up to two channels, made to run a block at a time: the
// constants are computed when a setting changes, the per-sample step is inline, and the two
// channels run side by side. Every sample is computed by the very expressions JUCE uses, so the
// output is the same to the bit.
class BlockLimiter
{
public:
    static constexpr int maximumChannels = 2;

    BlockLimiter() { update(); }

    void setThreshold (float newThresholdDecibels) noexcept { thresholdDecibels = newThresholdDecibels; update(); }
    void setRatio (float newRatio) noexcept { jassert (newRatio >= 1.0f); ratio = newRatio; update(); }
    void setAttack (float newAttackMilliseconds) noexcept { attackTime = newAttackMilliseconds; update(); }
    void setRelease (float newReleaseMilliseconds) noexcept { releaseTime = newReleaseMilliseconds; update(); }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        jassert (spec.numChannels <= (juce::uint32) maximumChannels);
        expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / spec.sampleRate;
        update();
        reset();
    }

    void reset() noexcept { envelope = {}; }

    // Clears the envelopes when one is not a finite number: an infinite envelope stays infinite
    // through the release and mutes the output for good, a NaN one makes every output NaN.
    void resetIfNonFinite() noexcept
    {
        for (auto value : envelope)
            if (! std::isfinite (value))
                reset();
    }

    // One sample of one channel: the peak envelope's ballistics, then the gain law.
    float processSample (int channel, float input) noexcept
    {
        auto& previous = envelope[(size_t) channel];
        const auto level = std::abs (input);
        const auto cte = level > previous ? attackCoefficient : releaseCoefficient;
        const auto env = level + cte * (previous - level);
        previous = env;

        const auto gain = env < threshold ? 1.0f : std::pow (env * thresholdInverse, ratioInverse - 1.0f);
        return gain * input;
    }

    // Limits samples [0, numSamples) of each channel in place, the channels side by side (the
    // first two channels, when given more).
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        jassert (numChannels <= maximumChannels);
        // A local copy keeps the envelopes in registers: stores to the channels could otherwise
        // alias them and send every sample's recursion through memory.
        auto limiter = *this;

        if (numChannels >= 2)
        {
            auto* left = channels[0];
            auto* right = channels[1];
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = limiter.processSample (0, left[i]);
                right[i] = limiter.processSample (1, right[i]);
            }
        }
        else if (numChannels == 1)
        {
            for (int i = 0; i < numSamples; ++i)
                channels[0][i] = limiter.processSample (0, channels[0][i]);
        }

        envelope = limiter.envelope;
    }

private:
    friend class WetChain; // limits both channels side by side

    float limitedCoefficient (float timeMilliseconds) const noexcept
    {
        return timeMilliseconds < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMilliseconds));
    }

    void update() noexcept
    {
        threshold = juce::Decibels::decibelsToGain (thresholdDecibels, -200.0f);
        thresholdInverse = 1.0f / threshold;
        ratioInverse = 1.0f / ratio;
        attackCoefficient = limitedCoefficient (attackTime);
        releaseCoefficient = limitedCoefficient (releaseTime);
    }

    float threshold = 1.0f, thresholdInverse = 1.0f, ratioInverse = 1.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    std::array<float, maximumChannels> envelope {};

    double expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / 44100.0;
    float thresholdDecibels = 0.0f, ratio = 1.0f, attackTime = 1.0f, releaseTime = 100.0f;
};
