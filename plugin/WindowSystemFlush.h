#pragma once

namespace velmarin::clap
{

// Sends whatever JUCE has queued for the window system now. JUCE queues an embedded
// window's unmap without flushing it, so a host that hides the editor would go on
// seeing it until other X traffic happened. Does nothing when no display is open.
void flushWindowSystem();

} // namespace velmarin::clap
