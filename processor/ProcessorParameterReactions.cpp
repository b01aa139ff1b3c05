#include "processor/PellitonV1AudioProcessor.h"

void PellitonV1AudioProcessor::parameterChanged (const juce::String&, float) {}

void PellitonV1AudioProcessor::timerCallback()
{
    stopTimer();
}
