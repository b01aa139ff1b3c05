#include "ClapProcessorPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmarin::clap
{

namespace
{
// Host-applied parameter changes must not come back to the host as plug-in
// changes. JUCE calls parameter listeners synchronously on the thread that
// sets the value, so a thread-local marker is enough to recognise our own.
constexpr int allParameters = -2;
thread_local const void* applyingOwner = nullptr;
thread_local int applyingIndex = -1;

// Set while process() or flush() runs: changes made in there go out at its end.
thread_local const void* audioCallbackOwner = nullptr;

struct HostChangeScope
{
    HostChangeScope (const void* owner, int index) noexcept
        : previousOwner (applyingOwner), previousIndex (applyingIndex)
    {
        applyingOwner = owner;
        applyingIndex = index;
    }

    ~HostChangeScope()
    {
        applyingOwner = previousOwner;
        applyingIndex = previousIndex;
    }

    const void* previousOwner;
    int previousIndex;
};

struct AudioCallbackScope
{
    explicit AudioCallbackScope (const void* owner) noexcept : previous (audioCallbackOwner) { audioCallbackOwner = owner; }
    ~AudioCallbackScope() { audioCallbackOwner = previous; }
    const void* previous;
};

constexpr size_t maxStateBytes = size_t (64) << 20;
constexpr uint32_t indexIdFlag = 0x80000000u;   // ids of parameters without a string id

void copyText (char* dest, size_t capacity, const juce::String& text) noexcept
{
    if (dest == nullptr || capacity == 0)
        return;

    const char* utf8 = text.toRawUTF8();
    size_t length = std::strlen (utf8);

    if (length >= capacity)
    {
        length = capacity - 1;

        // Never cut a UTF-8 sequence in half.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;
    }

    std::memcpy (dest, utf8, length);
    dest[length] = '\0';
}

float readSample (const clapabi::AudioBuffer& buffer, uint32_t channel, uint32_t index, bool constant) noexcept
{
    const auto at = constant ? 0u : index;

    if (buffer.data32 != nullptr)
        return buffer.data32[channel] != nullptr ? buffer.data32[channel][at] : 0.0f;

    if (buffer.data64 != nullptr)
        return buffer.data64[channel] != nullptr ? static_cast<float> (buffer.data64[channel][at]) : 0.0f;

    return 0.0f;
}

bool hasChannelData (const clapabi::AudioBuffer& buffer, uint32_t channel) noexcept
{
    if (buffer.data32 != nullptr)
        return buffer.data32[channel] != nullptr;

    return buffer.data64 != nullptr && buffer.data64[channel] != nullptr;
}

bool isConstantChannel (const clapabi::AudioBuffer& buffer, uint32_t channel) noexcept
{
    return channel < 64 && (buffer.constantMask & (uint64_t (1) << channel)) != 0;
}
} // namespace

clapabi::Id stableParamId (const juce::String& parameterId) noexcept
{
    uint32_t hash = 2166136261u;

    for (auto* p = reinterpret_cast<const unsigned char*> (parameterId.toRawUTF8()); *p != 0; ++p)
    {
        hash ^= *p;
        hash *= 16777619u;
    }

    return hash & 0x7fffffffu;
}

//==============================================================================
struct ProcessorPlugin::Bridge
{
    static ProcessorPlugin& self (const clapabi::Plugin* p) noexcept { return *static_cast<ProcessorPlugin*> (p->pluginData); }

    static bool CLAPABI_CALL init (const clapabi::Plugin* p) { return self (p).init(); }
    static void CLAPABI_CALL destroy (const clapabi::Plugin* p) { delete &self (p); }
    static bool CLAPABI_CALL activate (const clapabi::Plugin* p, double sr, uint32_t minFrames, uint32_t maxFrames) { return self (p).activate (sr, minFrames, maxFrames); }
    static void CLAPABI_CALL deactivate (const clapabi::Plugin* p) { self (p).deactivate(); }
    static bool CLAPABI_CALL startProcessing (const clapabi::Plugin* p) { return self (p).startProcessing(); }
    static void CLAPABI_CALL stopProcessing (const clapabi::Plugin* p) { self (p).stopProcessing(); }
    static void CLAPABI_CALL reset (const clapabi::Plugin* p) { self (p).reset(); }

    static int32_t CLAPABI_CALL process (const clapabi::Plugin* p, const clapabi::Process* process)
    {
        return process != nullptr ? self (p).process (*process) : clapabi::processError;
    }

    static const void* CLAPABI_CALL getExtension (const clapabi::Plugin* p, const char* id)
    {
        return id != nullptr ? self (p).getExtension (id) : nullptr;
    }

    static void CLAPABI_CALL onMainThread (const clapabi::Plugin* p) { self (p).onMainThread(); }

    // clap.audio-ports
    static uint32_t CLAPABI_CALL portCount (const clapabi::Plugin* p, bool isInput) { return self (p).audioPortCount (isInput); }

    static bool CLAPABI_CALL portGet (const clapabi::Plugin* p, uint32_t index, bool isInput, clapabi::AudioPortInfo* info)
    {
        return info != nullptr && self (p).audioPortInfo (index, isInput, *info);
    }

    // clap.params
    static uint32_t CLAPABI_CALL paramCount (const clapabi::Plugin* p) { return self (p).paramCount(); }

    static bool CLAPABI_CALL paramInfo (const clapabi::Plugin* p, uint32_t index, clapabi::ParamInfo* info)
    {
        return info != nullptr && self (p).paramInfo (index, *info);
    }

    static bool CLAPABI_CALL paramValue (const clapabi::Plugin* p, clapabi::Id id, double* value)
    {
        return value != nullptr && self (p).paramValue (id, *value);
    }

    static bool CLAPABI_CALL valueToText (const clapabi::Plugin* p, clapabi::Id id, double value, char* buffer, uint32_t capacity)
    {
        return self (p).paramValueToText (id, value, buffer, capacity);
    }

    static bool CLAPABI_CALL textToValue (const clapabi::Plugin* p, clapabi::Id id, const char* text, double* value)
    {
        return text != nullptr && value != nullptr && self (p).paramTextToValue (id, text, *value);
    }

    static void CLAPABI_CALL flush (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents* out)
    {
        self (p).paramsFlush (in, out);
    }

    // clap.state
    static bool CLAPABI_CALL stateSave (const clapabi::Plugin* p, const clapabi::OStream* stream)
    {
        return stream != nullptr && self (p).saveState (*stream);
    }

    static bool CLAPABI_CALL stateLoad (const clapabi::Plugin* p, const clapabi::IStream* stream)
    {
        return stream != nullptr && self (p).loadState (*stream);
    }

    static uint32_t CLAPABI_CALL latency (const clapabi::Plugin* p) { return self (p).latency(); }
    static uint32_t CLAPABI_CALL tail (const clapabi::Plugin* p) { return self (p).tail(); }

    static void CLAPABI_CALL onTimer (const clapabi::Plugin* p, clapabi::Id timerId) { self (p).pump.onTimer (timerId); }
    static void CLAPABI_CALL onFd (const clapabi::Plugin* p, int fd, uint32_t flags) { self (p).pump.onFd (fd, flags); }

    static constexpr clapabi::PluginAudioPorts audioPorts { portCount, portGet };
    static constexpr clapabi::PluginParams params { paramCount, paramInfo, paramValue, valueToText, textToValue, flush };
    static constexpr clapabi::PluginState state { stateSave, stateLoad };
    static constexpr clapabi::PluginLatency latencyExt { latency };
    static constexpr clapabi::PluginTail tailExt { tail };
    static constexpr clapabi::PluginTimerSupport timers { onTimer };
    static constexpr clapabi::PluginPosixFdSupport fds { onFd };
};

//==============================================================================
float ProcessorPlugin::ParamSlot::toNormalised (double plain) const noexcept
{
    const auto clamped = std::clamp (plain, minValue, maxValue);

    if (ranged != nullptr)
        return ranged->convertTo0to1 (static_cast<float> (clamped));

    return static_cast<float> (clamped);
}

double ProcessorPlugin::ParamSlot::toPlain (float normalised) const noexcept
{
    if (ranged != nullptr)
        return ranged->convertFrom0to1 (std::clamp (normalised, 0.0f, 1.0f));

    return normalised;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ProcessorPlugin::PlayHead::getPosition() const
{
    if (! hasPosition)
        return {};

    return info;
}

void ProcessorPlugin::PlayHead::update (const clapabi::TransportEvent* transport, double sampleRate) noexcept
{
    if (transport == nullptr)
    {
        // Free-running host: no position, so the processor leaves its transport state alone.
        hasPosition = false;
        return;
    }

    const auto flags = transport->flags;
    const auto toDouble = [] (int64_t fixed) { return static_cast<double> (fixed) / static_cast<double> (clapabi::fixedPointFactor); };

    PositionInfo next;

    if ((flags & clapabi::transportHasTempo) != 0 && std::isfinite (transport->tempo) && transport->tempo > 0.0)
        next.setBpm (transport->tempo);

    if ((flags & clapabi::transportHasTimeSignature) != 0 && transport->tsigNum > 0 && transport->tsigDenom > 0)
        next.setTimeSignature (TimeSignature { transport->tsigNum, transport->tsigDenom });

    if ((flags & clapabi::transportHasBeatsTimeline) != 0)
    {
        next.setPpqPosition (toDouble (transport->songPosBeats));
        next.setPpqPositionOfLastBarStart (toDouble (transport->barStart));
        next.setBarCount (transport->barNumber);

        if ((flags & clapabi::transportIsLoopActive) != 0)
            next.setLoopPoints (LoopPoints { toDouble (transport->loopStartBeats), toDouble (transport->loopEndBeats) });
    }

    if ((flags & clapabi::transportHasSecondsTimeline) != 0)
    {
        const auto seconds = toDouble (transport->songPosSeconds);
        next.setTimeInSeconds (seconds);

        if (sampleRate > 0.0)
            next.setTimeInSamples (static_cast<int64_t> (std::llround (seconds * sampleRate)));
    }

    next.setIsPlaying ((flags & clapabi::transportIsPlaying) != 0);
    next.setIsRecording ((flags & clapabi::transportIsRecording) != 0);
    next.setIsLooping ((flags & clapabi::transportIsLoopActive) != 0);

    info = next;
    hasPosition = true;
}

//==============================================================================
ProcessorPlugin::ProcessorPlugin (const clapabi::PluginDescriptor& descriptorToUse,
                                  const clapabi::Host& hostToUse,
                                  ProcessorFactory factoryToUse)
    : descriptor (descriptorToUse),
      host (hostToUse),
      factory (std::move (factoryToUse)),
      pump (hostToUse)
{
    clapPlugin.desc = &descriptor;
    clapPlugin.pluginData = this;
    clapPlugin.init = Bridge::init;
    clapPlugin.destroy = Bridge::destroy;
    clapPlugin.activate = Bridge::activate;
    clapPlugin.deactivate = Bridge::deactivate;
    clapPlugin.startProcessing = Bridge::startProcessing;
    clapPlugin.stopProcessing = Bridge::stopProcessing;
    clapPlugin.reset = Bridge::reset;
    clapPlugin.process = Bridge::process;
    clapPlugin.getExtension = Bridge::getExtension;
    clapPlugin.onMainThread = Bridge::onMainThread;
}

ProcessorPlugin::~ProcessorPlugin()
{
    destroy();
}

template <typename Ext>
const Ext* ProcessorPlugin::hostExtension (const char* id) const
{
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Ext*> (host.getExtension (&host, id));
}

bool ProcessorPlugin::init()
{
    if (initialised)
        return true;

    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    hostParams = hostExtension<clapabi::HostParams> (clapabi::extParams);
    hostState = hostExtension<clapabi::HostState> (clapabi::extState);
    hostLatency = hostExtension<clapabi::HostLatency> (clapabi::extLatency);

    try
    {
        processor = factory != nullptr ? factory() : nullptr;
    }
    catch (...)
    {
        processor.reset();
    }

    if (processor == nullptr)
    {
        juceInitialiser.reset();
        return false;
    }

    processor->setPlayHead (&playHead);
    buildParamSlots();
    processor->addListener (this);
    pump.attach();

    initialised = true;
    return true;
}

void ProcessorPlugin::destroy()
{
    if (active)
        deactivate();

    pump.detach();

    if (processor != nullptr)
    {
        processor->removeListener (this);

        for (int i = 0; i < numSlots; ++i)
            slots[i].param->removeListener (this);

        processor->setPlayHead (nullptr);
        processor.reset();
    }

    numSlots = 0;
    slots.reset();
    initialised = false;
    juceInitialiser.reset();
}

void ProcessorPlugin::buildParamSlots()
{
    const auto& params = processor->getParameters();
    numSlots = params.size();
    slots = std::make_unique<ParamSlot[]> (static_cast<size_t> (numSlots));
    slotByParameterIndex.assign (static_cast<size_t> (numSlots), -1);
    slotsById.clear();

    auto* bypass = processor->getBypassParameter();

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[i];
        auto* param = params[i];
        slot.param = param;
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            slot.id = stableParamId (withId->paramID);
        else
            slot.id = indexIdFlag | static_cast<uint32_t> (i);

        uint32_t flags = 0;

        if (param->isAutomatable())
            flags |= clapabi::paramIsAutomatable;

        if (dynamic_cast<juce::AudioParameterInt*> (param) != nullptr)
            flags |= clapabi::paramIsStepped;
        else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr
                 || dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr)
            flags |= clapabi::paramIsStepped | clapabi::paramIsEnum;
        else if (param->isDiscrete() && slot.ranged != nullptr && slot.ranged->getNormalisableRange().interval > 0.0f)
            flags |= clapabi::paramIsStepped;

        if (param == bypass)
            flags |= clapabi::paramIsBypass | clapabi::paramIsStepped;

        slot.flags = flags;

        if (slot.ranged != nullptr)
        {
            const auto& range = slot.ranged->getNormalisableRange();
            slot.minValue = range.start;
            slot.maxValue = range.end;
            slot.defaultValue = slot.ranged->convertFrom0to1 (param->getDefaultValue());
        }
        else
        {
            slot.minValue = 0.0;
            slot.maxValue = 1.0;
            slot.defaultValue = param->getDefaultValue();
        }

        const auto parameterIndex = param->getParameterIndex();

        if (parameterIndex >= 0 && parameterIndex < numSlots)
            slotByParameterIndex[static_cast<size_t> (parameterIndex)] = i;

        slotsById.emplace_back (slot.id, i);
    }

    // Two string ids hashing alike: the later one falls back to an index id,
    // which keeps every id unique and still stable for a given parameter list.
    std::stable_sort (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    for (size_t i = 1; i < slotsById.size(); ++i)
    {
        if (slotsById[i].first == slotsById[i - 1].first)
        {
            auto& slot = slots[slotsById[i].second];
            slot.id = indexIdFlag | static_cast<uint32_t> (slotsById[i].second);
            slotsById[i].first = slot.id;
        }
    }

    std::sort (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    touchedSlots.clear();
    touchedSlots.reserve (static_cast<size_t> (numSlots));

    for (int i = 0; i < numSlots; ++i)
        slots[i].param->addListener (this);
}

ProcessorPlugin::ParamSlot* ProcessorPlugin::findSlot (clapabi::Id id) const noexcept
{
    auto it = std::lower_bound (slotsById.begin(), slotsById.end(), id,
                                [] (const std::pair<clapabi::Id, int>& entry, clapabi::Id wanted) { return entry.first < wanted; });

    if (it == slotsById.end() || it->first != id)
        return nullptr;

    return &slots[it->second];
}

//==============================================================================
bool ProcessorPlugin::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    if (! initialised || active)
        return false;

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || maxFrames == 0
        || maxFrames > static_cast<uint32_t> (std::numeric_limits<int>::max()))
        return false;

    try
    {
        processorInputs = processor->getTotalNumInputChannels();
        processorOutputs = processor->getTotalNumOutputChannels();

        scratchChannels = std::max (1, std::max (processorInputs, processorOutputs));
        scratch.setSize (scratchChannels, static_cast<int> (maxFrames));
        scratch.clear();
        midi.ensureSize (4096);

        processor->setRateAndBufferSizeDetails (sampleRate, static_cast<int> (maxFrames));
        processor->prepareToPlay (sampleRate, static_cast<int> (maxFrames));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    currentSampleRate = sampleRate;
    maxBlockFrames = maxFrames;
    everPrepared = true;
    active = true;
    return true;
}

void ProcessorPlugin::deactivate()
{
    if (! active)
        return;

    processing.store (false);
    processor->releaseResources();
    active = false;
}

bool ProcessorPlugin::startProcessing()
{
    if (! active)
        return false;

    processing.store (true);
    return true;
}

void ProcessorPlugin::stopProcessing()
{
    processing.store (false);
}

void ProcessorPlugin::reset()
{
    if (active)
        processor->reset();
}

const clapabi::TransportEvent* ProcessorPlugin::readInputEvents (const clapabi::InputEvents* in,
                                                                 const clapabi::TransportEvent* transport)
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return transport;

    const auto count = in->size (in);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = in->get (in, i);

        if (header == nullptr || header->spaceId != clapabi::coreEventSpaceId)
            continue;

        if (header->type == clapabi::eventParamValue && header->size >= sizeof (clapabi::ParamValueEvent))
        {
            const auto* event = reinterpret_cast<const clapabi::ParamValueEvent*> (header);
            auto* slot = findSlot (event->paramId);

            if (slot == nullptr || ! std::isfinite (event->value))
                continue;

            if (! slot->pendingSet)
            {
                slot->pendingSet = true;
                touchedSlots.push_back (static_cast<int> (slot - slots.get()));
            }

            slot->pendingPlain = event->value;   // the latest event of a block wins
        }
        else if (header->type == clapabi::eventTransport && header->size >= sizeof (clapabi::TransportEvent))
        {
            transport = reinterpret_cast<const clapabi::TransportEvent*> (header);
        }
    }

    return transport;
}

