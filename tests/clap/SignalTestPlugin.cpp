// velmarin-signal-test.clap: a plug-in of the tests' own, written straight on the CLAP ABI, for
// running velmarin-host as a program on a plug-in whose output the tests know. It passes its
// stereo input through unchanged; from the time its "Non-finite from" parameter names (seconds
// since activation; negative: never) its left output is NaN and its right output infinite. It
// logs through "clap.log" when it is activated. Its state is that parameter; when the variable
// VELMARIN_SIGNAL_TEST_SAVE_GATE names a file, saving the state says so and waits until that
// file exists, so that a test can act while the host is saving.

#include "TestPluginTables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// The one parameter's id; applyEvents, paramInfo and paramValue all key on it, so a value sent
// under any other id is ignored.
constexpr clapabi::Id nonFiniteFromId = 1;

// The list ends with a null pointer, as the descriptor's feature field expects.
const char* const features[] = { "audio-effect", "stereo", nullptr };

// factoryCreate compares the requested id with this descriptor's id, so a host must ask for
// "test.signal" to get an instance.
const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.signal", "Signal test", "Tests", "", "", "",
                                             "0.1", "Passes its input through; writes non-finite samples when asked", features };

// Each instance owns a clapabi::Plugin whose pluginData points back at it, so the captureless
// lambdas and static callbacks reach the object through of().
class SignalPlugin
{
public:
    // The lambdas capture nothing, so they convert to the plain function pointers the ABI table
    // holds; each one forwards to the object found through pluginData.
    explicit SignalPlugin (const clapabi::Host& hostToUse) : host (hostToUse)
    {
        plugin.desc = &descriptor;
        plugin.pluginData = this;
        plugin.init = [] (const clapabi::Plugin* p) { return of (p).init(); };
        // This deletes the object that factoryCreate made with new, and with it the embedded
        // plugin table.
        plugin.destroy = [] (const clapabi::Plugin* p) { delete &of (p); };
        plugin.activate = [] (const clapabi::Plugin* p, double rate, uint32_t, uint32_t) { return of (p).activate (rate); };
        // Deactivate, start, stop, reset and onMainThread keep no state here, so they do nothing.
        plugin.deactivate = [] (const clapabi::Plugin*) {};
        plugin.startProcessing = [] (const clapabi::Plugin*) { return true; };
        plugin.stopProcessing = [] (const clapabi::Plugin*) {};
        plugin.reset = [] (const clapabi::Plugin*) {};
        plugin.process = [] (const clapabi::Plugin* p, const clapabi::Process* process) { return of (p).process (*process); };
        plugin.getExtension = [] (const clapabi::Plugin*, const char* id) { return extension (id); };
        plugin.onMainThread = [] (const clapabi::Plugin*) {};
    }

    // The pointer stays valid until destroy runs.
    const clapabi::Plugin* get() const { return &plugin; }

private:
    static SignalPlugin& of (const clapabi::Plugin* p) { return *static_cast<SignalPlugin*> (p->pluginData); }

    bool init()
    {
        // The log extension is looked up once here; if the host offers none, log stays null and
        // say drops every message.
        log = static_cast<const clapabi::HostLog*> (host.getExtension (&host, clapabi::extLog));
        return true;
    }

    void say (int32_t severity, const char* text) const
    {
        if (log != nullptr)
            log->log (&host, severity, text);
    }

    // Resetting framesDone makes the non-finite start time count from this activation.
    bool activate (double rate)
    {
        sampleRate = rate;
        framesDone = 0;

        char line[128];
        std::snprintf (line, sizeof (line), "activated at %g Hz", rate);
        say (clapabi::logInfo, line);

        // An error-severity line puts the coming non-finite output in the host's log before it
        // happens.
        if (nonFiniteFrom >= 0.0)
        {
            std::snprintf (line, sizeof (line), "writes non-finite samples from %g s", nonFiniteFrom);
            say (clapabi::logError, line);
        }

        return true;
    }

    int32_t process (const clapabi::Process& p)
    {
        // Events are applied to the whole block before any sample is written, so a change takes
        // effect from the block's first frame, not at the event's time offset.
        applyEvents (p.inEvents);

        const auto* in = p.audioInputsCount > 0 ? p.audioInputs : nullptr;
        auto* out = p.audioOutputsCount > 0 ? p.audioOutputs : nullptr;

        if (out == nullptr)
            return clapabi::processContinue;

        // Seconds become an absolute frame index; for example, 0.5 s at 48000 Hz gives frame
        // 24000. A negative value maps to the largest uint64_t, which framesDone never reaches.
        const auto firstNonFinite = nonFiniteFrom < 0.0 ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t> (std::llround (nonFiniteFrom * sampleRate));

        for (uint32_t c = 0; c < out->channelCount; ++c)
        {
            // Output channels beyond the input's count reuse the last input channel, so a mono
            // input feeds both sides; with no input the output is silence.
            const float* source = in != nullptr && in->channelCount > 0 ? in->data32[std::min (c, in->channelCount - 1)] : nullptr;
            // Channel 0 (left) gets NaN and every other channel gets infinity.
            const float nonFinite = c == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

            for (uint32_t i = 0; i < p.framesCount; ++i)
                out->data32[c][i] = framesDone + i >= firstNonFinite ? nonFinite : (source != nullptr ? source[i] : 0.0f);
        }

        // This advances the absolute position that the next block compares against.
        framesDone += p.framesCount;
        return clapabi::processContinue;
    }

