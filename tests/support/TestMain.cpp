#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Update checks of prepared processors go to a closed port on this machine, never outside.
    setenv ("VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9", 0);
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