void ProcessorPlugin::applyPendingParams()
{
    for (auto index : touchedSlots)
    {
        auto& slot = slots[index];
        slot.pendingSet = false;

        const auto normalised = slot.toNormalised (slot.pendingPlain);

        if (slot.param->getValue() == normalised)
            continue;

        // As JUCE's own wrappers do: set and notify on this thread, so the
        // processor's cached values are current before it renders the block.
        const HostChangeScope scope (this, slot.param->getParameterIndex());
        slot.param->setValueNotifyingHost (normalised);
    }

    touchedSlots.clear();
}

int32_t ProcessorPlugin::process (const clapabi::Process& p)
{
    if (! active)
        return clapabi::processError;

    const AudioCallbackScope scope (this);

    const auto* transport = readInputEvents (p.inEvents, p.transport);
    applyPendingParams();
    playHead.update (transport, currentSampleRate);

    // Blocks longer than promised in activate are rendered in pieces rather
    // than overrunning the buffers prepared for them.
    for (uint32_t offset = 0; offset < p.framesCount;)
    {
        const auto frames = std::min (maxBlockFrames, p.framesCount - offset);
        renderChunk (p, offset, frames);
        offset += frames;
    }

    emitOutputEvents (p.outEvents);
    return clapabi::processContinue;
}

