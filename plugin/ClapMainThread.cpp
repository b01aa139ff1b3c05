#include "ClapProcessorPlugin.h"

// Work that has to happen on the host's main thread: JUCE's message loop, and
// what the other threads leave for it (dirty state, rescans, restarts).

namespace velmarin::clap
{

const clapabi::PluginTimerSupport ProcessorPlugin::timerExtension {
    [] (const clapabi::Plugin* p, clapabi::Id timerId) { of (p).pump.onTimer (timerId); }
};

const clapabi::PluginPosixFdSupport ProcessorPlugin::fdExtension {
    [] (const clapabi::Plugin* p, int fd, uint32_t flags) { of (p).pump.onFd (fd, flags); }
};

void ProcessorPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    uint32_t work = 0;

    if (details.latencyChanged)
        work |= mainLatencyChanged;

    if (details.parameterInfoChanged || details.programChanged)
        work |= mainRescanValues | mainRescanText;

    if (details.nonParameterStateChanged)
        work |= mainMarkDirty;

    if (work != 0)
        requestMainThread (work);
}

void ProcessorPlugin::requestMainThread (uint32_t what)
{
    const auto before = mainThreadWork.fetch_or (what);

    if ((before & what) != what && host.requestCallback != nullptr)
        host.requestCallback (&host);
}

void ProcessorPlugin::onMainThread()
{
    const auto work = mainThreadWork.exchange (0);

    // First, so that the processor's reactions to host values come before anything they affect.
    notifyListenersOfHostChanges();
    pump.onMainThread();

    if ((work & mainMarkDirty) != 0 && hostState != nullptr && hostState->markDirty != nullptr)
        hostState->markDirty (&host);

    uint32_t rescan = 0;

    if ((work & mainRescanValues) != 0)
        rescan |= clapabi::paramRescanValues;

    if ((work & mainRescanText) != 0)
        rescan |= clapabi::paramRescanText;

    if (rescan != 0 && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, rescan);

    if ((work & mainSilenceReports) != 0)
        silenceReports.writeNewOccurrences (host, hostLog);

    // Latency is fixed while active: the host has to restart us to take it.
    if ((work & mainLatencyChanged) != 0 && active && host.requestRestart != nullptr)
        host.requestRestart (&host);
}

} // namespace velmarin::clap
