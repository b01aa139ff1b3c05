#include "BenchmarkSupport.h"

int main (int argc, char** argv)
{
    setenv ("VELMARIN_UPDATE_SERVER", "http://127.0.0.1:9", 0); // the processors' update checks stay on this machine
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