void ProcessorPlugin::renderChunk (const clapabi::Process& p, uint32_t offset, uint32_t frames)
{
    const int numChannels = scratchChannels;
    const int n = static_cast<int> (frames);

    // Within the size prepared in activate this only moves the channel pointers.
    scratch.setSize (numChannels, n, false, false, true);

    const clapabi::AudioBuffer* input = (p.audioInputsCount > 0 && p.audioInputs != nullptr) ? p.audioInputs : nullptr;

    for (int c = 0; c < numChannels; ++c)
    {
        float* dest = scratch.getWritePointer (c);

        if (c >= processorInputs || input == nullptr || input->channelCount == 0)
        {
            juce::FloatVectorOperations::clear (dest, n);
            continue;
        }

        // A mono host input feeds every input channel of the processor.
        const auto source = std::min (static_cast<uint32_t> (c), input->channelCount - 1);

        if (! hasChannelData (*input, source))
        {
            juce::FloatVectorOperations::clear (dest, n);
        }
        else if (isConstantChannel (*input, source))
        {
            juce::FloatVectorOperations::fill (dest, readSample (*input, source, 0, true), n);
        }
        else if (input->data32 != nullptr)
        {
            juce::FloatVectorOperations::copy (dest, input->data32[source] + offset, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                dest[i] = static_cast<float> (input->data64[source][offset + static_cast<uint32_t> (i)]);
        }
    }

    {
        const juce::ScopedTryLock lock (processor->getCallbackLock());

        if (lock.isLocked() && ! processor->isSuspended())
            processor->processBlock (scratch, midi);
        else
            scratch.clear();
    }

    midi.clear();

    auto* output = (p.audioOutputsCount > 0 && p.audioOutputs != nullptr) ? p.audioOutputs : nullptr;

    if (output == nullptr)
        return;

    output->constantMask = 0;

    for (uint32_t c = 0; c < output->channelCount; ++c)
    {
        float* dest32 = output->data32 != nullptr ? output->data32[c] : nullptr;
        double* dest64 = (dest32 == nullptr && output->data64 != nullptr) ? output->data64[c] : nullptr;

        if (dest32 == nullptr && dest64 == nullptr)
            continue;

        const float* a = nullptr;
        const float* b = nullptr;   // second source: a stereo processor summed into a mono output

        if (processorOutputs >= 2 && output->channelCount == 1)
        {
            a = scratch.getReadPointer (0);
            b = scratch.getReadPointer (1);
        }
        else if (static_cast<int> (c) < processorOutputs)
        {
            a = scratch.getReadPointer (static_cast<int> (c));
        }
        else if (processorOutputs == 1)
        {
            a = scratch.getReadPointer (0);
        }

        for (int i = 0; i < n; ++i)
        {
            float value = 0.0f;

            if (a != nullptr)
                value = b != nullptr ? 0.5f * (a[i] + b[i]) : a[i];

            if (dest32 != nullptr)
                dest32[offset + static_cast<uint32_t> (i)] = value;
            else
                dest64[offset + static_cast<uint32_t> (i)] = value;
        }
    }
}

//==============================================================================
void ProcessorPlugin::queueOut (int parameterIndex, uint8_t kind, float value)
{
    if (parameterIndex < 0 || parameterIndex >= static_cast<int> (slotByParameterIndex.size()))
        return;

    const auto slotIndex = slotByParameterIndex[static_cast<size_t> (parameterIndex)];

    if (slotIndex < 0)
        return;

    if (outQueue.tryPush ({ slotIndex, kind, value }))
        return;

    // Full queue: remember what was lost, the next emit sends the current state.
    auto& slot = slots[slotIndex];

    if (kind == outValue)
        slot.resync.store (true);
    else if (kind == outEnd)
        slot.endDropped.store (true);

    anyResync.store (true);
}

void ProcessorPlugin::parameterValueChanged (int parameterIndex, float newValue)
{
    if (applyingOwner == this && (applyingIndex == allParameters || applyingIndex == parameterIndex))
        return;

    queueOut (parameterIndex, outValue, newValue);
    notifyPluginSideChange();
}

void ProcessorPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (applyingOwner == this && (applyingIndex == allParameters || applyingIndex == parameterIndex))
        return;

    queueOut (parameterIndex, gestureIsStarting ? outBegin : outEnd, 0.0f);
    notifyPluginSideChange();
}

