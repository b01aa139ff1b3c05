#pragma once

#include "ClapAbi.h"
#include "ClapSilenceReports.h"
#include "processor/LockFreeQueue.h"
#include "EmbeddedEditor.h"
#include "HostMessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velmarin::clap
{

// The CLAP id of a parameter: FNV-1a (32 bit) of its JUCE parameter id string,
// folded into 31 bits. Stable across builds and independent of the order in
// which the processor lists its parameters.
clapabi::Id stableParamId (const juce::String& parameterId) noexcept;

// Adapts any juce::AudioProcessor to one CLAP plug-in instance. The processor is
// reached only through juce::AudioProcessor: it is made by the factory in init,
// prepared in activate, rendered in process and deleted in destroy. Host values
// change the parameters on the audio thread, without a lock; the parameters'
// listeners hear of them on the main thread.
class ProcessorPlugin final : private juce::AudioProcessorParameter::Listener,
                              private juce::AudioProcessorListener
{
public:
    using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

    ProcessorPlugin (const clapabi::PluginDescriptor& descriptor,
                     const clapabi::Host& host,
                     ProcessorFactory factory);
    ~ProcessorPlugin() override;

    const clapabi::Plugin* getClapPlugin() const noexcept { return &clapPlugin; }

    // Introspection for tests and diagnostics.
    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }
    const HostMessagePump& getMessagePump() const noexcept { return pump; }
    const SilenceReports& getSilenceReports() const noexcept { return silenceReports; }

private:
    struct ParamSlot
    {
        juce::AudioProcessorParameter* param = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;
        clapabi::Id id = clapabi::invalidId;
        uint32_t flags = 0;
        double minValue = 0.0;
        double maxValue = 1.0;
        double defaultValue = 0.0;

        std::atomic<bool> resync { false };      // send the current value at the next emit
        std::atomic<bool> endDropped { false };  // a gesture end was lost to a full queue
        std::atomic<bool> listenersBehind { false };   // a host value the listeners have not heard of yet

        // Owned by the thread that applies host events (audio, or main while inactive).
        bool hostGestureOpen = false;
        bool pendingSet = false;
        double pendingPlain = 0.0;

        float toNormalised (double plain) const noexcept;
        double toPlain (float normalised) const noexcept;
    };

    struct OutEvent
    {
        int32_t slot = -1;
        uint8_t kind = 0;
        float normalised = 0.0f;
    };

    enum : uint8_t
    {
        outValue = 0,
        outBegin = 1,
        outEnd = 2
    };

    class PlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;
        void update (const clapabi::TransportEvent* transport, double sampleRate) noexcept;

    private:
        PositionInfo info;
        bool hasPosition = false;
    };

    static ProcessorPlugin& of (const clapabi::Plugin* plugin) noexcept { return *static_cast<ProcessorPlugin*> (plugin->pluginData); }

    // The C tables of the extensions, each defined in the file of its extension;
    // getExtension lists them, so another extension is one more table and one more row.
    static const clapabi::PluginAudioPorts audioPortsExtension;
    static const clapabi::PluginParams paramsExtension;
    static const clapabi::PluginState stateExtension;
    static const clapabi::PluginLatency latencyExtension;
    static const clapabi::PluginTail tailExtension;
    static const clapabi::PluginTimerSupport timerExtension;
    static const clapabi::PluginPosixFdSupport fdExtension;
    static const clapabi::PluginGui guiExtension;
    static const clapabi::PluginRender renderExtension;

    // CLAP entry points.
    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    int32_t process (const clapabi::Process& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    // Extensions.
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clapabi::AudioPortInfo& info) const;
    uint32_t paramCount() const;
    bool paramInfo (uint32_t index, clapabi::ParamInfo& info) const;
    bool paramValue (clapabi::Id id, double& value) const;
    bool paramValueToText (clapabi::Id id, double value, char* buffer, uint32_t capacity) const;
    bool paramTextToValue (clapabi::Id id, const char* text, double& value) const;
    void paramsFlush (const clapabi::InputEvents* in, const clapabi::OutputEvents* out);
    bool saveState (const clapabi::OStream& stream);
    bool loadState (const clapabi::IStream& stream);
    uint32_t latency() const;
    uint32_t tail() const;
    bool setRenderMode (int32_t mode);

    // Helpers.
    void buildParamSlots();
    ParamSlot* findSlot (clapabi::Id id) const noexcept;
    const clapabi::TransportEvent* readInputEvents (const clapabi::InputEvents* in, const clapabi::TransportEvent* transport);
    void applyPendingParams (bool notifyListenersNow);
    void handHostChangeToMainThread (int slotIndex) noexcept;
    void notifyListenersOfHostChanges();
    void emitOutputEvents (const clapabi::OutputEvents* out);
    bool isStateAcceptable (const void* data, size_t size) const;
    uint32_t measureTail() const;
    void reportTailChange() noexcept;
    // Returns the SilenceReports bits of what kept the processor from rendering (0: it rendered).
    uint32_t renderChunk (const clapabi::Process& process, uint32_t offset, uint32_t frames);
    void noteSilence (uint32_t causes) noexcept;
    void requestMainThread (uint32_t what);
    void notifyPluginSideChange();
    void queueOut (int parameterIndex, uint8_t kind, float value);

    // juce::AudioProcessorParameter::Listener
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    template <typename Ext>
    const Ext* hostExtension (const char* id) const;

    const clapabi::PluginDescriptor& descriptor;
    const clapabi::Host& host;
    ProcessorFactory factory;
    clapabi::Plugin clapPlugin {};

    const clapabi::HostParams* hostParams = nullptr;
    const clapabi::HostState* hostState = nullptr;
    const clapabi::HostLatency* hostLatency = nullptr;
    const clapabi::HostTail* hostTail = nullptr;
    const clapabi::HostLog* hostLog = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EmbeddedEditor> embeddedEditor;   // goes before the processor
    HostMessagePump pump;
    PlayHead playHead;

    std::unique_ptr<ParamSlot[]> slots;
    int numSlots = 0;
    std::vector<std::pair<clapabi::Id, int>> slotsById;    // sorted by id
    std::vector<int> slotByParameterIndex;                  // processor index -> slot
    std::vector<int> touchedSlots;                          // reserved, no growth on the audio thread

    LockFreeQueue<OutEvent, 4096> outQueue;
    std::atomic<bool> anyResync { false };

    // Host values set on the audio thread whose listeners run on the main thread:
    // slots in the order they changed, each queued once until it is delivered.
    LockFreeQueue<int, 1024> hostChangesForListeners;
    std::atomic<bool> hostChangesOverflowed { false };

    // The tail the host last read or was told of (nothing, counted as 0, until it asks).
    mutable std::atomic<uint32_t> tailKnownToHost { 0 };

    bool initialised = false;
    std::atomic<bool> active { false };   // read by process(), which a faulty host may call while inactive
    SilenceReports silenceReports;
    bool everPrepared = false;
    std::atomic<bool> processing { false };
    double currentSampleRate = 0.0;
    uint32_t maxBlockFrames = 0;
    int processorInputs = 0;
    int processorOutputs = 0;
    int scratchChannels = 1;
    juce::AudioBuffer<float> scratch;   // max(inputs, outputs) x the activated maximum
    juce::MidiBuffer midi;

    enum : uint32_t
    {
        mainMarkDirty = 1u << 0,
        mainRescanValues = 1u << 1,
        mainRescanText = 1u << 2,
        mainRestart = 1u << 3,
        mainLatencyChanged = 1u << 4,
        mainHostChanges = 1u << 5,
        mainSilenceReports = 1u << 6
    };

    std::atomic<uint32_t> mainThreadWork { 0 };
};

} // namespace velmarin::clap
