/*
 * Tests the plugin processor as a host sees it: which bus layouts it accepts, its bus names and
 * fixed answers, how its tail length follows the hold time, its instance ids and its factory. The
 * fixture declares ScopedTemporaryHome before the processor, so the home exists before the
 * processor is constructed and outlives it. setParameter lets each test set a parameter in its own
 * units.
 */
#include <gtest/gtest.h>

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"

namespace
{
class ProcessorShellTest : public testing::Test
{
protected:
    // Takes the value in the parameter's real range and normalises it with convertTo0to1, because
    // setValueNotifyingHost expects a value in 0 to 1.
    void setParameter (const char* id, float realValue)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
};

TEST_F (ProcessorShellTest, AcceptsExactlyMonoToMonoMonoToStereoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set input, output; bool supported; };
    // Only the first three cases are accepted: mono to stereo is, but stereo to mono is not, and a
    // disabled bus on either side is rejected.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::stereo(), Set::quadraphonic(), false },
    };

    for (const auto& testCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (testCase.input);
        layout.outputBuses.add (testCase.output);
        // The streamed descriptions name the failing layout, since one loop checks every case.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), testCase.supported)
            << testCase.input.getDescription() << " -> " << testCase.output.getDescription();
    }
}

TEST_F (ProcessorShellTest, HasStereoBusesNamedInputAndOutputAndAnswersTheHost)
{
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getName(), juce::String ("Velmarin"));
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
}

TEST_F (ProcessorShellTest, TailIsInfiniteWithInfiniteHoldAndWholeSecondsOtherwise)
{
    processor.prepareToPlay (48000.0, 512);
    // With the default settings, after prepareToPlay, the tail is expected to be infinite.
    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));

    // hold 2 s, loop 1.5 s, fade 0.5 s: (72000 + 2 * 24000 + 96000) / 48000 = 4 whole seconds
    setParameter ("decayRateSeconds", 2.0f);
    // The tail is read only after updateHoldTime, so a new decayRateSeconds is applied by that
    // call rather than by the parameter change alone.
    processor.updateHoldTime();
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 4.0);

    // hold 2.9 s: 216000 + 43200 = 259200 samples -> 5 whole seconds after integer division
    setParameter ("decayRateSeconds", 2.9f);
    processor.updateHoldTime();
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 5.0);
}

TEST_F (ProcessorShellTest, InstanceIdsAreIndependent24BitNumbers)
{
    PellitonV1AudioProcessor second;
    EXPECT_GE (processor.getInstanceId(), 0);
    EXPECT_LT (processor.getInstanceId(), 1 << 24);
    EXPECT_GE (second.getInstanceId(), 0);
    EXPECT_LT (second.getInstanceId(), 1 << 24);
    // Both ids must lie in 0 to 2^24 and differ between the two live instances.
    EXPECT_NE (processor.getInstanceId(), second.getInstanceId());
}

TEST_F (ProcessorShellTest, FactoryMakesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    // The factory returns an owning raw pointer, so the unique_ptr deletes it; the cast checks its
    // concrete type.
    ASSERT_NE (dynamic_cast<PellitonV1AudioProcessor*> (made.get()), nullptr);
}
} // namespace