void ProcessorPlugin::notifyPluginSideChange()
{
    requestMainThread (mainMarkDirty);

    if (audioCallbackOwner == this || processing.load())
        return;   // the running or the next process() call sends the events

    if (hostParams != nullptr && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (&host);
}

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
    pump.onMainThread();

    const auto work = mainThreadWork.exchange (0);

    if ((work & mainMarkDirty) != 0 && hostState != nullptr && hostState->markDirty != nullptr)
        hostState->markDirty (&host);

    uint32_t rescan = 0;

    if ((work & mainRescanValues) != 0)
        rescan |= clapabi::paramRescanValues;

    if ((work & mainRescanText) != 0)
        rescan |= clapabi::paramRescanText;

    if (rescan != 0 && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, rescan);

    // Latency is fixed while active: the host has to restart us to take it.
    if ((work & mainLatencyChanged) != 0 && active && host.requestRestart != nullptr)
        host.requestRestart (&host);
}

void ProcessorPlugin::emitOutputEvents (const clapabi::OutputEvents* out)
{
    if (out == nullptr || out->tryPush == nullptr || numSlots == 0)
        return;

    const auto pushValue = [&] (ParamSlot& slot, double plain)
    {
        clapabi::ParamValueEvent event {};
        event.header = { sizeof (clapabi::ParamValueEvent), 0, clapabi::coreEventSpaceId, clapabi::eventParamValue, 0 };
        event.paramId = slot.id;
        event.cookie = nullptr;
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = plain;
        return out->tryPush (out, &event.header);
    };

    const auto pushGesture = [&] (ParamSlot& slot, bool begin)
    {
        clapabi::ParamGestureEvent event {};
        event.header = { sizeof (clapabi::ParamGestureEvent), 0, clapabi::coreEventSpaceId,
                         begin ? clapabi::eventParamGestureBegin : clapabi::eventParamGestureEnd, 0 };
        event.paramId = slot.id;
        return out->tryPush (out, &event.header);
    };

    OutEvent event;

    while (outQueue.tryPop (event))
    {
        auto& slot = slots[event.slot];

        switch (event.kind)
        {
            case outBegin:
                if (! slot.hostGestureOpen)
                    slot.hostGestureOpen = pushGesture (slot, true);
                break;

            case outEnd:
                if (slot.hostGestureOpen)
                {
                    pushGesture (slot, false);
                    slot.hostGestureOpen = false;
                }
                break;

            default:
                if (! pushValue (slot, slot.toPlain (event.normalised)))
                {
                    slot.resync.store (true);
                    anyResync.store (true);
                }
                break;
        }
    }

    if (! anyResync.exchange (false))
        return;

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[i];

        if (slot.resync.exchange (false) && ! pushValue (slot, slot.toPlain (slot.param->getValue())))
        {
            slot.resync.store (true);
            anyResync.store (true);
        }

        if (slot.endDropped.exchange (false) && slot.hostGestureOpen)
        {
            pushGesture (slot, false);
            slot.hostGestureOpen = false;
        }
    }
}

