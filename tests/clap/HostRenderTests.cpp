// velmarin-host's render against a small plug-in of the tests' own, written
// straight on the CLAP ABI: what the host hands it and on which threads.

#include "ClapHost.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using velmarin::host::AudioData;
using velmarin::host::PluginInstance;
using velmarin::host::RenderSettings;

namespace
{
// Ports of a given width; process writes the mean of its input channels to every
// output channel and notes what it was given; latency and flush note their calls.
class ProbePlugin
{
public:
    struct Shape
    {
        uint32_t inputChannels = 2;
        uint32_t outputChannels = 2;
    };

    struct FlushCall
    {
        bool active;
        bool onMainThread;
        bool onAudioThread;
        uint32_t values;
    };

    ProbePlugin (const clapabi::Host& hostToUse, Shape shapeToUse) : host (hostToUse), shape (shapeToUse)
    {
        plugin.desc = &descriptor;
        plugin.pluginData = this;
        plugin.init = [] (const clapabi::Plugin* p) { return of (p).init(); };
        plugin.destroy = [] (const clapabi::Plugin* p) { delete &of (p); };
        plugin.activate = [] (const clapabi::Plugin* p, double, uint32_t, uint32_t) { return of (p).active.exchange (true) == false; };
        plugin.deactivate = [] (const clapabi::Plugin* p) { of (p).active.store (false); };
        plugin.startProcessing = [] (const clapabi::Plugin*) { return true; };
        plugin.stopProcessing = [] (const clapabi::Plugin*) {};
        plugin.reset = [] (const clapabi::Plugin*) {};
        plugin.process = [] (const clapabi::Plugin* p, const clapabi::Process* process) { return of (p).process (*process); };
        plugin.getExtension = [] (const clapabi::Plugin* p, const char* id) { return of (p).extension (id); };
        plugin.onMainThread = [] (const clapabi::Plugin* p) { of (p).onMainThread(); };
    }

    const clapabi::Plugin* get() const { return &plugin; }

    // Everything the host did, read once the render is over.
    std::vector<std::pair<uint32_t, uint32_t>> blockChannels;
    std::vector<FlushCall> flushes;
    int latencyCallsWhileInactive = 0;
    int latencyCalls = 0;

    static inline ProbePlugin* last = nullptr;
    static inline const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.probe", "Probe", "Tests",
                                                               "", "", "", "0.1", "", nullptr };

private:
    static ProbePlugin& of (const clapabi::Plugin* p) { return *static_cast<ProbePlugin*> (p->pluginData); }

    bool init()
    {
        threadCheck = static_cast<const clapabi::HostThreadCheck*> (host.getExtension (&host, clapabi::extThreadCheck));
        hostParams = static_cast<const clapabi::HostParams*> (host.getExtension (&host, clapabi::extParams));
        return threadCheck != nullptr && hostParams != nullptr;
    }

    int32_t process (const clapabi::Process& p)
    {
        const auto inputs = p.audioInputsCount > 0 ? p.audioInputs->channelCount : 0u;
        const auto outputs = p.audioOutputsCount > 0 ? p.audioOutputs->channelCount : 0u;

        {
            const std::lock_guard<std::mutex> lock (notesLock);
            blockChannels.push_back ({ inputs, outputs });
        }

        for (uint32_t i = 0; i < p.framesCount; ++i)
        {
            float sum = 0.0f;

            for (uint32_t c = 0; c < inputs; ++c)
                sum += p.audioInputs->data32[c][i];

            for (uint32_t c = 0; c < outputs; ++c)
                p.audioOutputs->data32[c][i] = inputs > 0 ? sum / static_cast<float> (inputs) : 0.0f;
        }

        // Something for the main thread, which then asks the host for a flush.
        host.requestCallback (&host);
        return clapabi::processContinue;
    }

    void onMainThread() { hostParams->requestFlush (&host); }

    const void* extension (const char* id) const
    {
        if (std::strcmp (id, clapabi::extAudioPorts) == 0)
            return &ports;

        if (std::strcmp (id, clapabi::extParams) == 0)
            return &params;

        if (std::strcmp (id, clapabi::extLatency) == 0)
            return &latency;

        return nullptr;
    }

    static uint32_t CLAPABI_CALL portCount (const clapabi::Plugin*, bool) { return 1; }

    static bool CLAPABI_CALL portGet (const clapabi::Plugin* p, uint32_t index, bool isInput, clapabi::AudioPortInfo* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->flags = clapabi::audioPortIsMain;
        info->channelCount = isInput ? of (p).shape.inputChannels : of (p).shape.outputChannels;
        info->portType = info->channelCount == 1 ? clapabi::portMono : clapabi::portStereo;
        info->inPlacePair = clapabi::invalidId;
        return true;
    }

    static uint32_t CLAPABI_CALL paramCount (const clapabi::Plugin*) { return 1; }

    static bool CLAPABI_CALL paramInfo (const clapabi::Plugin*, uint32_t index, clapabi::ParamInfo* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->id = 7;
        info->flags = clapabi::paramIsAutomatable;
        std::strcpy (info->name, "Level");
        info->maxValue = 1.0;
        return true;
    }

    static bool CLAPABI_CALL paramValue (const clapabi::Plugin*, clapabi::Id, double* value) { *value = 0.0; return true; }
    static bool CLAPABI_CALL noText (const clapabi::Plugin*, clapabi::Id, double, char*, uint32_t) { return false; }
    static bool CLAPABI_CALL noValue (const clapabi::Plugin*, clapabi::Id, const char*, double*) { return false; }

