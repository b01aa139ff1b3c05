#include "sequencer/SequencerRandom.h"

juce::Random& sequencerRandom() noexcept
{
    // juce::Random's default constructor seeds itself randomly.
    thread_local juce::Random generator;
    return generator;
}