//==============================================================================
const void* ProcessorPlugin::getExtension (const char* id) const
{
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (clapabi::extAudioPorts))      return &Bridge::audioPorts;
    if (is (clapabi::extParams))          return &Bridge::params;
    if (is (clapabi::extState))           return &Bridge::state;
    if (is (clapabi::extLatency))         return &Bridge::latencyExt;
    if (is (clapabi::extTail))            return &Bridge::tailExt;
    if (is (clapabi::extTimerSupport))    return &Bridge::timers;
    if (is (clapabi::extPosixFdSupport))  return &Bridge::fds;

    return nullptr;
}

uint32_t ProcessorPlugin::audioPortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;

    return processor->getBusCount (isInput) > 0 ? 1u : 0u;
}

bool ProcessorPlugin::audioPortInfo (uint32_t index, bool isInput, clapabi::AudioPortInfo& info) const
{
    if (processor == nullptr || index != 0)
        return false;

    auto* bus = processor->getBus (isInput, 0);

    if (bus == nullptr)
        return false;

    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    copyText (info.name, sizeof (info.name), bus->getName());
    info.flags = clapabi::audioPortIsMain;

    auto channels = bus->getNumberOfChannels();

    if (channels == 0)
        channels = bus->getDefaultLayout().size();

    info.channelCount = static_cast<uint32_t> (channels);
    info.portType = channels == 1 ? clapabi::portMono : (channels == 2 ? clapabi::portStereo : nullptr);
    info.inPlacePair = processor->getBusCount (! isInput) > 0 ? 0 : clapabi::invalidId;
    return true;
}

