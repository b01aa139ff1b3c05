#pragma once

#include <juce_core/juce_core.h>

// The sequencer's random source: one generator per thread, seeded randomly on its first use in
// that thread. JUCE 7's shared system generator would race between the audio, link and message
// threads. Tests seed it on their own thread to replay a draw order.
juce::Random& sequencerRandom() noexcept;
