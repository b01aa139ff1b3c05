#include "ClapProcessorPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>

// clap.latency and clap.tail, both measured by the processor.

namespace velmarin::clap
{

const clapabi::PluginLatency ProcessorPlugin::latencyExtension {
    [] (const clapabi::Plugin* p) { return of (p).latency(); }
};

const clapabi::PluginTail ProcessorPlugin::tailExtension {
    [] (const clapabi::Plugin* p) { return of (p).tail(); }
};

uint32_t ProcessorPlugin::latency() const
{
    if (processor == nullptr)
        return 0;

    return static_cast<uint32_t> (std::max (0, processor->getLatencySamples()));
}

uint32_t ProcessorPlugin::tail() const
{
    const auto samples = measureTail();
    tailKnownToHost.store (samples, std::memory_order_relaxed);
    return samples;
}

uint32_t ProcessorPlugin::measureTail() const
{
    // Unprepared, the processor has no sample rate to measure its tail with.
    if (processor == nullptr || ! everPrepared)
        return 0;

    const auto seconds = processor->getTailLengthSeconds();

    if (std::isnan (seconds) || seconds <= 0.0)
        return 0;

    const auto samples = seconds * currentSampleRate;

    if (std::isinf (seconds) || samples >= static_cast<double> (clapabi::infiniteTailThreshold))
        return std::numeric_limits<uint32_t>::max();

    return static_cast<uint32_t> (std::ceil (samples));
}

void ProcessorPlugin::reportTailChange() noexcept
{
    // The tail follows parameters (an infinite hold, the loop size), which change
    // on any thread; the host hears of it from the audio thread, where it expects to.
    const auto samples = measureTail();

    if (tailKnownToHost.exchange (samples, std::memory_order_relaxed) == samples)
        return;

    if (hostTail != nullptr && hostTail->changed != nullptr)
        hostTail->changed (&host);
}

} // namespace velmarin::clap