uint32_t ProcessorPlugin::paramCount() const
{
    return static_cast<uint32_t> (numSlots);
}

bool ProcessorPlugin::paramInfo (uint32_t index, clapabi::ParamInfo& info) const
{
    if (index >= static_cast<uint32_t> (numSlots))
        return false;

    const auto& slot = slots[index];
    std::memset (&info, 0, sizeof (info));
    info.id = slot.id;
    info.flags = slot.flags;
    info.cookie = nullptr;
    copyText (info.name, sizeof (info.name), slot.param->getName (clapabi::nameSize - 1));
    info.module[0] = '\0';
    info.minValue = slot.minValue;
    info.maxValue = slot.maxValue;
    info.defaultValue = slot.defaultValue;
    return true;
}

bool ProcessorPlugin::paramValue (clapabi::Id id, double& value) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr)
        return false;

    value = slot->toPlain (slot->param->getValue());
    return true;
}

bool ProcessorPlugin::paramValueToText (clapabi::Id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    auto text = slot->param->getText (slot->toNormalised (value), static_cast<int> (capacity) - 1);
    const auto label = slot->param->getLabel();

    if (label.isNotEmpty())
        text << " " << label;

    copyText (buffer, capacity, text);
    return true;
}

bool ProcessorPlugin::paramTextToValue (clapabi::Id id, const char* utf8, double& value) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr)
        return false;

    auto text = juce::String::fromUTF8 (utf8).trim();
    const auto label = slot->param->getLabel();

    if (label.isNotEmpty() && text.endsWithIgnoreCase (label))
        text = text.dropLastCharacters (label.length()).trim();

    if (text.isEmpty())
        return false;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (slot->param))
    {
        const auto index = choice->choices.indexOf (text, true);

        if (index >= 0)
        {
            value = index;
            return true;
        }

        if (! text.containsOnly ("0123456789"))
            return false;

        const auto number = text.getIntValue();

        if (number < 0 || number >= choice->choices.size())
            return false;

        value = number;
        return true;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (slot->param) != nullptr)
    {
        const auto lower = text.toLowerCase();

        if (lower == "on" || lower == "true" || lower == "yes" || lower == "1")
            value = 1.0;
        else if (lower == "off" || lower == "false" || lower == "no" || lower == "0")
            value = 0.0;
        else
            return false;

        return true;
    }

    // Numbers go through the parameter's own parser, but only text that
    // starts with a number counts: JUCE would read "abc" as 0.
    const auto* raw = text.toRawUTF8();
    char* end = nullptr;
    const auto parsed = std::strtod (raw, &end);

    if (end == raw || ! std::isfinite (parsed))
        return false;

    value = slot->toPlain (slot->param->getValueForText (text));
    return true;
}

