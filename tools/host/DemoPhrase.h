#pragma once

#include "AudioData.h"

namespace velmarin::host
{

// The built-in input used when no file is given: a short plucked arpeggio
// followed by silence, long enough for the recorded loop to come back a few
// times. Stereo, deterministic.
AudioData makeDemoPhrase (double sampleRate, double totalSeconds = 10.0);

} // namespace velmarin::host
