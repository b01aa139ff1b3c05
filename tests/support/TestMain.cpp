#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Update checks of prepared processors go to a closed port on this machine, never outside.
    setenv ("VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9", 0);
    // Without a display JUCE tries ":0.0", which may be another test's virtual display that
    // vanishes mid-test: a display name that opens nothing keeps these tests headless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":headless", 1);
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