void ProcessorPlugin::paramsFlush (const clapabi::InputEvents* in, const clapabi::OutputEvents* out)
{
    if (! initialised)
        return;

    const AudioCallbackScope scope (this);
    readInputEvents (in, nullptr);
    applyPendingParams();
    emitOutputEvents (out);
}

//==============================================================================
bool ProcessorPlugin::saveState (const clapabi::OStream& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    const auto size = block.getSize();
    size_t written = 0;
    int stalls = 0;

    while (written < size)
    {
        const auto result = stream.write (&stream, data + written, size - written);

        if (result < 0 || static_cast<uint64_t> (result) > size - written)
            return false;

        if (result == 0)
        {
            // Writes may be partial, but a stream that never moves is broken.
            if (++stalls > 16)
                return false;

            continue;
        }

        stalls = 0;
        written += static_cast<size_t> (result);
    }

    return true;
}

bool ProcessorPlugin::loadState (const clapabi::IStream& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;

    juce::MemoryBlock data;
    char chunk[16384];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));

        if (result < 0 || static_cast<uint64_t> (result) > sizeof (chunk))
            return false;

        if (result == 0)
            break;

        data.append (chunk, static_cast<size_t> (result));

        if (data.getSize() > maxStateBytes)
            return false;
    }

    if (! isStateAcceptable (data.getData(), data.getSize()))
        return false;

    {
        const HostChangeScope scope (this, allParameters);
        processor->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, clapabi::paramRescanValues | clapabi::paramRescanText);

    return true;
}

