/*
 * Hosts CLAP plug-ins from a shared library. ClapLibrary loads the library, checks and initialises
 * its entry, and fetches the plug-in factory; PluginInstance creates one plug-in from that factory
 * and drives it. The plug-in sees a host table whose callbacks go through Bridge, which finds the
 * instance from hostData, records requests, timers, fds, log entries and thread violations, and
 * wakes the main thread through an eventfd. pumpMainThread, on the main thread, waits on that
 * eventfd and on the registered fds, then runs due fd and timer callbacks, a requested main-thread
 * callback and a pending parameter flush. The active and processing flags hold the order create,
 * activate, startProcessing, process, stopProcessing, deactivate, and destroy unwinds it.
 */
#include "ClapHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace velmarin::host
{

namespace
{
// Timers use the steady clock, so changes to the wall clock never move their due times.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

// Rounds to the nearest fixed-point step rather than truncating, so a value such as 1.5 beats is
// not shortened by float error.
int64_t toFixed (double value)
{
    return static_cast<int64_t> (std::llround (value * static_cast<double> (clapabi::fixedPointFactor)));
}

// ctx points at the vector of event header pointers built by the caller.
uint32_t CLAPABI_CALL inputSize (const clapabi::InputEvents* list)
{
    return static_cast<uint32_t> (static_cast<const std::vector<const clapabi::EventHeader*>*> (list->ctx)->size());
}

const clapabi::EventHeader* CLAPABI_CALL inputGet (const clapabi::InputEvents* list, uint32_t index)
{
    const auto& events = *static_cast<const std::vector<const clapabi::EventHeader*>*> (list->ctx);
    // An index past the end gives null instead of reading outside the vector.
    return index < events.size() ? events[index] : nullptr;
}

struct WriteTarget
{
    std::vector<uint8_t>* data;
    size_t chunk;
};

// Takes at most chunk bytes per call and returns the count taken, so the plug-in must handle
// partial writes. For example, with a chunk of 4, a 10-byte write takes 4 and returns 4.
int64_t CLAPABI_CALL streamWrite (const clapabi::OStream* stream, const void* buffer, uint64_t size)
{
    auto& target = *static_cast<WriteTarget*> (stream->ctx);
    const auto n = static_cast<size_t> (std::min<uint64_t> (size, target.chunk));
    const auto* bytes = static_cast<const uint8_t*> (buffer);
    target.data->insert (target.data->end(), bytes, bytes + n);
    return static_cast<int64_t> (n);
}

struct ReadSource
{
    const std::vector<uint8_t>* data;
    size_t position;
    size_t chunk;
};

// Returns at most chunk bytes per call, and 0 at the end of the data. For example, 10 bytes with a
// chunk of 4 are read as 4, 4, 2 and then 0.
int64_t CLAPABI_CALL streamRead (const clapabi::IStream* stream, void* buffer, uint64_t size)
{
    auto& source = *static_cast<ReadSource*> (stream->ctx);
    const auto remaining = source.data->size() - source.position;
    const auto n = static_cast<size_t> (std::min<uint64_t> (std::min<uint64_t> (size, remaining), source.chunk));

    if (n > 0)
        std::memcpy (buffer, source.data->data() + source.position, n);

    source.position += n;
    return static_cast<int64_t> (n);
}
} // namespace

// The severity is the index into the table, and unknown values fall back to their number; for
// example, 3 gives "error" and 9 gives "severity 9".
std::string logSeverityName (int32_t severity)
{
    static const char* const names[] = { "debug", "info", "warning", "error", "fatal", "host misbehaving", "plug-in misbehaving" };

    if (severity >= 0 && severity < static_cast<int32_t> (std::size (names)))
        return names[severity];

    return "severity " + std::to_string (severity);
}

// The event sits at time 0 in the core event space with constant tempo. Tempo, both timelines and
// the time signature are always flagged as present, and playing only when the state says so.
clapabi::TransportEvent makeTransportEvent (const TransportState& state)
{
    clapabi::TransportEvent event {};
    event.header = { sizeof (clapabi::TransportEvent), 0, clapabi::coreEventSpaceId, clapabi::eventTransport, 0 };
    event.flags = clapabi::transportHasTempo | clapabi::transportHasBeatsTimeline
                | clapabi::transportHasSecondsTimeline | clapabi::transportHasTimeSignature;

    if (state.playing)
        event.flags |= clapabi::transportIsPlaying;

    event.songPosBeats = toFixed (state.beats);
    event.songPosSeconds = toFixed (state.seconds);
    event.tempo = state.tempo;
    event.tempoInc = 0.0;
    event.barStart = toFixed (state.barStartBeats);
    event.barNumber = state.barNumber;
    event.tsigNum = state.timeSigNumerator;
    event.tsigDenom = state.timeSigDenominator;
    return event;
}

//==============================================================================
std::unique_ptr<ClapLibrary> ClapLibrary::open (const std::string& path, std::string& error)
{
    // The path is stored before loading so that error messages and entry init can use it.
    std::unique_ptr<ClapLibrary> library (new ClapLibrary());
    library->path = path;

    // A bare file name means that file here, not a search of the library paths.
    const auto file = path.find ('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not later inside
    // a call. RTLD_LOCAL keeps the library's symbols from resolving anything loaded after it.
    library->handle = ::dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library->handle == nullptr)
    {
        const char* reason = ::dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }

    // The entry symbol names a data table, not a function, so it is cast directly to the entry
    // struct.
    library->entry = static_cast<const clapabi::PluginEntry*> (::dlsym (library->handle, clapabi::entrySymbolName));

    if (library->entry == nullptr)
    {
        error = path + " exports no clap_entry";
        return nullptr;
    }

    const auto& version = library->entry->version;

    if (! clapabi::isCompatible (version))
    {
        error = path + " is built for CLAP " + std::to_string (version.major) + "." + std::to_string (version.minor)
              + ", which this host does not support";
        // Clearing the entry keeps the destructor from calling deinit for an entry whose init
        // never succeeded.
        library->entry = nullptr;
        return nullptr;
    }

    if (library->entry->init == nullptr || ! library->entry->init (path.c_str()))
    {
        error = path + ": clap_entry.init failed";
        library->entry = nullptr;
        return nullptr;
    }

    library->factory = library->entry->getFactory != nullptr
                     ? static_cast<const clapabi::PluginFactory*> (library->entry->getFactory (clapabi::pluginFactoryId))
                     : nullptr;

    // Here init has succeeded and the entry stays set, so the destructor still calls deinit before
    // the library is closed.
    if (library->factory == nullptr)
    {
        error = path + " offers no plug-in factory";
        return nullptr;
    }

    return library;
}

// deinit runs before dlclose, because its code lives in the library being unloaded.
ClapLibrary::~ClapLibrary()
{
    if (entry != nullptr && entry->deinit != nullptr)
        entry->deinit();

    if (handle != nullptr)
        ::dlclose (handle);
}

// Null descriptors are skipped, so a position in the result may differ from the factory's index.
std::vector<const clapabi::PluginDescriptor*> ClapLibrary::getDescriptors() const
{
    std::vector<const clapabi::PluginDescriptor*> result;

    if (factory == nullptr || factory->getPluginCount == nullptr || factory->getPluginDescriptor == nullptr)
        return result;

    const auto count = factory->getPluginCount (factory);

    for (uint32_t i = 0; i < count; ++i)
        if (auto* descriptor = factory->getPluginDescriptor (factory, i))
            result.push_back (descriptor);

    return result;
}

//==============================================================================
struct PluginInstance::Bridge
{
    // hostData was set to the owning instance in the constructor; this is how every static
    // callback finds its instance.
    static PluginInstance& self (const clapabi::Host* h) { return *static_cast<PluginInstance*> (h->hostData); }

    // The built-in extensions are offered only when their feature flag is set. After them, the
    // offered extensions are searched by id, and the first match wins; any other id gives null.
    static const void* CLAPABI_CALL getExtension (const clapabi::Host* h, const char* id)
    {
        if (id == nullptr)
            return nullptr;

        const auto& f = self (h).features;
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

        if (is (clapabi::extTimerSupport) && f.timerSupport)    return &timers;
        if (is (clapabi::extPosixFdSupport) && f.fdSupport)     return &fdSupport;
        if (is (clapabi::extThreadCheck) && f.threadCheck)      return &threadCheck;
        if (is (clapabi::extLog) && f.log)                      return &log;
        if (is (clapabi::extParams) && f.params)                return &params;
        if (is (clapabi::extState) && f.state)                  return &state;
        if (is (clapabi::extTail) && f.tail)                    return &tail;

        for (const auto& extension : self (h).offeredExtensions)
            if (is (extension.id.c_str()))
                return extension.table;

        return nullptr;
    }

    // This only records the request and wakes the main thread; the instance itself never acts on
    // it.
    static void CLAPABI_CALL requestRestart (const clapabi::Host* h)
    {
        self (h).restartRequested.store (true);
        self (h).wakeMainThread();
    }

    // Ignored, since this host decides itself when to call process.
    static void CLAPABI_CALL requestProcess (const clapabi::Host*) {}

    // Requests are counted, so waitForMainThread can tell which of them a served callback covers.
    static void CLAPABI_CALL requestCallback (const clapabi::Host* h)
    {
        auto& host = self (h);
        ++host.callbackRequests;
        host.callbackPending.store (true);
        host.wakeMainThread();
    }

    // Refused off the main thread or without a place for the id. A period of 0 becomes 1 ms, and
    // the first due time is one period from now.
    static bool CLAPABI_CALL registerTimer (const clapabi::Host* h, uint32_t periodMs, clapabi::Id* timerId)
    {
        auto& host = self (h);

        if (! host.requireMainThread ("register_timer"))
            return false;

        if (timerId == nullptr)
            return false;

        // Ids are taken from an increasing counter, so none is handed out twice by this instance.
        const auto id = host.nextTimerId++;
        host.timers.push_back ({ id, std::max<uint32_t> (periodMs, 1), nowMs() + std::max<uint32_t> (periodMs, 1) });
        *timerId = id;
        return true;
    }

    // Removes the first entry that matches; false when there is none.
    template <typename Container, typename Predicate>
    static bool eraseFirst (Container& container, Predicate matches)
    {
        const auto it = std::find_if (container.begin(), container.end(), matches);
        if (it == container.end())
            return false;

        container.erase (it);
        return true;
    }

    static bool CLAPABI_CALL unregisterTimer (const clapabi::Host* h, clapabi::Id timerId)
    {
        auto& host = self (h);

        if (! host.requireMainThread ("unregister_timer"))
            return false;

        return eraseFirst (host.timers, [timerId] (const Timer& t) { return t.id == timerId; });
    }

    // Refuses a negative fd or one already registered, so each fd appears at most once in the
    // list.
    static bool CLAPABI_CALL registerFd (const clapabi::Host* h, int fd, uint32_t flags)
    {
        auto& host = self (h);

        if (! host.requireMainThread ("register_fd"))
            return false;

        if (fd < 0 || std::any_of (host.fds.begin(), host.fds.end(), [fd] (const Fd& f) { return f.fd == fd; }))
            return false;

        host.fds.push_back ({ fd, flags });
        return true;
    }

    // Only the flags of an fd already registered change; an unknown fd gives false.
    static bool CLAPABI_CALL modifyFd (const clapabi::Host* h, int fd, uint32_t flags)
    {
        auto& host = self (h);

        if (! host.requireMainThread ("modify_fd"))
            return false;

        for (auto& f : host.fds)
        {
            if (f.fd == fd)
            {
                f.flags = flags;
                return true;
            }
        }

        return false;
    }

    static bool CLAPABI_CALL unregisterFd (const clapabi::Host* h, int fd)
    {
        auto& host = self (h);

        if (! host.requireMainThread ("unregister_fd"))
            return false;

        return eraseFirst (host.fds, [fd] (const Fd& f) { return f.fd == fd; });
    }

    static bool CLAPABI_CALL isMainThread (const clapabi::Host* h)
    {
        return self (h).onMainThread();
    }

    static bool CLAPABI_CALL isAudioThread (const clapabi::Host* h)
    {
        return self (h).audioThread.load() == std::this_thread::get_id();
    }

    // Prints the message according to the printing setting, with a null message printed as empty
    // text. Every message is also stored, with whether it came from the audio thread, under
    // collectedLock, since any thread may log.
    static void CLAPABI_CALL logMessage (const clapabi::Host* h, int32_t severity, const char* message)
    {
        auto& host = self (h);
        const std::string text = message != nullptr ? message : "";
        const auto printing = host.logPrinting.load();

        if (printing == LogPrinting::all || (printing == LogPrinting::errors && severity >= clapabi::logError))
            std::fprintf (stderr, "[plug-in %s] %s\n", logSeverityName (severity).c_str(), text.c_str());

        const auto onAudioThread = host.audioThread.load() == std::this_thread::get_id();
        // Log entries and output events share this lock with takeLog and takeOutputEvents.
        const std::lock_guard<std::mutex> lock (host.collectedLock);
        host.logEntries.push_back ({ severity, text, onAudioThread });
    }

    // A call off the main thread is recorded as a violation, but unlike the timer and fd calls,
    // the flags are still taken.
    static void CLAPABI_CALL rescan (const clapabi::Host* h, uint32_t flags)
    {
        auto& host = self (h);

        host.requireMainThread ("params.rescan");

        // Flags from several calls accumulate with a bitwise or until they are read.
        host.rescanFlags.fetch_or (flags);
    }

    static void CLAPABI_CALL clear (const clapabi::Host*, clapabi::Id, uint32_t) {}

    // Allowed from any thread but the audio thread, which is recorded as a violation and still
    // served. The flush itself runs in pumpMainThread once the plug-in is inactive.
    static void CLAPABI_CALL requestFlush (const clapabi::Host* h)
    {
        auto& host = self (h);

        if (host.audioThread.load() == std::this_thread::get_id())
            host.noteViolation ("params.request_flush on the audio thread");

        ++host.flushRequests;
        host.flushPending.store (true);
        host.wakeMainThread();
    }

    // Counted even when the call comes off the main thread, after recording the violation.
    static void CLAPABI_CALL markDirty (const clapabi::Host* h)
    {
        auto& host = self (h);

        host.requireMainThread ("state.mark_dirty");

        ++host.markDirtyCount;
    }

    // Expected on the audio thread, the one registered by startProcessing; a call elsewhere is
    // recorded as a violation and still counted.
    static void CLAPABI_CALL tailChanged (const clapabi::Host* h)
    {
        auto& host = self (h);

        if (host.audioThread.load() != std::this_thread::get_id())
            host.noteViolation ("tail.changed off the audio thread");

        ++host.tailChanges;
    }

    // Accepts every non-null event, even the kinds that collectOutput then drops.
    static bool CLAPABI_CALL tryPush (const clapabi::OutputEvents* list, const clapabi::EventHeader* header)
    {
        if (header == nullptr)
            return false;

        static_cast<PluginInstance*> (list->ctx)->collectOutput (header);
        return true;
    }

    // These tables are shared by all instances, since every callback finds its own instance
    // through hostData.
    static constexpr clapabi::HostTimerSupport timers { registerTimer, unregisterTimer };
    static constexpr clapabi::HostPosixFdSupport fdSupport { registerFd, modifyFd, unregisterFd };
    static constexpr clapabi::HostThreadCheck threadCheck { isMainThread, isAudioThread };
    static constexpr clapabi::HostLog log { logMessage };
    static constexpr clapabi::HostParams params { rescan, clear, requestFlush };
    static constexpr clapabi::HostState state { markDirty };
    static constexpr clapabi::HostTail tail { tailChanged };
};

//==============================================================================
PluginInstance::PluginInstance (const ClapLibrary& library, HostFeatures featuresToUse)
    : PluginInstance (library.getFactory(), featuresToUse)
{
}

// The constructing thread becomes the main thread for every thread check. The eventfd is
// non-blocking, so wakes and drains never stall; if it cannot be made, wakeFd stays negative and
// wakes do nothing.
PluginInstance::PluginInstance (const clapabi::PluginFactory* factoryToUse, HostFeatures featuresToUse)
    : factory (factoryToUse),
      features (featuresToUse),
      mainThread (std::this_thread::get_id())
{
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    hostStruct.version = clapabi::currentVersion;
    // The table carries the instance's address, so the instance must stay at one address for as
    // long as the plug-in exists.
    hostStruct.hostData = this;
    hostStruct.name = "velmarin-host";
    hostStruct.vendor = "Velmarin";
    hostStruct.url = "";
    hostStruct.versionString = "1.0";
    hostStruct.getExtension = Bridge::getExtension;
    hostStruct.requestRestart = Bridge::requestRestart;
    hostStruct.requestProcess = Bridge::requestProcess;
    hostStruct.requestCallback = Bridge::requestCallback;
}

// The plug-in is destroyed before the eventfd is closed, so callbacks made during teardown can
// still wake.
PluginInstance::~PluginInstance()
{
    destroy();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

// Unwinds in reverse order, stopping processing and then deactivating as needed before the destroy
// call; nothing happens when no plug-in exists.
void PluginInstance::destroy()
{
    if (plugin == nullptr)
        return;

    if (processing.load())
        stopProcessing();

    if (active.load())
        deactivate();

    plugin->destroy (plugin);
    plugin = nullptr;
    initialised = false;
}

// Extensions are only taken before create, since the plug-in may query them from init onwards; a
// null id or table is ignored.
void PluginInstance::offerExtension (const char* id, const void* table, void* context)
{
    if (id != nullptr && table != nullptr && plugin == nullptr)
        offeredExtensions.push_back ({ id, table, context });
}

// Lets an offered extension's callback, which is given only the host pointer, find the context it
// was offered with; any null input, or an unknown id, gives null.
void* PluginInstance::extensionContext (const clapabi::Host* host, const char* id)
{
    if (host == nullptr || host->hostData == nullptr || id == nullptr)
        return nullptr;

    for (const auto& extension : static_cast<const PluginInstance*> (host->hostData)->offeredExtensions)
        if (extension.id == id)
            return extension.context;

    return nullptr;
}

// Fails when there is no factory or a plug-in already exists. An empty id picks the factory's
// first descriptor.
bool PluginInstance::create (const std::string& pluginId, std::string& error)
{
    if (factory == nullptr || plugin != nullptr)
    {
        error = factory == nullptr ? "no plug-in factory" : "the plug-in is already created";
        return false;
    }

    std::string id = pluginId;

    if (id.empty())
    {
        const auto* first = factory->getPluginCount != nullptr && factory->getPluginCount (factory) > 0
                          && factory->getPluginDescriptor != nullptr
                          ? factory->getPluginDescriptor (factory, 0) : nullptr;

        if (first == nullptr || first->id == nullptr)
        {
            error = "the factory lists no plug-in";
            return false;
        }

        id = first->id;
    }

    plugin = factory->createPlugin != nullptr ? factory->createPlugin (factory, &hostStruct, id.c_str()) : nullptr;

    if (plugin == nullptr)
    {
        error = "the factory could not create plug-in " + id;
        return false;
    }

    // A plug-in whose init fails is destroyed at once, so plugin stays null and create may be
    // tried again.
    if (! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
        error = "plug-in " + id + " failed to initialise";
        return false;
    }

    initialised = true;
    return true;
}

// Gives null when there is no plug-in or it has no getExtension, so every caller below treats that
// the same as an unsupported extension.
template <typename Ext>
const Ext* PluginInstance::pluginExtension (const char* id) const
{
    if (plugin == nullptr || plugin->getExtension == nullptr)
        return nullptr;

    return static_cast<const Ext*> (plugin->getExtension (plugin, id));
}

bool PluginInstance::onMainThread() const noexcept
{
    return std::this_thread::get_id() == mainThread;
}

// Each violation is both counted and stored as a plug-in-misbehaving log entry, so it shows up in
// takeLog.
void PluginInstance::noteViolation (const char* what)
{
    ++threadViolations;
    const std::lock_guard<std::mutex> lock (collectedLock);
    logEntries.push_back ({ clapabi::logPluginMisbehaving, what });
}

bool PluginInstance::requireMainThread (const char* call)
{
    if (onMainThread())
        return true;

    noteViolation ((std::string (call) + " off the main thread").c_str());
    return false;
}

// Only core-space parameter value and gesture events are kept, and only when their size covers the
// full struct; every other event is dropped silently.
void PluginInstance::collectOutput (const clapabi::EventHeader* header)
{
    OutputEvent event;
    event.type = header->type;
    event.time = header->time;

    if (header->spaceId != clapabi::coreEventSpaceId)
        return;

    if (header->type == clapabi::eventParamValue && header->size >= sizeof (clapabi::ParamValueEvent))
    {
        const auto* value = reinterpret_cast<const clapabi::ParamValueEvent*> (header);
        event.paramId = value->paramId;
        event.value = value->value;
    }
    else if ((header->type == clapabi::eventParamGestureBegin || header->type == clapabi::eventParamGestureEnd)
             && header->size >= sizeof (clapabi::ParamGestureEvent))
    {
        event.paramId = reinterpret_cast<const clapabi::ParamGestureEvent*> (header)->paramId;
    }
    else
    {
        return;
    }

    const std::lock_guard<std::mutex> lock (collectedLock);
    outputEvents.push_back (event);
}

std::vector<PortInfo> PluginInstance::getPorts (bool isInput) const
{
    std::vector<PortInfo> result;
    const auto* ports = pluginExtension<clapabi::PluginAudioPorts> (clapabi::extAudioPorts);

    if (ports == nullptr)
        return result;

    const auto count = ports->count (plugin, isInput);

    for (uint32_t i = 0; i < count; ++i)
    {
        clapabi::AudioPortInfo info {};

        if (! ports->get (plugin, i, isInput, &info))
            continue;

        PortInfo port;
        port.id = info.id;
        // Names are fixed-size arrays that may fill the array with no terminator, so strnlen
        // bounds the copy.
        port.name = std::string (info.name, strnlen (info.name, sizeof (info.name)));
        port.flags = info.flags;
        port.channelCount = info.channelCount;
        port.portType = info.portType != nullptr ? info.portType : "";
        port.inPlacePair = info.inPlacePair;
        result.push_back (port);
    }

    return result;
}

std::vector<ParamInfo> PluginInstance::getParams() const
{
    std::vector<ParamInfo> result;
    const auto* params = pluginExtension<clapabi::PluginParams> (clapabi::extParams);

    if (params == nullptr)
        return result;

    const auto count = params->count (plugin);

    for (uint32_t i = 0; i < count; ++i)
    {
        clapabi::ParamInfo info {};

        if (! params->getInfo (plugin, i, &info))
            continue;

        ParamInfo param;
        param.id = info.id;
        param.flags = info.flags;
        param.name = std::string (info.name, strnlen (info.name, sizeof (info.name)));
        param.module = std::string (info.module, strnlen (info.module, sizeof (info.module)));
        param.minValue = info.minValue;
        param.maxValue = info.maxValue;
        param.defaultValue = info.defaultValue;
        result.push_back (param);
    }

    return result;
}

std::optional<double> PluginInstance::getParamValue (uint32_t id) const
{
    const auto* params = pluginExtension<clapabi::PluginParams> (clapabi::extParams);
    double value = 0.0;

    if (params == nullptr || ! params->getValue (plugin, id, &value))
        return std::nullopt;

    return value;
}

std::optional<std::string> PluginInstance::valueToText (uint32_t id, double value) const
{
    const auto* params = pluginExtension<clapabi::PluginParams> (clapabi::extParams);
    char buffer[256] {};

    if (params == nullptr || ! params->valueToText (plugin, id, value, buffer, sizeof (buffer)))
        return std::nullopt;

    return std::string (buffer, strnlen (buffer, sizeof (buffer)));
}

std::optional<double> PluginInstance::textToValue (uint32_t id, const std::string& text) const
{
    const auto* params = pluginExtension<clapabi::PluginParams> (clapabi::extParams);
    double value = 0.0;

    if (params == nullptr || ! params->textToValue (plugin, id, text.c_str(), &value))
        return std::nullopt;

    return value;
}

// The latency is only asked for while active; an inactive plug-in gives nullopt.
std::optional<uint32_t> PluginInstance::getLatency() const
{
    const auto* latency = pluginExtension<clapabi::PluginLatency> (clapabi::extLatency);

    if (latency == nullptr || ! active.load())
        return std::nullopt;

    return latency->get (plugin);
}

std::optional<uint32_t> PluginInstance::getTail() const
{
    const auto* tail = pluginExtension<clapabi::PluginTail> (clapabi::extTail);

    if (tail == nullptr)
        return std::nullopt;

    return tail->get (plugin);
}

// Gives nullopt when the plug-in has no render extension; otherwise it gives the plug-in's own
// answer to the mode change.
std::optional<bool> PluginInstance::setRenderMode (bool offline)
{
    const auto* render = pluginExtension<clapabi::PluginRender> (clapabi::extRender);

    if (render == nullptr || render->set == nullptr)
        return std::nullopt;

    return render->set (plugin, offline ? clapabi::renderOffline : clapabi::renderRealtime);
}

// While active, only the audio thread registered by startProcessing may flush; while inactive,
// only the main thread. An active plug-in that is not processing is therefore never flushed here.
// All events are at time 0 and apply to every note, port, channel and key.
bool PluginInstance::flushParams (const std::vector<ParamChange>& changes)
{
    const auto* params = pluginExtension<clapabi::PluginParams> (clapabi::extParams);

    if (params == nullptr || params->flush == nullptr)
        return false;

    // Never beside process(): while active only its thread may flush.
    const auto onAudioThread = audioThread.load() == std::this_thread::get_id();

    if (active.load() ? ! onAudioThread : ! onMainThread())
        return false;

    std::vector<clapabi::ParamValueEvent> events;
    events.reserve (changes.size());

    for (const auto& change : changes)
    {
        clapabi::ParamValueEvent event {};
        event.header = { sizeof (clapabi::ParamValueEvent), 0, clapabi::coreEventSpaceId, clapabi::eventParamValue, 0 };
        event.paramId = change.id;
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = change.value;
        events.push_back (event);
    }

    // The pointers are taken only after the event vector is complete, so no later growth can move
    // the events they point to.
    std::vector<const clapabi::EventHeader*> list;

    for (const auto& event : events)
        list.push_back (&event.header);

    const clapabi::InputEvents in { &list, inputSize, inputGet };
    const clapabi::OutputEvents out { this, Bridge::tryPush };
    params->flush (plugin, &in, &out);
    return true;
}

// Each write from the plug-in is capped at chunk bytes, with a minimum of 1, so the plug-in's
// stream code must cope with partial writes. A save the plug-in reports as failed gives nullopt.
std::optional<std::vector<uint8_t>> PluginInstance::saveState (size_t chunk)
{
    const auto* state = pluginExtension<clapabi::PluginState> (clapabi::extState);

    if (state == nullptr)
        return std::nullopt;

    std::vector<uint8_t> data;
    WriteTarget target { &data, std::max<size_t> (chunk, 1) };
    const clapabi::OStream stream { &target, streamWrite };

    if (! state->save (plugin, &stream))
        return std::nullopt;

    return data;
}

// Reads are capped at chunk bytes, with a minimum of 1; the plug-in's own result is returned.
bool PluginInstance::loadState (const std::vector<uint8_t>& data, size_t chunk)
{
    const auto* state = pluginExtension<clapabi::PluginState> (clapabi::extState);

    if (state == nullptr)
        return false;

    ReadSource source { &data, 0, std::max<size_t> (chunk, 1) };
    const clapabi::IStream stream { &source, streamRead };
    return state->load (plugin, &stream);
}

// Refused without a plug-in or when already active; the flag then holds whatever the plug-in's
// activate returned.
bool PluginInstance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    if (plugin == nullptr || active.load())
        return false;

    active.store (plugin->activate (plugin, sampleRate, minFrames, maxFrames));
    return active.load();
}

void PluginInstance::deactivate()
{
    if (plugin == nullptr || ! active.load())
        return;

    plugin->deactivate (plugin);
    active.store (false);
    wakeMainThread();   // a flush the plug-in asked for can run now
}

// Needs an active plug-in.
bool PluginInstance::startProcessing()
{
    if (plugin == nullptr || ! active.load())
        return false;

    // The calling thread is registered before start_processing, so thread checks made inside that
    // call already see it as the audio thread.
    audioThread.store (std::this_thread::get_id());

    if (! plugin->startProcessing (plugin))
        return false;

    processing.store (true);
    return true;
}

void PluginInstance::stopProcessing()
{
    if (plugin == nullptr || ! processing.load())
        return;

    plugin->stopProcessing (plugin);
    processing.store (false);
    // Clearing the id makes every later audio-thread check fail, until processing starts again.
    audioThread.store (std::thread::id());
}

void PluginInstance::reset()
{
    if (plugin != nullptr && active.load())
        plugin->reset (plugin);
}

// Builds the input events and a single input and output port from the arguments, then calls the
// plug-in's process. The events and buffers are members, so they outlive the call without
// allocating each block once they are large enough. A channel count of 0 gives no port on that
// side, and a null transport gives none.
int32_t PluginInstance::process (const float* const* in, uint32_t inChannels,
                                 float* const* out, uint32_t outChannels,
                                 uint32_t frames,
                                 const TransportState* transport,
                                 const std::vector<ParamChange>& changes,
                                 int64_t steadyTime)
{
    if (plugin == nullptr)
        return clapabi::processError;

    inParamEvents.clear();
    inParamEvents.reserve (changes.size());

    for (const auto& change : changes)
    {
        clapabi::ParamValueEvent event {};
        event.header = { sizeof (clapabi::ParamValueEvent), change.frame, clapabi::coreEventSpaceId, clapabi::eventParamValue, 0 };
        event.paramId = change.id;
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = change.value;
        inParamEvents.push_back (event);
    }

    // A stable sort puts changes in time order while keeping changes at the same frame in the
    // order they were given.
    std::stable_sort (inParamEvents.begin(), inParamEvents.end(),
                      [] (const auto& a, const auto& b) { return a.header.time < b.header.time; });

    inEventList.clear();

    for (const auto& event : inParamEvents)
        inEventList.push_back (&event.header);

    // Buffer 0 is the input port and buffer 1 the output port; the casts only match the CLAP
    // buffer struct, which takes non-const pointers.
    buffers.resize (2);
    buffers[0] = { const_cast<float**> (in), nullptr, inChannels, 0, 0 };
    buffers[1] = { const_cast<float**> (out), nullptr, outChannels, 0, 0 };

    if (transport != nullptr)
        transportEvent = makeTransportEvent (*transport);

    const clapabi::InputEvents inEvents { &inEventList, inputSize, inputGet };
    const clapabi::OutputEvents outEvents { this, Bridge::tryPush };

    clapabi::Process process {};
    process.steadyTime = steadyTime;
    process.framesCount = frames;
    process.transport = transport != nullptr ? &transportEvent : nullptr;
    process.audioInputs = inChannels > 0 ? &buffers[0] : nullptr;
    process.audioOutputs = outChannels > 0 ? &buffers[1] : nullptr;
    process.audioInputsCount = inChannels > 0 ? 1 : 0;
    process.audioOutputsCount = outChannels > 0 ? 1 : 0;
    process.inEvents = &inEvents;
    process.outEvents = &outEvents;

    // The plug-in's status is returned as it is, and a missing plug-in gives processError.
    return plugin->process (plugin, &process);
}

// Adds 1 to the eventfd counter, which makes the poll in pumpMainThread return. A full counter or
// a failed write is ignored, because a wake is already pending then.
void PluginInstance::wakeMainThread()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write (wakeFd, &one, sizeof (one));
    }
}

