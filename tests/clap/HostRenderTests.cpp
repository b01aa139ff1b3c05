// velmarin-host's render against a small plug-in of the tests' own, written
// straight on the CLAP ABI: what the host hands it and on which threads.

#include "BlockQueue.h"
#include "ClapHost.h"
#include "Render.h"
#include "SignalSummary.h"
#include "TestPluginTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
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

    // The constructor fills the ABI table with captureless lambdas that find the probe again
    // through pluginData, so pluginData must stay this. destroy deletes the probe, so it must have
    // been made with new, as ProbeFactory::create does.
    ProbePlugin (const clapabi::Host& hostToUse, Shape shapeToUse) : host (hostToUse), shape (shapeToUse)
    {
        plugin.desc = &descriptor;
        plugin.pluginData = this;
        plugin.init = [] (const clapabi::Plugin* p) { return of (p).init(); };
        plugin.destroy = [] (const clapabi::Plugin* p) { delete &of (p); };
        // The exchange makes activate succeed only when the probe was inactive; a second activate
        // without a deactivate in between returns false.
        plugin.activate = [] (const clapabi::Plugin* p, double, uint32_t, uint32_t) { return of (p).active.exchange (true) == false; };
        plugin.deactivate = [] (const clapabi::Plugin* p) { of (p).active.store (false); };
        plugin.startProcessing = [] (const clapabi::Plugin*) { return true; };
        plugin.stopProcessing = [] (const clapabi::Plugin*) {};
        plugin.reset = [] (const clapabi::Plugin*) {};
        // The host's process call reaches the member process below, which mixes the input to the
        // output and records the block's channel counts.
        plugin.process = [] (const clapabi::Plugin* p, const clapabi::Process* process) { return of (p).process (*process); };
        plugin.getExtension = [] (const clapabi::Plugin* p, const char* id) { return of (p).extension (id); };
        plugin.onMainThread = [] (const clapabi::Plugin* p) { of (p).onMainThread(); };
    }

    const clapabi::Plugin* get() const { return &plugin; }

    // One record per setRenderMode call: the mode asked for, whether the probe was active then,
    // and whether the call came on the main thread.
    struct RenderModeCall
    {
        int32_t mode;
        bool active;
        bool onMainThread;
    };

    // Everything the host did, read once the render is over.
    std::vector<std::pair<uint32_t, uint32_t>> blockChannels;
    // renderModes, flushes and blockChannels are appended under notesLock, since process and flush
    // may run on the audio thread. The latency counters are not locked.
    std::vector<RenderModeCall> renderModes;
    std::vector<FlushCall> flushes;
    int latencyCallsWhileInactive = 0;
    int latencyCalls = 0;

    // Set by ProbeFactory::create to each new probe; the tests read the probe's notes through it
    // after render returns.
    static inline ProbePlugin* last = nullptr;
    // The one descriptor, shared by the plug-in and by the factory's describe.
    static inline const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.probe", "Probe", "Tests",
                                                               "", "", "", "0.1", "", nullptr };

