/*
 * Declares the binary interface shared by a CLAP plug-in and its host as C-layout structs of
 * function pointers, so both sides can be built without other headers. A host finds PluginEntry
 * under entrySymbolName and asks it for the PluginFactory by pluginFactoryId. The factory hands
 * out Plugin tables, and getExtension returns further tables as untyped pointers, one for each
 * ext* string, which the caller casts to the matching Plugin* or Host* struct. Events pass through
 * InputEvents and OutputEvents as EventHeader pointers whose type picks the concrete struct. The
 * static_asserts at the end pin the offsets that both sides read.
 */
#pragma once

// Our own declarations of the CLAP 1.2 C ABI (x86-64 / LP64 layout). Both the
// plug-in layer and velmarin-host use them; every size and offset we rely on
// is pinned by a static_assert so that a slip breaks the build, not a host.

#include <cstddef>
#include <cstdint>

namespace clapabi
{

#if defined(_WIN32)
 // Each function pointer type below carries this macro, so plug-in and host agree on the calling
 // convention; off Windows it is empty and the platform default applies.
 #define CLAPABI_CALL __cdecl
#else
 #define CLAPABI_CALL
#endif

using Id = uint32_t;
// The Id value that stands for no id, 4294967295, so a real id stays below it;
// AudioPortInfo.inPlacePair uses it for a port with no partner.
constexpr Id invalidId = UINT32_MAX;

// Byte capacity of the fixed name arrays in AudioPortInfo and ParamInfo; the arrays are stored
// inline, so this value feeds straight into their sizes and offsets.
constexpr int nameSize = 256;
// Byte capacity of ParamInfo.module, the largest part of that struct's 1320 bytes.
constexpr int pathSize = 1024;

// Beat and second times are fixed point with this factor.
constexpr int64_t fixedPointFactor = int64_t (1) << 31;

// Three 4-byte counters with no padding, 12 bytes in all; PluginEntry, PluginDescriptor and Host
// each follow it with a pointer, so each gets 4 bytes of padding and its first pointer lands at
// 16.
struct Version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version placed in the exported entry and in the plug-in descriptor.
constexpr Version currentVersion { 1, 2, 6 };

// Only the major number is checked: 1.0.0 and 2.0.0 both pass, 0.9.0 fails, and minor and revision
// never matter.
constexpr bool isCompatible (const Version& v) noexcept { return v.major >= 1; }

//==============================================================================
struct Host
{
    Version version;
    // Opaque to the plug-in; only its host gives it meaning.
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* versionString;
    // Takes one of the ext* ids, and the caller casts the result to the matching Host* struct, for
    // example HostLog for extLog.
    const void* (CLAPABI_CALL* getExtension) (const Host*, const char* extensionId);
    void (CLAPABI_CALL* requestRestart) (const Host*);
    void (CLAPABI_CALL* requestProcess) (const Host*);
    void (CLAPABI_CALL* requestCallback) (const Host*);
};

struct PluginDescriptor
{
    Version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* versionString;
    const char* description;
    // A list of strings closed by a nullptr entry, as the features array in ClapEntry.cpp is
    // built.
    const char* const* features;
};

// Declared ahead so that Plugin::process can take a Process pointer before the struct is defined.
struct Process;

// Each call gets the Plugin pointer itself, so an implementation finds its own object through
// pluginData instead of through global state.
struct Plugin
{
    const PluginDescriptor* desc;
    void* pluginData;
    bool (CLAPABI_CALL* init) (const Plugin*);
    void (CLAPABI_CALL* destroy) (const Plugin*);
    bool (CLAPABI_CALL* activate) (const Plugin*, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (CLAPABI_CALL* deactivate) (const Plugin*);
    bool (CLAPABI_CALL* startProcessing) (const Plugin*);
    void (CLAPABI_CALL* stopProcessing) (const Plugin*);
    void (CLAPABI_CALL* reset) (const Plugin*);
    // Returns one of the process* codes below, for example processContinue (1).
    int32_t (CLAPABI_CALL* process) (const Plugin*, const Process*);
    const void* (CLAPABI_CALL* getExtension) (const Plugin*, const char* extensionId);
    void (CLAPABI_CALL* onMainThread) (const Plugin*);
};

// The table returned by PluginEntry::getFactory; createPlugin receives a plug-in id that is
// compared with a descriptor's id.
struct PluginFactory
{
    uint32_t (CLAPABI_CALL* getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (CLAPABI_CALL* getPluginDescriptor) (const PluginFactory*, uint32_t index);
    const Plugin* (CLAPABI_CALL* createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

// The id to pass to PluginEntry::getFactory to obtain a PluginFactory.
constexpr const char* pluginFactoryId = "clap.plugin-factory";

// Exported as a data object, not a function; ClapEntry.cpp refuses to create plug-ins unless an
// init call is still unmatched by deinit.
struct PluginEntry
{
    Version version;
    bool (CLAPABI_CALL* init) (const char* pluginPath);
    void (CLAPABI_CALL* deinit)();
    const void* (CLAPABI_CALL* getFactory) (const char* factoryId);
};

// The symbol a host looks up in the shared library to reach the PluginEntry object.
constexpr const char* entrySymbolName = "clap_entry";

//==============================================================================
// Events

enum : uint16_t
{
    // Values for EventHeader.type in the core space; each names the struct that holds the event,
    // for example eventParamValue with ParamValueEvent and eventTransport with TransportEvent.
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12
};

constexpr uint16_t coreEventSpaceId = 0;

enum : uint32_t
{
    // Bits for EventHeader.flags, which can be combined with OR.
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1
};

// The first member of every event struct here, so a pointer to it can be cast to the struct that
// its type names.
struct EventHeader
{
    // Byte size of the whole event, header included, for example 56 for a ParamValueEvent or 20
    // for a ParamGestureEvent.
    uint32_t size;
    uint32_t time;
    uint16_t spaceId;
    uint16_t type;
    uint32_t flags;
};

struct ParamValueEvent
{
    EventHeader header;
    Id paramId;
    // 4 bytes of padding after paramId move this pointer to offset 24.
    void* cookie;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    // Padding after key, which ends at 42, moves this double to offset 48, so the struct ends at
    // 56.
    double value;
};

// Same layout as ParamValueEvent with amount in place of value, so both structs are 56 bytes.
struct ParamModEvent
{
    EventHeader header;
    Id paramId;
    void* cookie;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double amount;
};

// No member is wider than 4 bytes, so no tail padding is needed: 16 + 4 = 20 bytes.
struct ParamGestureEvent
{
    EventHeader header;
    Id paramId;
};

enum : uint32_t
{
    // Bits for TransportEvent.flags; the has* bits tell which groups of TransportEvent fields
    // carry values.
    transportHasTempo = 1u << 0,
    transportHasBeatsTimeline = 1u << 1,
    transportHasSecondsTimeline = 1u << 2,
    transportHasTimeSignature = 1u << 3,
    transportIsPlaying = 1u << 4,
    transportIsRecording = 1u << 5,
    transportIsLoopActive = 1u << 6,
    transportIsWithinPreRoll = 1u << 7
};

struct TransportEvent
{
    EventHeader header;
    // Sits at 16 and is followed by 4 bytes of padding, so songPosBeats starts at 24.
    uint32_t flags;
    // Fixed point, scaled by fixedPointFactor (2^31): beat 1.5 is stored as 1.5 × 2147483648 =
    // 3221225472, and dividing by the factor gives 1.5 back.
    int64_t songPosBeats;
    int64_t songPosSeconds;
    double tempo;
    double tempoInc;
    int64_t loopStartBeats;
    int64_t loopEndBeats;
    int64_t loopStartSeconds;
    int64_t loopEndSeconds;
    int64_t barStart;
    int32_t barNumber;
    uint16_t tsigNum;
    uint16_t tsigDenom;
};

// A read-only event list: size gives the count, get returns entries 0 to size-1, and each entry is
// cast according to its header type.
struct InputEvents
{
    void* ctx;
    uint32_t (CLAPABI_CALL* size) (const InputEvents*);
    const EventHeader* (CLAPABI_CALL* get) (const InputEvents*, uint32_t index);
};

// Whether the event was taken is reported only through the bool that tryPush returns.
struct OutputEvents
{
    void* ctx;
    bool (CLAPABI_CALL* tryPush) (const OutputEvents*, const EventHeader*);
};

//==============================================================================
// Audio processing

struct AudioBuffer
{
    // One sample pointer per channel for 32-bit samples; data64 holds the same for 64-bit samples.
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    // A uint64 mask, so it has bits for 64 channels, numbered 0 to 63.
    uint64_t constantMask;
};

struct Process
{
    int64_t steadyTime;
    // A 4-byte count followed by 4 bytes of padding, which puts transport at offset 16.
    uint32_t framesCount;
    const TransportEvent* transport;
    const AudioBuffer* audioInputs;
    // Not const, unlike audioInputs, because the plug-in writes its output into these buffers.
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

enum : int32_t
{
    // processError is 0, so a result left at zero reads as an error.
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4
};

//==============================================================================
// Streams

struct IStream
{
    void* ctx;
    // Takes an unsigned byte count and returns a signed one, so the result can be negative.
    int64_t (CLAPABI_CALL* read) (const IStream*, void* buffer, uint64_t size);
};

struct OStream
{
    void* ctx;
    int64_t (CLAPABI_CALL* write) (const OStream*, const void* buffer, uint64_t size);
};

//==============================================================================
// Extensions

constexpr const char* extAudioPorts = "clap.audio-ports";
// Extension ids for Plugin::getExtension and Host::getExtension; each maps to the Plugin* or Host*
// struct of the same topic, for example extParams to PluginParams and HostParams.
constexpr const char* extParams = "clap.params";
constexpr const char* extState = "clap.state";
constexpr const char* extLatency = "clap.latency";
constexpr const char* extTail = "clap.tail";
constexpr const char* extGui = "clap.gui";
constexpr const char* extLog = "clap.log";
constexpr const char* extThreadCheck = "clap.thread-check";
constexpr const char* extRender = "clap.render";
constexpr const char* extNotePorts = "clap.note-ports";
constexpr const char* extTimerSupport = "clap.timer-support";
constexpr const char* extPosixFdSupport = "clap.posix-fd-support";

// Values for AudioPortInfo.portType; ClapAudioPorts.cpp uses them for 1 and 2 channels and nullptr
// for any other count.
constexpr const char* portMono = "mono";
constexpr const char* portStereo = "stereo";

enum : uint32_t
{
    // Bits for AudioPortInfo.flags.
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3
};

// id sits at 0, name fills bytes 4 to 259, then flags is at 260 and channelCount at 264; 4 bytes
// of padding put portType at 272, and inPlacePair at 280 plus tail padding makes 288 bytes.
struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    // The id of the port in the other direction that forms a pair with this one, or invalidId when
    // there is none.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    uint32_t (CLAPABI_CALL* count) (const Plugin*, bool isInput);
    bool (CLAPABI_CALL* get) (const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info);
};

struct HostAudioPorts
{
    bool (CLAPABI_CALL* isRescanFlagSupported) (const Host*, uint32_t flag);
    void (CLAPABI_CALL* rescan) (const Host*, uint32_t flags);
};

enum : uint32_t
{
    // Bits for ParamInfo.flags; the highest is bit 16, well inside the 32-bit field.
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsAutomatablePerNoteId = 1u << 6,
    paramIsAutomatablePerKey = 1u << 7,
    paramIsAutomatablePerChannel = 1u << 8,
    paramIsAutomatablePerPort = 1u << 9,
    paramIsModulatable = 1u << 10,
    paramIsModulatablePerNoteId = 1u << 11,
    paramIsModulatablePerKey = 1u << 12,
    paramIsModulatablePerChannel = 1u << 13,
    paramIsModulatablePerPort = 1u << 14,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16
};

// name starts at 16 and module at 272 (16 + 256); module ends at 1296, which is already 8-aligned,
// so the three doubles sit at 1296, 1304 and 1312 for a total of 1320 bytes.
struct ParamInfo
{
    Id id;
    uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    uint32_t (CLAPABI_CALL* count) (const Plugin*);
    bool (CLAPABI_CALL* getInfo) (const Plugin*, uint32_t paramIndex, ParamInfo* info);
    bool (CLAPABI_CALL* getValue) (const Plugin*, Id paramId, double* outValue);
    bool (CLAPABI_CALL* valueToText) (const Plugin*, Id paramId, double value, char* outBuffer, uint32_t outBufferCapacity);
    bool (CLAPABI_CALL* textToValue) (const Plugin*, Id paramId, const char* text, double* outValue);
    // Takes its own event lists instead of a Process.
    void (CLAPABI_CALL* flush) (const Plugin*, const InputEvents* in, const OutputEvents* out);
};

enum : uint32_t
{
    // Flags for HostParams::rescan, which can be combined with OR.
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3
};

enum : uint32_t
{
    // Flags for HostParams::clear, which can be combined with OR.
    paramClearAll = 1u << 0,
    paramClearAutomations = 1u << 1,
    paramClearModulations = 1u << 2
};

struct HostParams
{
    void (CLAPABI_CALL* rescan) (const Host*, uint32_t flags);
    void (CLAPABI_CALL* clear) (const Host*, Id paramId, uint32_t flags);
    void (CLAPABI_CALL* requestFlush) (const Host*);
};

struct PluginState
{
    bool (CLAPABI_CALL* save) (const Plugin*, const OStream*);
    bool (CLAPABI_CALL* load) (const Plugin*, const IStream*);
};

struct HostState
{
    void (CLAPABI_CALL* markDirty) (const Host*);
};

struct PluginLatency
{
    uint32_t (CLAPABI_CALL* get) (const Plugin*);
};

struct HostLatency
{
    void (CLAPABI_CALL* changed) (const Host*);
};

// A tail at or above this many samples counts as infinite.
constexpr uint32_t infiniteTailThreshold = INT32_MAX;

struct PluginTail
{
    uint32_t (CLAPABI_CALL* get) (const Plugin*);
};

struct HostTail
{
    void (CLAPABI_CALL* changed) (const Host*);
};

// "clap.render": whether the host renders in real time or offline, where the plug-in may take
// as long as it needs for a block.
enum : int32_t
{
    renderRealtime = 0,
    renderOffline = 1
};

struct PluginRender
{
    bool (CLAPABI_CALL* hasHardRealtimeRequirement) (const Plugin*);
    bool (CLAPABI_CALL* set) (const Plugin*, int32_t mode);
};

struct HostTimerSupport
{
    // Writes the new timer's id through timerId; PluginTimerSupport::onTimer receives that id, and
    // unregisterTimer takes it.
    bool (CLAPABI_CALL* registerTimer) (const Host*, uint32_t periodMs, Id* timerId);
    bool (CLAPABI_CALL* unregisterTimer) (const Host*, Id timerId);
};

struct PluginTimerSupport
{
    void (CLAPABI_CALL* onTimer) (const Plugin*, Id timerId);
};

enum : uint32_t
{
    // Bits used for registerFd and modifyFd and for the flags that PluginPosixFdSupport::onFd
    // receives.
    fdRead = 1u << 0,
    fdWrite = 1u << 1,
    fdError = 1u << 2
};

struct HostPosixFdSupport
{
    bool (CLAPABI_CALL* registerFd) (const Host*, int fd, uint32_t flags);
    bool (CLAPABI_CALL* modifyFd) (const Host*, int fd, uint32_t flags);
    bool (CLAPABI_CALL* unregisterFd) (const Host*, int fd);
};

struct PluginPosixFdSupport
{
    void (CLAPABI_CALL* onFd) (const Plugin*, int fd, uint32_t flags);
};

struct HostThreadCheck
{
    bool (CLAPABI_CALL* isMainThread) (const Host*);
    bool (CLAPABI_CALL* isAudioThread) (const Host*);
};

enum : int32_t
{
    // Severities for HostLog::log, rising from logDebug (0) to logFatal (4); the last two say
    // which side misbehaved.
    logDebug = 0,
    logInfo = 1,
    logWarning = 2,
    logError = 3,
    logFatal = 4,
    logHostMisbehaving = 5,
    logPluginMisbehaving = 6
};

struct HostLog
{
    void (CLAPABI_CALL* log) (const Host*, int32_t severity, const char* message);
};

// "clap.gui": the editor in a window. An embedded window lives inside one the host
// owns (on X11, the union holds the host window's id); a floating one is the plug-in's.
constexpr const char* windowApiWin32 = "win32";
constexpr const char* windowApiCocoa = "cocoa";
constexpr const char* windowApiX11 = "x11";
constexpr const char* windowApiWayland = "wayland";

struct Window
{
    // One of the windowApi* strings; it tells which member of the union below holds the window.
    const char* api;
    union
    {
        void* cocoa;
        void* uikit;
        // unsigned long is 8 bytes on LP64, so every member is pointer-sized and the union starts
        // at offset 8.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// Three bools at bytes 0 to 2, one padding byte, then two uint32 at 4 and 8, for 12 bytes.
struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

// Fifteen pointers, 120 bytes, so each offset is 8 × (position − 1); setParent is the 11th member
// and sits at 80.
struct PluginGui
{
    bool (CLAPABI_CALL* isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (CLAPABI_CALL* getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (CLAPABI_CALL* create) (const Plugin*, const char* api, bool isFloating);
    void (CLAPABI_CALL* destroy) (const Plugin*);
    bool (CLAPABI_CALL* setScale) (const Plugin*, double scale);
    bool (CLAPABI_CALL* getSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (CLAPABI_CALL* canResize) (const Plugin*);
    bool (CLAPABI_CALL* getResizeHints) (const Plugin*, GuiResizeHints* hints);
    bool (CLAPABI_CALL* adjustSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (CLAPABI_CALL* setSize) (const Plugin*, uint32_t width, uint32_t height);
    bool (CLAPABI_CALL* setParent) (const Plugin*, const Window* window);
    bool (CLAPABI_CALL* setTransient) (const Plugin*, const Window* window);
    void (CLAPABI_CALL* suggestTitle) (const Plugin*, const char* title);
    bool (CLAPABI_CALL* show) (const Plugin*);
    bool (CLAPABI_CALL* hide) (const Plugin*);
};

// Five pointers, 40 bytes, with closed last at 32.
struct HostGui
{
    void (CLAPABI_CALL* resizeHintsChanged) (const Host*);
    bool (CLAPABI_CALL* requestResize) (const Host*, uint32_t width, uint32_t height);
    bool (CLAPABI_CALL* requestShow) (const Host*);
    bool (CLAPABI_CALL* requestHide) (const Host*);
    void (CLAPABI_CALL* closed) (const Host*, bool wasDestroyed);
};

//==============================================================================
// Layout checks (x86-64, LP64).

static_assert (sizeof (Version) == 12);
// Version's 12 bytes plus 4 bytes of padding, then three pointers: 16 + 3 × 8 = 40.
static_assert (sizeof (PluginEntry) == 40);
static_assert (offsetof (PluginEntry, init) == 16);
static_assert (offsetof (PluginEntry, deinit) == 24);
static_assert (offsetof (PluginEntry, getFactory) == 32);

static_assert (sizeof (PluginFactory) == 24);

// 16 bytes of version and padding, then nine pointers from id to features: 16 + 9 × 8 = 88.
static_assert (sizeof (PluginDescriptor) == 88);
static_assert (offsetof (PluginDescriptor, id) == 16);
static_assert (offsetof (PluginDescriptor, name) == 24);
static_assert (offsetof (PluginDescriptor, vendor) == 32);
static_assert (offsetof (PluginDescriptor, versionString) == 64);
static_assert (offsetof (PluginDescriptor, features) == 80);

// hostData starts at 16 after the padded version, and nine pointers follow, with getExtension at
// 56 and requestCallback at 80, for 88 bytes.
static_assert (sizeof (Host) == 88);
static_assert (offsetof (Host, hostData) == 16);
static_assert (offsetof (Host, getExtension) == 56);
static_assert (offsetof (Host, requestCallback) == 80);

// Twelve pointers, 96 bytes, with no padding.
static_assert (sizeof (Plugin) == 96);
static_assert (offsetof (Plugin, pluginData) == 8);
static_assert (offsetof (Plugin, init) == 16);
static_assert (offsetof (Plugin, process) == 72);
static_assert (offsetof (Plugin, getExtension) == 80);
static_assert (offsetof (Plugin, onMainThread) == 88);

// Only framesCount is followed by padding (bytes 12 to 15); the two counts at 40 and 44 share one
// 8-byte slot.
static_assert (sizeof (Process) == 64);
static_assert (offsetof (Process, steadyTime) == 0);
static_assert (offsetof (Process, framesCount) == 8);
static_assert (offsetof (Process, transport) == 16);
static_assert (offsetof (Process, audioInputs) == 24);
static_assert (offsetof (Process, audioOutputs) == 32);
static_assert (offsetof (Process, audioInputsCount) == 40);
static_assert (offsetof (Process, audioOutputsCount) == 44);
static_assert (offsetof (Process, inEvents) == 48);
static_assert (offsetof (Process, outEvents) == 56);

// Two pointers, two uint32 and one uint64 fit in 32 bytes with no padding.
static_assert (sizeof (AudioBuffer) == 32);
static_assert (offsetof (AudioBuffer, data64) == 8);
static_assert (offsetof (AudioBuffer, channelCount) == 16);
static_assert (offsetof (AudioBuffer, latency) == 20);
static_assert (offsetof (AudioBuffer, constantMask) == 24);

// 4 + 4 + 2 + 2 + 4 bytes, with the two uint16 sharing one 4-byte slot: 16 bytes, no padding.
static_assert (sizeof (EventHeader) == 16);
static_assert (offsetof (EventHeader, time) == 4);
static_assert (offsetof (EventHeader, spaceId) == 8);
static_assert (offsetof (EventHeader, type) == 10);
static_assert (offsetof (EventHeader, flags) == 12);

static_assert (sizeof (ParamValueEvent) == 56);
static_assert (offsetof (ParamValueEvent, paramId) == 16);
static_assert (offsetof (ParamValueEvent, cookie) == 24);
static_assert (offsetof (ParamValueEvent, noteId) == 32);
static_assert (offsetof (ParamValueEvent, portIndex) == 36);
static_assert (offsetof (ParamValueEvent, channel) == 38);
static_assert (offsetof (ParamValueEvent, key) == 40);
static_assert (offsetof (ParamValueEvent, value) == 48);
static_assert (sizeof (ParamModEvent) == 56);
static_assert (offsetof (ParamModEvent, amount) == 48);

static_assert (sizeof (ParamGestureEvent) == 20);
static_assert (offsetof (ParamGestureEvent, paramId) == 16);

// After the padding behind flags, the eight 8-byte fields run from 24 to 88, barStart fills 88 to
// 96, and barNumber, tsigNum and tsigDenom fill 96 to 104 exactly.
static_assert (sizeof (TransportEvent) == 104);
static_assert (offsetof (TransportEvent, flags) == 16);
static_assert (offsetof (TransportEvent, songPosBeats) == 24);
static_assert (offsetof (TransportEvent, songPosSeconds) == 32);
static_assert (offsetof (TransportEvent, tempo) == 40);
static_assert (offsetof (TransportEvent, tempoInc) == 48);
static_assert (offsetof (TransportEvent, loopStartBeats) == 56);
static_assert (offsetof (TransportEvent, loopEndSeconds) == 80);
static_assert (offsetof (TransportEvent, barStart) == 88);
static_assert (offsetof (TransportEvent, barNumber) == 96);
static_assert (offsetof (TransportEvent, tsigNum) == 100);
static_assert (offsetof (TransportEvent, tsigDenom) == 102);

static_assert (sizeof (InputEvents) == 24);
static_assert (sizeof (OutputEvents) == 16);
static_assert (sizeof (IStream) == 16);
static_assert (sizeof (OStream) == 16);

static_assert (sizeof (AudioPortInfo) == 288);
static_assert (offsetof (AudioPortInfo, name) == 4);
static_assert (offsetof (AudioPortInfo, flags) == 260);
static_assert (offsetof (AudioPortInfo, channelCount) == 264);
static_assert (offsetof (AudioPortInfo, portType) == 272);
static_assert (offsetof (AudioPortInfo, inPlacePair) == 280);

static_assert (sizeof (ParamInfo) == 1320);
static_assert (offsetof (ParamInfo, flags) == 4);
static_assert (offsetof (ParamInfo, cookie) == 8);
static_assert (offsetof (ParamInfo, name) == 16);
static_assert (offsetof (ParamInfo, module) == 272);
static_assert (offsetof (ParamInfo, minValue) == 1296);
static_assert (offsetof (ParamInfo, maxValue) == 1304);
static_assert (offsetof (ParamInfo, defaultValue) == 1312);

static_assert (sizeof (PluginAudioPorts) == 16);
static_assert (sizeof (HostAudioPorts) == 16);
// Six pointers; flush, the last of them, sits at 40.
static_assert (sizeof (PluginParams) == 48);
static_assert (offsetof (PluginParams, flush) == 40);
static_assert (sizeof (HostParams) == 24);
static_assert (sizeof (PluginState) == 16);
static_assert (sizeof (HostState) == 8);
static_assert (sizeof (PluginLatency) == 8);
static_assert (sizeof (PluginTail) == 8);
static_assert (sizeof (PluginRender) == 16);
static_assert (offsetof (PluginRender, set) == 8);
static_assert (sizeof (HostTimerSupport) == 16);
static_assert (sizeof (PluginTimerSupport) == 8);
static_assert (sizeof (HostPosixFdSupport) == 24);
static_assert (sizeof (PluginPosixFdSupport) == 8);
static_assert (sizeof (HostThreadCheck) == 16);
static_assert (sizeof (HostLog) == 8);

static_assert (sizeof (Window) == 16);
static_assert (offsetof (Window, x11) == 8);
static_assert (sizeof (GuiResizeHints) == 12);
static_assert (offsetof (GuiResizeHints, preserveAspectRatio) == 2);
static_assert (offsetof (GuiResizeHints, aspectRatioWidth) == 4);
static_assert (offsetof (GuiResizeHints, aspectRatioHeight) == 8);
static_assert (sizeof (PluginGui) == 120);
static_assert (offsetof (PluginGui, getPreferredApi) == 8);
static_assert (offsetof (PluginGui, create) == 16);
static_assert (offsetof (PluginGui, setScale) == 32);
static_assert (offsetof (PluginGui, setSize) == 72);
static_assert (offsetof (PluginGui, setParent) == 80);
static_assert (offsetof (PluginGui, suggestTitle) == 96);
static_assert (offsetof (PluginGui, hide) == 112);
static_assert (sizeof (HostGui) == 40);
static_assert (offsetof (HostGui, requestResize) == 8);
static_assert (offsetof (HostGui, closed) == 32);

} // namespace clapabi