// Waits up to timeoutMs, shortened to the time until the next timer and to 0 when a callback or an
// inactive flush is pending; for example, a timeout of 100 with a timer due in 30 waits 30. It
// then runs fd callbacks, due timers, the main-thread callback and finally the flush. Because
// active is tested before the flag is taken, a flush requested while active stays pending.
void PluginInstance::pumpMainThread (int timeoutMs)
{
    if (! onMainThread())
    {
        noteViolation ("pumpMainThread called off the main thread");
        return;
    }

    auto now = nowMs();
    // A negative timeout is treated as 0, so poll never waits without limit.
    int64_t timeout = std::max (timeoutMs, 0);

    for (const auto& timer : timers)
        timeout = std::min (timeout, std::max<int64_t> (0, timer.dueMs - now));

    if (callbackPending.load() || (flushPending.load() && ! active.load()))
        timeout = 0;

    std::vector<pollfd> pfds;

    for (const auto& f : fds)
    {
        short events = 0;

        if ((f.flags & clapabi::fdRead) != 0)
            events |= POLLIN;

        if ((f.flags & clapabi::fdWrite) != 0)
            events |= POLLOUT;

        pfds.push_back ({ f.fd, events, 0 });
    }

    // The wake fd always goes last, so the fd callbacks below skip the final entry.
    pfds.push_back ({ wakeFd, POLLIN, 0 });
    ::poll (pfds.data(), static_cast<nfds_t> (pfds.size()), static_cast<int> (timeout));

    // Reading drains the counter, so wakes that have already been handled do not end the next wait
    // early.
    if ((pfds.back().revents & POLLIN) != 0)
    {
        uint64_t value = 0;
        [[maybe_unused]] auto n = ::read (wakeFd, &value, sizeof (value));
    }

    // Before create succeeds only the waiting happens, since there is no plug-in to call.
    if (plugin == nullptr || ! initialised)
        return;

    if (const auto* fdExt = pluginExtension<clapabi::PluginPosixFdSupport> (clapabi::extPosixFdSupport))
    {
        for (size_t i = 0; i + 1 < pfds.size(); ++i)
        {
            const auto revents = pfds[i].revents;

            // An fd the kernel reports as invalid is skipped, not passed to the plug-in.
            if (revents == 0 || (revents & POLLNVAL) != 0)
                continue;

            uint32_t flags = 0;

            if ((revents & POLLIN) != 0)   flags |= clapabi::fdRead;
            if ((revents & POLLOUT) != 0)  flags |= clapabi::fdWrite;
            if ((revents & (POLLERR | POLLHUP)) != 0) flags |= clapabi::fdError;

            // An earlier callback may have unregistered it.
            const auto fd = pfds[i].fd;

            if (std::none_of (fds.begin(), fds.end(), [fd] (const Fd& f) { return f.fd == fd; }))
                continue;

            ++fdCallbacks;
            fdExt->onFd (plugin, fd, flags);
        }
    }

    if (const auto* timerExt = pluginExtension<clapabi::PluginTimerSupport> (clapabi::extTimerSupport))
    {
        // The clock is read again after the wait, so timers that came due during it fire in this
        // pass.
        now = nowMs();
        std::vector<clapabi::Id> due;

        for (auto& timer : timers)
        {
            if (timer.dueMs <= now)
            {
                due.push_back (timer.id);
                // The next due time counts from now, not from the old due time, so a late timer
                // fires once instead of catching up.
                timer.dueMs = now + timer.periodMs;
            }
        }

        // The due ids are collected first, so a callback that registers or removes timers does not
        // disturb the loop that finds them.
        for (auto id : due)
        {
            if (std::none_of (timers.begin(), timers.end(), [id] (const Timer& t) { return t.id == id; }))
                continue;

            ++timerCallbacks;
            timerExt->onTimer (plugin, id);
        }
    }

    // The flag is cleared before the callback, so a request made during it sets the flag again and
    // is served by the next pump.
    if (callbackPending.exchange (false))
    {
        // Every request up to here is served by this call.
        const auto requested = callbackRequests.load();
        ++mainThreadCallbacks;
        plugin->onMainThread (plugin);

        {
            const std::lock_guard<std::mutex> lock (servedLock);
            // The count is stored under servedLock, so a waiter cannot miss the notify between
            // checking its condition and going to sleep.
            callbacksServed.store (requested);
        }

        servedChanged.notify_all();
    }

    // While active, the plug-in sends its events with the next block instead.
    if (! active.load() && flushPending.exchange (false))
        flushParams ({});
}

// Covers every request made up to the call. On the main thread it pumps once without waiting; on
// any other thread it waits up to timeoutMs for the main thread to serve them. It returns whether
// they were served.
bool PluginInstance::waitForMainThread (int timeoutMs)
{
    const auto target = callbackRequests.load();

    if (onMainThread())
    {
        pumpMainThread (0);
        return callbacksServed.load() >= target;
    }

    std::unique_lock<std::mutex> lock (servedLock);
    return servedChanged.wait_for (lock, std::chrono::milliseconds (std::max (timeoutMs, 0)),
                                   [this, target] { return callbacksServed.load() >= target; });
}

// Hands out the collected events and leaves the list empty, so each event is returned only once.
std::vector<OutputEvent> PluginInstance::takeOutputEvents()
{
    const std::lock_guard<std::mutex> lock (collectedLock);
    return std::exchange (outputEvents, {});
}

std::vector<LogEntry> PluginInstance::takeLog()
{
    const std::lock_guard<std::mutex> lock (collectedLock);
    return std::exchange (logEntries, {});
}

size_t PluginInstance::getTimerCount() const
{
    return timers.size();
}

size_t PluginInstance::getFdCount() const
{
    return fds.size();
}

} // namespace velmarin::host