bool ProcessorPlugin::isStateAcceptable (const void* data, size_t size) const
{
    if (size == 0 || size > maxStateBytes)
        return false;

    // A processor keeping its state as JUCE's XML block tells us what its own
    // blocks look like: complete (the length field matches), terminated, and
    // with the same root element. Anything else is truncated or foreign and is
    // refused before it can touch the processor.
    juce::MemoryBlock own;
    processor->getStateInformation (own);

    const auto ownXml = juce::AudioProcessor::getXmlFromBinary (own.getData(), static_cast<int> (own.getSize()));

    if (ownXml == nullptr)
        return true;

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (size < 9 || std::memcmp (bytes, own.getData(), 4) != 0)
        return false;

    const uint64_t textLength = static_cast<uint64_t> (bytes[4])
                              | (static_cast<uint64_t> (bytes[5]) << 8)
                              | (static_cast<uint64_t> (bytes[6]) << 16)
                              | (static_cast<uint64_t> (bytes[7]) << 24);

    if (textLength + 9 != size || bytes[size - 1] != 0)
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size));
    return xml != nullptr && xml->getTagName() == ownXml->getTagName();
}

uint32_t ProcessorPlugin::latency() const
{
    if (processor == nullptr)
        return 0;

    return static_cast<uint32_t> (std::max (0, processor->getLatencySamples()));
}

uint32_t ProcessorPlugin::tail() const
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

} // namespace velmarin::clap