private:
    static ProbePlugin& of (const clapabi::Plugin* p) { return *static_cast<ProbePlugin*> (p->pluginData); }

    // Both host extensions are fetched once here and used later from flush, setRenderMode and
    // onMainThread. Creation fails if the host offers either one as null.
    bool init()
    {
        threadCheck = static_cast<const clapabi::HostThreadCheck*> (host.getExtension (&host, clapabi::extThreadCheck));
        hostParams = static_cast<const clapabi::HostParams*> (host.getExtension (&host, clapabi::extParams));
        return threadCheck != nullptr && hostParams != nullptr;
    }

    // Only the first input port and the first output port are looked at. A direction with no ports
    // counts as zero channels.
    int32_t process (const clapabi::Process& p)
    {
        const auto inputs = p.audioInputsCount > 0 ? p.audioInputs->channelCount : 0u;
        const auto outputs = p.audioOutputsCount > 0 ? p.audioOutputs->channelCount : 0u;

        {
            const std::lock_guard<std::mutex> lock (notesLock);
            blockChannels.push_back ({ inputs, outputs });
        }

        // Each output frame is the mean of the input channels at that frame: a stereo input of 0.2
        // and 0.6 gives 0.4 on every output channel. With no inputs the outputs are zeroed.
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

    // Runs when the host serves the callback requested in process. It asks for a params flush,
    // which the host can only serve on the main thread once the probe is inactive.
    void onMainThread() { hostParams->requestFlush (&host); }

    // Four extensions are offered, chosen by exact string comparison; any other id gets null.
    const void* extension (const char* id) const
    {
        if (std::strcmp (id, clapabi::extAudioPorts) == 0)
            return &ports;

        if (std::strcmp (id, clapabi::extParams) == 0)
            return &params;

        if (std::strcmp (id, clapabi::extLatency) == 0)
            return &latency;

        if (std::strcmp (id, clapabi::extRender) == 0)
            return &render;

        return nullptr;
    }

    // One port in each direction.
    static uint32_t CLAPABI_CALL portCount (const clapabi::Plugin*, bool) { return 1; }

    // The port's width comes from the Shape for that direction, so the host sees the widths the
    // test chose.
    static bool CLAPABI_CALL portGet (const clapabi::Plugin* p, uint32_t index, bool isInput, clapabi::AudioPortInfo* info)
    {
        return velmarin::test::describeMainPort (index, isInput ? of (p).shape.inputChannels : of (p).shape.outputChannels, info);
    }

    // A single parameter, id 7, called "Level", ranging from 0 to 1 with default 0. Its reported
    // value is always 0.
    static uint32_t CLAPABI_CALL paramCount (const clapabi::Plugin*) { return 1; }

    static bool CLAPABI_CALL paramInfo (const clapabi::Plugin*, uint32_t index, clapabi::ParamInfo* info)
    {
        return velmarin::test::describeParam (index, 7, "Level", 0.0, 1.0, 0.0, info);
    }

    static bool CLAPABI_CALL paramValue (const clapabi::Plugin*, clapabi::Id, double* value) { *value = 0.0; return true; }

    // Records, under the lock, whether the probe was active, which thread the host says this is,
    // and how many input events came with the flush.
    static void CLAPABI_CALL flush (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents*)
    {
        auto& self = of (p);
        const std::lock_guard<std::mutex> lock (self.notesLock);
        self.flushes.push_back ({ self.active.load(), self.threadCheck->isMainThread (&self.host),
                                  self.threadCheck->isAudioThread (&self.host), in->size (in) });
    }

    // Counts every call, and separately those made while inactive, then reports a latency of 37
    // frames.
    static uint32_t CLAPABI_CALL latencyGet (const clapabi::Plugin* p)
    {
        auto& self = of (p);
        ++self.latencyCalls;
        self.latencyCallsWhileInactive += self.active.load() ? 0 : 1;
        return 37;
    }

    static bool CLAPABI_CALL hasHardRealtimeRequirement (const clapabi::Plugin*) { return false; }

    // Records the mode with the active state and thread at the time of the call, and always
    // accepts it.
    static bool CLAPABI_CALL setRenderMode (const clapabi::Plugin* p, int32_t mode)
    {
        auto& self = of (p);
        const std::lock_guard<std::mutex> lock (self.notesLock);
        self.renderModes.push_back ({ mode, self.active.load(), self.threadCheck->isMainThread (&self.host) });
        return true;
    }

    // These tables are static and shared by every probe; each function finds its own probe through
    // the plugin pointer it is given.
    static constexpr clapabi::PluginAudioPorts ports { portCount, portGet };
    static constexpr clapabi::PluginParams params { paramCount, paramInfo, paramValue, velmarin::test::noValueText,
                                                    velmarin::test::noTextValue, flush };
    static constexpr clapabi::PluginLatency latency { latencyGet };
    static constexpr clapabi::PluginRender render { hasHardRealtimeRequirement, setRenderMode };

    // A reference to the host passed to create; it is used from every callback, so the host must
    // outlive the probe.
    const clapabi::Host& host;
    Shape shape;
    clapabi::Plugin plugin {};
    const clapabi::HostThreadCheck* threadCheck = nullptr;
    const clapabi::HostParams* hostParams = nullptr;
    // Atomic because activate and deactivate may run on a different thread from flush and
    // latencyGet, which read it.
    std::atomic<bool> active { false };
    std::mutex notesLock;
};

