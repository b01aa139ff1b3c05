#pragma once

// A small CLAP host: loads a .clap through clap_entry and drives one plug-in
// instance. The main thread (the thread that made the PluginInstance) owns
// everything marked [main]; process() runs on whichever thread the caller
// uses as its audio thread.

#include "plugin/ClapAbi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::host
{

// The extensions this host offers; tests switch them off to try other hosts.
struct HostFeatures
{
    bool timerSupport = true;
    bool fdSupport = true;
    bool threadCheck = true;
    bool log = true;
    bool params = true;
    bool state = true;
    bool tail = true;
};

struct PortInfo
{
    uint32_t id = 0;
    std::string name;
    uint32_t flags = 0;
    uint32_t channelCount = 0;
    std::string portType;
    uint32_t inPlacePair = clapabi::invalidId;
};

struct ParamInfo
{
    uint32_t id = 0;
    uint32_t flags = 0;
    std::string name;
    std::string module;
    double minValue = 0.0;
    double maxValue = 0.0;
    double defaultValue = 0.0;
};

// A parameter value for the plug-in, at a frame of the block it is sent in.
struct ParamChange
{
    uint32_t frame = 0;
    uint32_t id = 0;
    double value = 0.0;
};

// What the plug-in sent back: parameter values and gesture begin/end.
struct OutputEvent
{
    uint16_t type = 0;
    uint32_t time = 0;
    uint32_t paramId = 0;
    double value = 0.0;
};

struct TransportState
{
    bool playing = true;
    double tempo = 120.0;
    double beats = 0.0;          // song position
    double seconds = 0.0;
    double barStartBeats = 0.0;
    int32_t barNumber = 0;
    uint16_t timeSigNumerator = 4;
    uint16_t timeSigDenominator = 4;
};

clapabi::TransportEvent makeTransportEvent (const TransportState& state);

struct LogEntry
{
    int32_t severity = 0;
    std::string message;
    bool onAudioThread = false;   // the plug-in logged from inside its audio thread
};

// "debug", "warning", "plug-in misbehaving" and so on.
std::string logSeverityName (int32_t severity);

// Which of the plug-in's log lines the host prints to stderr as they arrive.
enum class LogPrinting
{
    none,
    errors,   // error and worse
    all
};

//==============================================================================
class ClapLibrary
{
public:
    // Loads the file and calls clap_entry.init; null and a message on failure.
    static std::unique_ptr<ClapLibrary> open (const std::string& path, std::string& error);
    ~ClapLibrary();

    ClapLibrary (const ClapLibrary&) = delete;
    ClapLibrary& operator= (const ClapLibrary&) = delete;

    const std::string& getPath() const noexcept { return path; }
    const clapabi::PluginEntry& getEntry() const noexcept { return *entry; }
    const clapabi::PluginFactory* getFactory() const noexcept { return factory; }
    std::vector<const clapabi::PluginDescriptor*> getDescriptors() const;

private:
    ClapLibrary() = default;

    std::string path;
    void* handle = nullptr;
    const clapabi::PluginEntry* entry = nullptr;
    const clapabi::PluginFactory* factory = nullptr;
};

//==============================================================================
class PluginInstance
{
public:
    explicit PluginInstance (const ClapLibrary& library, HostFeatures features = {});
    explicit PluginInstance (const clapabi::PluginFactory* factory, HostFeatures features = {});
    ~PluginInstance();

    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    // Creates and initialises the plug-in; an empty id takes the first one.
    bool create (const std::string& pluginId, std::string& error);

    // Deactivates and destroys the plug-in now (the destructor does it otherwise).
    void destroy();

    const clapabi::Plugin* getPlugin() const noexcept { return plugin; }
    const clapabi::PluginDescriptor* getDescriptor() const noexcept { return plugin != nullptr ? plugin->desc : nullptr; }

    // [main]
    std::vector<PortInfo> getPorts (bool isInput) const;
    std::vector<ParamInfo> getParams() const;
    std::optional<double> getParamValue (uint32_t id) const;
    std::optional<std::string> valueToText (uint32_t id, double value) const;
    std::optional<double> textToValue (uint32_t id, const std::string& text) const;
    std::optional<uint32_t> getTail() const;

    // [main] Tells the plug-in through "clap.render" whether it renders offline or in real time.
    // Nothing when the plug-in does not offer the extension, else whether it took the mode.
    std::optional<bool> setRenderMode (bool offline);

    // [main, active] The plug-in answers only while active.
    std::optional<uint32_t> getLatency() const;

    // Sends parameter values through params.flush: on the main thread while
    // inactive, on the audio thread (between blocks) while active. Output
    // events are collected. False when called on the wrong thread.
    bool flushParams (const std::vector<ParamChange>& changes);

    // State through the plug-in's streams; chunk limits each read or write
    // call, to check that the plug-in loops over partial transfers.
    std::optional<std::vector<uint8_t>> saveState (size_t chunk = SIZE_MAX);
    bool loadState (const std::vector<uint8_t>& data, size_t chunk = SIZE_MAX);

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const noexcept { return active.load(); }

    // [audio] The calling thread becomes the audio thread.
    bool startProcessing();
    void stopProcessing();
    void reset();

    // Renders one block. in/out may be the same arrays (in place); channel
    // counts may be 0; transport may be null (free-running).
    int32_t process (const float* const* in, uint32_t inChannels,
                     float* const* out, uint32_t outChannels,
                     uint32_t frames,
                     const TransportState* transport,
                     const std::vector<ParamChange>& changes,
                     int64_t steadyTime = -1);

    // [main] Serves the plug-in's timers, descriptors and callback requests,
    // waiting at most timeoutMs for something to happen.
    void pumpMainThread (int timeoutMs);

    // [any thread] Makes a pending pumpMainThread return early.
    void wakeMainThread();

    // [audio] Waits until the main thread has served every on_main_thread the
    // plug-in asked for so far (serves them itself when it is the main thread).
    // False when that takes longer than timeoutMs.
    bool waitForMainThread (int timeoutMs = 2000);

    // Observations for tests and diagnostics.
    std::vector<OutputEvent> takeOutputEvents();
    std::vector<LogEntry> takeLog();
    size_t getTimerCount() const;
    size_t getFdCount() const;
    uint64_t getTimerCallbacks() const noexcept { return timerCallbacks.load(); }
    uint64_t getFdCallbacks() const noexcept { return fdCallbacks.load(); }
    uint64_t getMainThreadCallbacks() const noexcept { return mainThreadCallbacks.load(); }
    uint64_t getCallbackRequests() const noexcept { return callbackRequests.load(); }
    uint64_t getFlushRequests() const noexcept { return flushRequests.load(); }
    uint64_t getTailChanges() const noexcept { return tailChanges.load(); }
    uint64_t getMarkDirtyCount() const noexcept { return markDirtyCount.load(); }
    uint32_t getRescanFlags() const noexcept { return rescanFlags.load(); }
    uint64_t getThreadViolations() const noexcept { return threadViolations.load(); }
    bool wasRestartRequested() const noexcept { return restartRequested.load(); }

    void setLogPrinting (LogPrinting which) noexcept { logPrinting.store (which); }

    // [main, before create] Serves one more host extension that this class does not
    // implement itself (the gui command adds "clap.gui"); the table's functions find
    // their context through extensionContext.
    void offerExtension (const char* id, const void* table, void* context);
    static void* extensionContext (const clapabi::Host* host, const char* id);

private:
    struct Bridge;
    friend struct Bridge;

    struct Timer
    {
        clapabi::Id id;
        uint32_t periodMs;
        int64_t dueMs;
    };

    struct Fd
    {
        int fd;
        uint32_t flags;
    };

    template <typename Ext>
    const Ext* pluginExtension (const char* id) const;

    bool onMainThread() const noexcept;
    void noteViolation (const char* what);
    // True on the main thread; elsewhere notes that `call` was made off it and returns false.
    bool requireMainThread (const char* call);
    void collectOutput (const clapabi::EventHeader* header);

    const clapabi::PluginFactory* factory = nullptr;
    HostFeatures features;
    clapabi::Host hostStruct {};
    const clapabi::Plugin* plugin = nullptr;
    bool initialised = false;
    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };

    std::thread::id mainThread;
    std::atomic<std::thread::id> audioThread {};

    // Main-thread loop state.
    std::vector<Timer> timers;
    std::vector<Fd> fds;
    clapabi::Id nextTimerId = 1;
    int wakeFd = -1;
    std::atomic<bool> callbackPending { false };
    std::atomic<bool> flushPending { false };

    // Callback requests counted as they arrive and as on_main_thread serves them.
    std::atomic<uint64_t> callbacksServed { 0 };
    std::mutex servedLock;
    std::condition_variable servedChanged;

    // Per-block event storage, reused.
    std::vector<clapabi::ParamValueEvent> inParamEvents;
    std::vector<const clapabi::EventHeader*> inEventList;
    clapabi::TransportEvent transportEvent {};
    std::vector<clapabi::AudioBuffer> buffers;

    mutable std::mutex collectedLock;
    std::vector<OutputEvent> outputEvents;
    std::vector<LogEntry> logEntries;
    std::atomic<LogPrinting> logPrinting { LogPrinting::none };

    std::atomic<uint64_t> timerCallbacks { 0 };
    std::atomic<uint64_t> fdCallbacks { 0 };
    std::atomic<uint64_t> mainThreadCallbacks { 0 };
    std::atomic<uint64_t> callbackRequests { 0 };
    std::atomic<uint64_t> flushRequests { 0 };
    std::atomic<uint64_t> tailChanges { 0 };
    std::atomic<uint64_t> markDirtyCount { 0 };
    std::atomic<uint32_t> rescanFlags { 0 };
    std::atomic<uint64_t> threadViolations { 0 };
    std::atomic<bool> restartRequested { false };

    struct OfferedExtension
    {
        std::string id;
        const void* table;
        void* context;
    };

    std::vector<OfferedExtension> offeredExtensions;   // written only before create
};

} // namespace velmarin::host
