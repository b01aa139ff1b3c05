#include "ClapProcessorPlugin.h"

// clap.render: the host says whether it renders in real time or offline, and the processor
// hears of it as JUCE's non-real-time flag.

namespace velmarin::clap
{

const clapabi::PluginRender ProcessorPlugin::renderExtension {
    // Nothing here needs real time: an offline render is always welcome.
    [] (const clapabi::Plugin*) { return false; },
    [] (const clapabi::Plugin* p, int32_t mode) { return of (p).setRenderMode (mode); }
};

bool ProcessorPlugin::setRenderMode (int32_t mode)
{
    if (processor == nullptr || (mode != clapabi::renderRealtime && mode != clapabi::renderOffline))
        return false;

    // May come while active: the processor reads the flag afresh in every block.
    processor->setNonRealtime (mode == clapabi::renderOffline);
    return true;
}

} // namespace velmarin::clap