    void applyEvents (const clapabi::InputEvents* events)
    {
        // A null event list counts as no events.
        for (uint32_t i = 0; events != nullptr && i < events->size (events); ++i)
        {
            const auto* header = events->get (events, i);

            if (header->spaceId == clapabi::coreEventSpaceId && header->type == clapabi::eventParamValue)
            {
                // The cast rests on the core-space and param-value type check just above.
                const auto* value = reinterpret_cast<const clapabi::ParamValueEvent*> (header);

                if (value->paramId == nonFiniteFromId)
                    nonFiniteFrom = value->value;
            }
        }
    }

    // Only these three extensions exist; any other id gets null.
    static const void* extension (const char* id)
    {
        if (std::strcmp (id, clapabi::extAudioPorts) == 0)
            return &ports;

        if (std::strcmp (id, clapabi::extParams) == 0)
            return &params;

        if (std::strcmp (id, clapabi::extState) == 0)
            return &state;

        return nullptr;
    }

    // There is one port on each side; the is-input flag is ignored.
    static uint32_t CLAPABI_CALL portCount (const clapabi::Plugin*, bool) { return 1; }

    static bool CLAPABI_CALL portGet (const clapabi::Plugin*, uint32_t index, bool, clapabi::AudioPortInfo* info)
    {
        // Input and output both get the same two-channel main port.
        return velmarin::test::describeMainPort (index, 2, info);
    }

    static uint32_t CLAPABI_CALL paramCount (const clapabi::Plugin*) { return 1; }

    static bool CLAPABI_CALL paramInfo (const clapabi::Plugin*, uint32_t index, clapabi::ParamInfo* info)
    {
        // The range is -1 to 3600 seconds and the default is -1, so by default the output never
        // turns non-finite.
        return velmarin::test::describeParam (index, nonFiniteFromId, "Non-finite from", -1.0, 3600.0, -1.0, info);
    }

    static bool CLAPABI_CALL paramValue (const clapabi::Plugin* p, clapabi::Id id, double* value)
    {
        if (id != nonFiniteFromId || value == nullptr)
            return false;

        *value = of (p).nonFiniteFrom;
        return true;
    }

    // The host can deliver parameter changes here outside process; output events are not used.
    static void CLAPABI_CALL flush (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents*)
    {
        of (p).applyEvents (in);
    }

    static bool CLAPABI_CALL saveState (const clapabi::Plugin* p, const clapabi::OStream* stream)
    {
        if (const char* gate = std::getenv ("VELMARIN_SIGNAL_TEST_SAVE_GATE"); gate != nullptr && *gate != '\0')
        {
            of (p).say (clapabi::logInfo, ("saving its state once " + std::string (gate) + " exists").c_str());
            // The wait ends after 120 s, so a gate file that never appears cannot stall saving for
            // ever; the state is then saved all the same.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

            // This polls every 5 ms and blocks the calling thread for the whole wait.
            while (::access (gate, F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        const auto value = of (p).nonFiniteFrom;
        // The state is the raw bytes of the double in the machine's byte order; saving succeeds
        // only if one write takes all of them.
        return stream->write (stream, &value, sizeof (value)) == static_cast<int64_t> (sizeof (value));
    }

    static bool CLAPABI_CALL loadState (const clapabi::Plugin* p, const clapabi::IStream* stream)
    {
        double value = 0.0;

        // A short or failed read leaves the parameter as it was.
        if (stream->read (stream, &value, sizeof (value)) != static_cast<int64_t> (sizeof (value)))
            return false;

        of (p).nonFiniteFrom = value;
        return true;
    }

    // These static tables serve every instance; each callback finds its object through the plugin
    // pointer.
    static constexpr clapabi::PluginAudioPorts ports { portCount, portGet };
    static constexpr clapabi::PluginState state { saveState, loadState };
    static constexpr clapabi::PluginParams params { paramCount, paramInfo, paramValue, velmarin::test::noValueText,
                                                    velmarin::test::noTextValue, flush };

    const clapabi::Host& host;
    clapabi::Plugin plugin {};
    const clapabi::HostLog* log = nullptr;
    // This default holds only until activate stores the host's rate.
    double sampleRate = 48000.0;
    // A negative value means never, the same as the parameter's default.
    double nonFiniteFrom = -1.0;
    // This counts the frames processed since the last activate.
    uint64_t framesDone = 0;
};

// The library has nothing to set up or tear down.
bool CLAPABI_CALL entryInit (const char*) { return true; }
void CLAPABI_CALL entryDeinit() {}

uint32_t CLAPABI_CALL factoryCount (const clapabi::PluginFactory*) { return 1; }

const clapabi::PluginDescriptor* CLAPABI_CALL factoryDescriptor (const clapabi::PluginFactory*, uint32_t index)
{
    // Only index 0 exists, which matches factoryCount.
    return index == 0 ? &descriptor : nullptr;
}

const clapabi::Plugin* CLAPABI_CALL factoryCreate (const clapabi::PluginFactory*, const clapabi::Host* host, const char* id)
{
    // A null host, a null id or any other id gets no plugin.
    if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0)
        return nullptr;

    // The host frees the instance through plugin.destroy.
    return (new SignalPlugin (*host))->get();
}

const clapabi::PluginFactory factory { factoryCount, factoryDescriptor, factoryCreate };

const void* CLAPABI_CALL entryGetFactory (const char* id)
{
    // Only the plugin factory is offered; any other factory id gets null.
    return id != nullptr && std::strcmp (id, clapabi::pluginFactoryId) == 0 ? &factory : nullptr;
}
} // namespace

extern "C"
{
// Default visibility keeps clap_entry exported even when the library hides its other symbols, so a
// loader can find it by name.
__attribute__ ((visibility ("default"))) extern const clapabi::PluginEntry clap_entry;

const clapabi::PluginEntry clap_entry { clapabi::currentVersion, entryInit, entryDeinit, entryGetFactory };
}