// Serves exactly one plug-in, the probe, with the shape given to the most recently constructed
// factory. The destructor clears that static pointer, so create must only run while the factory is
// alive.
class ProbeFactory
{
public:
    explicit ProbeFactory (ProbePlugin::Shape shapeToUse) : shape (shapeToUse) { current = this; }
    ~ProbeFactory() { current = nullptr; }

    const clapabi::PluginFactory* get() const { return &factory; }

private:
    static uint32_t CLAPABI_CALL count (const clapabi::PluginFactory*) { return 1; }

    // Only index 0 exists; every other index gets null.
    static const clapabi::PluginDescriptor* CLAPABI_CALL describe (const clapabi::PluginFactory*, uint32_t index)
    {
        return index == 0 ? &ProbePlugin::descriptor : nullptr;
    }

    // Ignores the plug-in id asked for. Each call makes a new probe on the host's table and
    // records it in ProbePlugin::last.
    static const clapabi::Plugin* CLAPABI_CALL create (const clapabi::PluginFactory*, const clapabi::Host* host, const char*)
    {
        ProbePlugin::last = new ProbePlugin (*host, current->shape);
        return ProbePlugin::last->get();
    }

    static inline ProbeFactory* current = nullptr;
    ProbePlugin::Shape shape;
    clapabi::PluginFactory factory { count, describe, create };
};

// Every frame's value is its own number (exact in a float below 2^24), on every channel,
// so a sink can tell a frame lost, repeated or moved. Fails at failAt when asked.
class CountingSource final : public velmarin::host::AudioSource
{
public:
    // By default failAt is UINT64_MAX, so the source never fails.
    CountingSource (uint64_t framesToGive, uint64_t failAtFrame = UINT64_MAX) : frames (framesToGive), failAt (failAtFrame) {}

    double getSampleRate() const override { return 8000.0; }
    size_t getNumChannels() const override { return 2; }
    uint64_t getNumFrames() const override { return frames; }

    bool read (float* const* channels, size_t count, std::string& error) override
    {
        // A read fails only if it would go past failAt. With failAt 48000 and reads of 100 frames,
        // the read covering frames 47900 to 47999 succeeds and the next one fails. With failAt 0,
        // the very first read fails.
        if (position + count > failAt)
        {
            error = "the input went away";
            return false;
        }

        // Both channels carry the frame's number. Past the end, position keeps counting but the
        // samples are zero. The modulo keeps the numbers below 2^24, where a float holds every
        // integer exactly.
        for (size_t i = 0; i < count; ++i, ++position)
            channels[0][i] = channels[1][i] = position < frames ? static_cast<float> (position % (1u << 24)) : 0.0f;

        return true;
    }

private:
    uint64_t frames, failAt;
    uint64_t position = 0;
};

// Checks what it is given against CountingSource's numbers, holding none of it.
class CheckingSink final : public velmarin::host::AudioSink
{
public:
    // Fails the same way as the source does: on the first write that would go past failAt.
    explicit CheckingSink (uint64_t failAtFrame = UINT64_MAX) : failAt (failAtFrame) {}

    bool write (const float* const* channels, size_t count, std::string& error) override
    {
        if (position + count > failAt)
        {
            error = "the disk is full";
            return false;
        }

        // Every sample on both channels is compared with its frame's number. Only the first
        // mismatch sets firstMismatch, because mismatches is zero just once.
        for (size_t i = 0; i < count; ++i, ++position)
            for (int c = 0; c < 2; ++c)
                if (channels[c][i] != static_cast<float> (position % (1u << 24)) && mismatches++ == 0)
                    firstMismatch = position;

        return true;
    }

    // Public so a test can read how many frames arrived and what went wrong after the render.
    uint64_t position = 0;
    uint64_t mismatches = 0;
    uint64_t firstMismatch = 0;

private:
    uint64_t failAt;
};

