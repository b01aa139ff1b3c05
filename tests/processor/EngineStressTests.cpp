#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

#include <thread>

using velmarin::test::Engine;

namespace
{
// The audio thread renders while the message thread changes everything that touches the loop
// records and another thread asks for buffer reallocations. Run under ThreadSanitizer this
// proves the hand-over between them is free of data races; in any build it must not crash and
// the output must stay finite and limited.
TEST (EngineStressTest, AudioThreadRunsWhileOtherThreadsChangeTheLoops)
{
    Engine engine;
    auto& processor = engine.processor;
    engine.set ("thresholdVolumeDb", -40.0f);
    engine.set ("looperBufferLengthSeconds", 0.2f);
    engine.set ("fadeTimeSeconds", 0.05f);
    engine.set ("slopCoefficient", 50.0f);
    engine.set ("randomSkipPercentage", 30.0f);
    engine.set ("decayRateSeconds", 2.0f);
    engine.prepare (48000.0, 256);

    std::atomic<bool> done { false };
    std::atomic<bool> outputOk { true };
    std::atomic<long long> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        long long sample = 0;

        while (! done.load())
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                {
                    const auto t = sample + i;
                    const auto burst = (t / 4800) % 7 == 0; // a burst every 0.7 s
                    buffer.setSample (channel, i, burst ? 0.6f * (float) std::sin ((double) t * 0.05) : 0.0f);
                }

            processor.processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                {
                    const auto value = buffer.getSample (channel, i);
                    if (! std::isfinite (value) || std::abs (value) > 1.5f)
                        outputOk.store (false);
                }

            sample += 256;
            ++blocks;
        }
    });

    std::thread other ([&] {
        while (! done.load())
        {
            processor.reallocateLoopBuffers();
            processor.stopLooper (processor.getLooper (1));
            juce::Thread::sleep (3);
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 2500;
    int step = 0;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        switch (step++ % 6)
        {
            case 0: processor.toggleMacroMode(); break;
            case 1: processor.toggleTempoSynced(); break;
            case 2: engine.set ("looperBufferNumber", (float) (1 + step % 5)); break;
            case 3: engine.set ("macroLooperBufferLengthSeconds", (float) (1 + step % 20)); break;
            case 4: engine.set ("looperBufferLengthSynced", (float) (step % 15)); break;
            case 5: engine.set ("decayRateSeconds", (step % 2) == 0 ? 15.0f : 1.5f); break;
        }
        processor.timerCallback();
        juce::Thread::sleep (2);
    }

    done.store (true);
    audio.join();
    other.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (outputOk.load());
}
} // namespace