    static void CLAPABI_CALL flush (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents*)
    {
        auto& self = of (p);
        const std::lock_guard<std::mutex> lock (self.notesLock);
        self.flushes.push_back ({ self.active.load(), self.threadCheck->isMainThread (&self.host),
                                  self.threadCheck->isAudioThread (&self.host), in->size (in) });
    }

    static uint32_t CLAPABI_CALL latencyGet (const clapabi::Plugin* p)
    {
        auto& self = of (p);
        ++self.latencyCalls;
        self.latencyCallsWhileInactive += self.active.load() ? 0 : 1;
        return 37;
    }

    static constexpr clapabi::PluginAudioPorts ports { portCount, portGet };
    static constexpr clapabi::PluginParams params { paramCount, paramInfo, paramValue, noText, noValue, flush };
    static constexpr clapabi::PluginLatency latency { latencyGet };

    const clapabi::Host& host;
    Shape shape;
    clapabi::Plugin plugin {};
    const clapabi::HostThreadCheck* threadCheck = nullptr;
    const clapabi::HostParams* hostParams = nullptr;
    std::atomic<bool> active { false };
    std::mutex notesLock;
};

class ProbeFactory
{
public:
    explicit ProbeFactory (ProbePlugin::Shape shapeToUse) : shape (shapeToUse) { current = this; }
    ~ProbeFactory() { current = nullptr; }

    const clapabi::PluginFactory* get() const { return &factory; }

private:
    static uint32_t CLAPABI_CALL count (const clapabi::PluginFactory*) { return 1; }

    static const clapabi::PluginDescriptor* CLAPABI_CALL describe (const clapabi::PluginFactory*, uint32_t index)
    {
        return index == 0 ? &ProbePlugin::descriptor : nullptr;
    }

    static const clapabi::Plugin* CLAPABI_CALL create (const clapabi::PluginFactory*, const clapabi::Host* host, const char*)
    {
        ProbePlugin::last = new ProbePlugin (*host, current->shape);
        return ProbePlugin::last->get();
    }

    static inline ProbeFactory* current = nullptr;
    ProbePlugin::Shape shape;
    clapabi::PluginFactory factory { count, describe, create };
};

AudioData constantInput (size_t channels, size_t frames)
{
    auto input = AudioData::silence (48000.0, channels, frames);

    for (size_t c = 0; c < channels; ++c)
        std::fill (input.channels[c].begin(), input.channels[c].end(), channels == 1 ? 0.5f : 0.2f + 0.4f * (float) c);

    return input;
}

//==============================================================================
TEST (HostRender, HandsThePluginBuffersShapedLikeItsPorts)
{
    struct Case
    {
        uint32_t portIn, portOut;
        size_t fileChannels;
        float expectedOutput;   // the file's channels mixed for the ports, and back
    };

    const Case cases[] = {
        { 2, 2, 1, 0.5f },
        { 2, 2, 2, 0.4f },
        { 1, 1, 2, 0.4f },
        { 1, 2, 1, 0.5f },
        { 1, 2, 2, 0.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.portIn) + " to " + std::to_string (c.portOut) + " channels, a file of "
                      + std::to_string (c.fileChannels));

        ProbeFactory factory ({ c.portIn, c.portOut });
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error)) << error;

        RenderSettings settings;
        settings.blockSize = 100;
        const auto result = velmarin::host::render (instance, constantInput (c.fileChannels, 1000), settings);
        ASSERT_TRUE (result.ok) << result.error;

        const auto& probe = *ProbePlugin::last;
        ASSERT_EQ (probe.blockChannels.size(), 10u);

        for (const auto& [inputs, outputs] : probe.blockChannels)
        {
            EXPECT_EQ (inputs, c.portIn);
            EXPECT_EQ (outputs, c.portOut);
        }

        ASSERT_EQ (result.output.getNumChannels(), c.fileChannels);

        for (const auto& channel : result.output.channels)
            for (auto sample : channel)
                ASSERT_FLOAT_EQ (sample, c.expectedOutput);
    }
}

// params.flush runs on the main thread only while the plug-in is inactive, and
// on the audio thread while it is active; latency is asked for once it is active.
TEST (HostRender, FlushesAndAsksForLatencyOnlyWhereTheABIAllows)
{
    ProbeFactory factory ({ 2, 2 });
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error)) << error;

    EXPECT_FALSE (instance.getLatency().has_value()) << "inactive";

    RenderSettings settings;
    settings.blockSize = 64;
    settings.params = { { 7, 0.5, -1.0 }, { 7, 0.25, 0.01 }, { 7, 0.75, 0.015 } };
    const auto result = velmarin::host::render (instance, constantInput (2, 4800), settings);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.latency, 37u);

    // The plug-in's last request for a flush came while it was active and is served once it is not.
    for (int i = 0; i < 5; ++i)
        instance.pumpMainThread (0);

    const auto& probe = *ProbePlugin::last;
    EXPECT_EQ (probe.latencyCallsWhileInactive, 0);
    EXPECT_EQ (probe.latencyCalls, 1);

    int activeFlushes = 0, inactiveFlushes = 0;

    for (const auto& flush : probe.flushes)
    {
        if (flush.active)
        {
            EXPECT_TRUE (flush.onAudioThread);
            EXPECT_FALSE (flush.onMainThread);
            EXPECT_EQ (flush.values, 1u) << "the block's own change";
            ++activeFlushes;
        }
        else
        {
            EXPECT_TRUE (flush.onMainThread);
            ++inactiveFlushes;
        }
    }

    EXPECT_EQ (activeFlushes, 2) << "one for each timed change";
    EXPECT_GE (inactiveFlushes, 2) << "the value set before the render, and the plug-in's request";
    EXPECT_EQ (instance.getThreadViolations(), 0u);
}

} // namespace