// A 48 kHz constant input. A mono file holds 0.5; otherwise channel c holds 0.2 + 0.4c, so a
// stereo file is 0.2 and 0.6, which average to 0.4.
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

    // Each width pairs a port shape with a file width. Expected values follow from constantInput:
    // a stereo file averages to 0.4 and a mono file stays at 0.5.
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

        // The factory is declared before the instance, so the instance is destroyed first while
        // the factory is still alive.
        ProbeFactory factory ({ c.portIn, c.portOut });
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error)) << error;

        RenderSettings settings;
        settings.blockSize = 100;
        // 1000 frames in blocks of 100 should give exactly ten process calls, which the next check
        // counts.
        const auto result = velmarin::host::render (instance, constantInput (c.fileChannels, 1000), settings);
        ASSERT_TRUE (result.ok) << result.error;

        const auto& probe = *ProbePlugin::last;
        ASSERT_EQ (probe.blockChannels.size(), 10u);

        for (const auto& [inputs, outputs] : probe.blockChannels)
        {
            EXPECT_EQ (inputs, c.portIn);
            EXPECT_EQ (outputs, c.portOut);
        }

        // The output's channel count follows the file, not the plug-in's ports.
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

    // No latency before activation. The check of latencyCallsWhileInactive below also shows this
    // query never reached the plug-in.
    EXPECT_FALSE (instance.getLatency().has_value()) << "inactive";

    RenderSettings settings;
    settings.blockSize = 64;
    // Three changes to parameter 7. By the expectations below, the one at a negative time is set
    // before the render, and the two later ones each come with their own flush on the audio
    // thread.
    settings.params = { { 7, 0.5, -1.0 }, { 7, 0.25, 0.01 }, { 7, 0.75, 0.015 } };
    // 4800 frames in blocks of 64 gives 75 blocks, so the plug-in's requests for a callback keep
    // arriving while it is active.
    const auto result = velmarin::host::render (instance, constantInput (2, 4800), settings);
    ASSERT_TRUE (result.ok) << result.error;
    // The render reports the 37 frames from latencyGet.
    EXPECT_EQ (result.latency, 37u);

    // The plug-in's last request for a flush came while it was active and is served once it is not.
    for (int i = 0; i < 5; ++i)
        instance.pumpMainThread (0);

    const auto& probe = *ProbePlugin::last;
    EXPECT_EQ (probe.latencyCallsWhileInactive, 0);
    EXPECT_EQ (probe.latencyCalls, 1);

    int activeFlushes = 0, inactiveFlushes = 0;

    // Each flush is sorted by whether the probe was active when it came, and checked against the
    // thread rule for that state.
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
    // The host's own count of calls made on the wrong thread must stay at zero.
    EXPECT_EQ (instance.getThreadViolations(), 0u);
}

// A render tells the plug-in through "clap.render" that it renders offline, or in real time when
// it does: on the main thread, before activating it, so that every block is rendered in that mode.
TEST (HostRender, DeclaresItsRenderModeBeforeActivating)
{
    // The same render is run once offline and once in real time, with a fresh factory and instance
    // each time.
    for (const auto realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "in real time" : "offline");
        ProbeFactory factory ({ 2, 2 });
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error)) << error;

        RenderSettings settings;
        settings.blockSize = 100;
        settings.realtime = realtime;
        const auto result = velmarin::host::render (instance, constantInput (2, 1000), settings);
        ASSERT_TRUE (result.ok) << result.error;

        const auto& probe = *ProbePlugin::last;
        // Exactly one mode call per render, made while still inactive and on the main thread.
        ASSERT_EQ (probe.renderModes.size(), 1u);
        EXPECT_EQ (probe.renderModes[0].mode, realtime ? clapabi::renderRealtime : clapabi::renderOffline);
        EXPECT_FALSE (probe.renderModes[0].active);
        EXPECT_TRUE (probe.renderModes[0].onMainThread);
        EXPECT_EQ (probe.blockChannels.size(), 10u);
    }
}

// Ten minutes pass through a queue of a few blocks: every frame once, in order, and the
// render ends with the input.
TEST (HostRender, StreamsEveryFrameOnceInOrderWhateverTheLength)
{
    ProbeFactory factory ({ 2, 2 });
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error)) << error;

    // 600 seconds at the source's 8000 Hz is 4,800,000 frames. That is below 2^24, so no frame
    // number wraps or rounds.
    const uint64_t frames = 600 * 8000;
    CountingSource source (frames);
    CheckingSink sink;
    RenderSettings settings;
    // 4,800,000 frames in blocks of 1000 gives the 4800 blocks checked below.
    settings.blockSize = 1000;
    const auto result = velmarin::host::render (instance, source, sink, settings);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (sink.position, frames);
    EXPECT_EQ (sink.mismatches, 0u) << "first at frame " << sink.firstMismatch;
    EXPECT_EQ (result.blocks, frames / 1000);
    EXPECT_EQ (result.summary.getFrames(), frames);
    // Both channels hold their frame's number, so the largest sample is that of the last frame,
    // 4,799,999.
    EXPECT_EQ (result.summary.getPeak(), static_cast<float> (frames - 1)) << "the last frame's number";
    // The streaming render passes everything to the sink, leaving result.output empty.
    EXPECT_TRUE (result.output.channels.empty()) << "nothing is kept";
}

// A read or a write that fails ends the render with its reason, whichever thread it happens on.
TEST (HostRender, AFailedReadOrWriteEndsTheRenderWithItsReason)
{
    struct Case
    {
        const char* name;
        uint64_t readFailsAt, writeFailsAt;
        const char* reason;
    };

    // A failure at 48000 in blocks of 100 happens after 480 good blocks. The "first read" case
    // fails before any block is processed.
    const Case cases[] = {
        { "read", 48000, UINT64_MAX, "the input went away" },
        { "write", UINT64_MAX, 48000, "the disk is full" },
        { "first read", 0, UINT64_MAX, "the input went away" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProbeFactory factory ({ 2, 2 });
        PluginInstance instance (factory.get());
        std::string error;
        ASSERT_TRUE (instance.create ({}, error)) << error;

        // 480,000 frames in blocks of 100 would take 4800 blocks if nothing failed.
        const uint64_t frames = 8000 * 60;
        CountingSource source (frames, c.readFailsAt);
        CheckingSink sink (c.writeFailsAt);
        RenderSettings settings;
        settings.blockSize = 100;
        const auto result = velmarin::host::render (instance, source, sink, settings);

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, c.reason);
        EXPECT_LT (result.blocks, frames / 100) << "the render stopped early";
        // Nothing past the first failing frame may reach the sink, and what did arrive must still
        // match the source.
        EXPECT_LE (sink.position, std::min (c.readFailsAt, c.writeFailsAt));
        EXPECT_EQ (sink.mismatches, 0u);
        // After a failure the render must leave the instance deactivated.
        EXPECT_FALSE (instance.isActive());
    }
}

// The output's summary: the peak of the finite samples, and how many are NaN or infinite
// and where the first and the last of them are, across blocks and channels.
TEST (HostRenderSummary, CountsNonFiniteSamplesAndPeaksTheFiniteOnes)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // first and last are frame indices counted across all blocks, and nonFinite counts samples on
    // both channels.
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> left, right;   // blocks of each channel
        float peak;
        uint64_t nonFinite, first, last;
    };

    // For example, in "the right channel goes first" the right channel is NaN at frames 1, 2 and 3
    // and the left at frame 3. That gives four samples, first 1 and last 3, and a peak of 0
    // because every finite sample is 0. In "all finite" the peak is 0.5, from -0.5.
    const Case cases[] = {
        { "all finite", { { 0.1f, -0.5f }, { 0.25f } }, { { 0.0f, 0.3f }, { -0.4f } }, 0.5f, 0, 0, 0 },
        { "silence", { { 0.0f, 0.0f } }, { { 0.0f, 0.0f } }, 0.0f, 0, 0, 0 },
        { "NaN in the second block", { { 0.1f, 0.2f }, { nan, 0.3f } }, { { 0.0f, 0.0f }, { 0.0f, 0.0f } }, 0.3f, 1, 2, 2 },
        { "infinities on both channels", { { -inf, 0.5f, 0.0f } }, { { 0.25f, 0.0f, inf } }, 0.5f, 2, 0, 2 },
        { "the right channel goes first", { { 0.0f, 0.0f }, { 0.0f, nan } }, { { 0.0f, nan }, { nan, nan } }, 0.0f, 4, 1, 3 },
        { "everything", { { nan, -inf } }, { { inf, nan } }, 0.0f, 4, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        velmarin::host::SignalSummary summary;
        uint64_t frames = 0;

        // The left and right blocks have the same length, so the frames are counted from the left
        // channel only.
        for (size_t b = 0; b < c.left.size(); ++b)
        {
            const float* channels[] = { c.left[b].data(), c.right[b].data() };
            summary.add (channels, 2, c.left[b].size());
            frames += c.left[b].size();
        }

        EXPECT_EQ (summary.getFrames(), frames);
        EXPECT_EQ (summary.getPeak(), c.peak);
        EXPECT_EQ (summary.getNonFiniteSamples(), c.nonFinite);

        // First and last are checked only when a non-finite sample exists.
        if (c.nonFinite > 0)
        {
            EXPECT_EQ (summary.getFirstNonFiniteFrame(), c.first);
            EXPECT_EQ (summary.getLastNonFiniteFrame(), c.last);
        }
    }
}

// Blocks arrive in order and whole across a ring smaller than what passes; closing it from
// either side releases the other.
TEST (HostRenderQueue, HandsBlocksOverInOrderAndLetsEitherSideGiveUp)
{
    using velmarin::host::BlockQueue;
    constexpr size_t framesPerBlock = 5, blocks = 2000;

    {
        // Two channels of five-frame blocks in a ring of three slots, so across 2000 blocks the
        // writer has to wait for the reader many times.
        BlockQueue queue (2, framesPerBlock, 3);
        std::thread writer ([&]
        {
            for (size_t b = 0; b < blocks; ++b)
            {
                // If beginWrite returns null, ASSERT_NE only returns from the lambda; the reader's
                // count then falls short and fails the final check.
                auto* const* channels = queue.beginWrite();
                ASSERT_NE (channels, nullptr);
                // Block b holds 1 + b % 5 frames, cycling 1 to 5, so partly filled blocks must
                // arrive with their own frame count.
                const auto frames = 1 + b % framesPerBlock;

                for (size_t i = 0; i < frames; ++i)
                {
                    channels[0][i] = static_cast<float> (b);
                    channels[1][i] = -static_cast<float> (i);
                }

                queue.endWrite (frames);
            }

            // Marks the end of writing, so the reader's beginRead returns null once the ring is
            // empty and the read loop ends.
            queue.finishWriting();
        });

        size_t read = 0;

        while (const auto* block = queue.beginRead())
        {
            // The reader recomputes each block's expected size and contents from its own count,
            // which catches blocks that are lost, repeated or reordered.
            ASSERT_EQ (block->frames, 1 + read % framesPerBlock);

            for (size_t i = 0; i < block->frames; ++i)
            {
                ASSERT_EQ (block->channels[0][i], static_cast<float> (read));
                ASSERT_EQ (block->channels[1][i], -static_cast<float> (i));
            }

            // Frees the slot so the writer can reuse it.
            queue.endRead();
            ++read;
        }

        writer.join();
        EXPECT_EQ (read, blocks);
    }

    // The reader gives up while the writer waits for room; then the writer gives up while the reader waits.
    {
        // A one-channel ring of two with no reader, so the writer's third beginWrite has to wait
        // for room.
        BlockQueue queue (1, framesPerBlock, 2);
        std::atomic<size_t> written { 0 };
        std::thread writer ([&]
        {
            while (queue.beginWrite() != nullptr)
            {
                queue.endWrite (framesPerBlock);
                ++written;
            }
        });

        // The deadline keeps the test from hanging if the writer never gets its two blocks in;
        // close still runs afterwards.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (written.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        // Closing from the reader's side releases the writer waiting in beginWrite, which then
        // returns null and ends the writer's loop.
        queue.close();
        writer.join();
        EXPECT_EQ (written.load(), 2u) << "a ring of two holds two";
        // A closed queue hands the reader nothing, even with two blocks still in it.
        EXPECT_EQ (queue.beginRead(), nullptr);
    }

    {
        BlockQueue queue (1, framesPerBlock, 2);
        // Here the reader waits on an empty queue, and close from the other side has to release it
        // with null.
        std::thread reader ([&] { EXPECT_EQ (queue.beginRead(), nullptr); });
        queue.close();
        reader.join();
    }
}

} // namespace
