/*
 * Connects the plug-in's lifetime to the host's calls. The constructor fills clapPlugin's function
 * table with lambdas that recover the object through of (p), and getExtension answers extension
 * queries from a fixed table. init sets up JUCE, creates the processor from the factory and builds
 * the parameter slots. activate prepares scratch buffers and the processor for a sample rate and
 * largest block, and deactivate and destroy undo this work. The initialised, active and processing
 * flags record how far setup has gone; process() and paramsFlush check them before touching the
 * processor.
 */
#include "ClapProcessorPlugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace velmarin::clap
{

ProcessorPlugin::ProcessorPlugin (const clapabi::PluginDescriptor& descriptorToUse,
                                  const clapabi::Host& hostToUse,
                                  ProcessorFactory factoryToUse)
    : descriptor (descriptorToUse),
      host (hostToUse),
      factory (std::move (factoryToUse)),
      pump (hostToUse)
{
    // pluginData points back to this object, which is how of (p) finds it in every callback.
    clapPlugin.desc = &descriptor;
    clapPlugin.pluginData = this;
    clapPlugin.init = [] (const clapabi::Plugin* p) { return of (p).init(); };
    // The host's destroy call deletes the object, and the destructor then runs destroy().
    clapPlugin.destroy = [] (const clapabi::Plugin* p) { delete &of (p); };
    clapPlugin.activate = [] (const clapabi::Plugin* p, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
    {
        return of (p).activate (sampleRate, minFrames, maxFrames);
    };
    clapPlugin.deactivate = [] (const clapabi::Plugin* p) { of (p).deactivate(); };
    clapPlugin.startProcessing = [] (const clapabi::Plugin* p) { return of (p).startProcessing(); };
    clapPlugin.stopProcessing = [] (const clapabi::Plugin* p) { of (p).stopProcessing(); };
    clapPlugin.reset = [] (const clapabi::Plugin* p) { of (p).reset(); };
    clapPlugin.process = [] (const clapabi::Plugin* p, const clapabi::Process* process)
    {
        // A null process pointer is answered with an error instead of being dereferenced.
        return process != nullptr ? of (p).process (*process) : clapabi::processError;
    };
    clapPlugin.getExtension = [] (const clapabi::Plugin* p, const char* id)
    {
        return id != nullptr ? of (p).getExtension (id) : nullptr;
    };
    clapPlugin.onMainThread = [] (const clapabi::Plugin* p) { of (p).onMainThread(); };
}

ProcessorPlugin::~ProcessorPlugin()
{
    destroy();
}

// Returns the address of the matching static table, or null for an id not listed. id must not be
// null; the getExtension lambda checks this.
const void* ProcessorPlugin::getExtension (const char* id) const
{
    // Every extension the plug-in offers, one row each.
    const std::pair<const char*, const void*> offered[] = {
        { clapabi::extAudioPorts, &audioPortsExtension },
        { clapabi::extParams, &paramsExtension },
        { clapabi::extState, &stateExtension },
        { clapabi::extLatency, &latencyExtension },
        { clapabi::extTail, &tailExtension },
        { clapabi::extTimerSupport, &timerExtension },
        { clapabi::extPosixFdSupport, &fdExtension },
        { clapabi::extGui, &guiExtension },
        { clapabi::extRender, &renderExtension },
    };

    for (const auto& [name, table] : offered)
        if (std::strcmp (id, name) == 0)
            return table;

    return nullptr;
}

// Returns null when the host offers no getExtension; otherwise it returns the host's answer, which
// may itself be null, cast to the expected table type.
template <typename Ext>
const Ext* ProcessorPlugin::hostExtension (const char* id) const
{
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Ext*> (host.getExtension (&host, id));
}

// A second call returns true without redoing anything. On failure it returns false with the JUCE
// initialiser released again.
bool ProcessorPlugin::init()
{
    if (initialised)
        return true;

    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    hostParams = hostExtension<clapabi::HostParams> (clapabi::extParams);
    hostState = hostExtension<clapabi::HostState> (clapabi::extState);
    hostLatency = hostExtension<clapabi::HostLatency> (clapabi::extLatency);
    hostTail = hostExtension<clapabi::HostTail> (clapabi::extTail);
    hostLog = hostExtension<clapabi::HostLog> (clapabi::extLog);

    // A factory that throws is treated like one that returns null.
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
    // initialised is set only after every step has succeeded, so a failed init leaves process()
    // and paramsFlush doing nothing.
    pump.attach();

    initialised = true;
    return true;
}

// Deactivates first if still active, so releaseResources runs before the processor is deleted.
void ProcessorPlugin::destroy()
{
    if (active)
        deactivate();

    // The editor goes first: it belongs to the processor and still uses JUCE's message thread.
    embeddedEditor.reset();
    pump.detach();

    if (processor != nullptr)
    {
        processor->removeListener (this);

        // Listeners are removed before processor.reset, while the parameters they were added to
        // still exist.
        for (int i = 0; i < numSlots; ++i)
            slots[i].param->removeListener (this);

        processor->setPlayHead (nullptr);
        processor.reset();
    }

    // numSlots is zeroed together with slots, so emitOutputEvents and the per-slot loops see no
    // slots.
    numSlots = 0;
    slots.reset();
    initialised = false;
    juceInitialiser.reset();
}

// Validates the request, then prepares scratch, MIDI space and the processor for maxFrames. The
// minimum block size is unused: process() splits larger blocks, and smaller ones fit.
bool ProcessorPlugin::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    // Every refusal says why. One of ours leaves the host without audio from us; one the host
    // should not have asked for changes nothing.
    const auto refuse = [this] (const char* reason)
    {
        SilenceReports::writeRefusedActivate (host, hostLog, clapabi::logError, reason,
                                              "the plug-in outputs no audio until it is activated");
        return false;
    };

    const auto refuseHostMistake = [this] (const char* reason)
    {
        SilenceReports::writeRefusedActivate (host, hostLog, clapabi::logHostMisbehaving, reason, nullptr);
        return false;
    };

    if (! initialised)
        return refuseHostMistake ("the plug-in is not initialised");

    if (active)
        return refuseHostMistake ("the plug-in is already active");

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
    {
        char reason[96];
        std::snprintf (reason, sizeof (reason), "the sample rate %g Hz is not usable", sampleRate);
        return refuse (reason);
    }

    // The block size has to fit the int that JUCE takes for buffer sizes.
    if (maxFrames == 0 || maxFrames > static_cast<uint32_t> (std::numeric_limits<int>::max()))
    {
        char reason[96];
        std::snprintf (reason, sizeof (reason), "the largest block of %u frames is not usable", maxFrames);
        return refuse (reason);
    }

    try
    {
        processorInputs = processor->getTotalNumInputChannels();
        processorOutputs = processor->getTotalNumOutputChannels();

        // One scratch buffer carries both input and output, so it needs the larger of the two
        // channel counts and at least one channel.
        scratchChannels = std::max (1, std::max (processorInputs, processorOutputs));
        scratch.setSize (scratchChannels, static_cast<int> (maxFrames));
        scratch.clear();
        midi.ensureSize (4096);

        processor->setRateAndBufferSizeDetails (sampleRate, static_cast<int> (maxFrames));
        processor->prepareToPlay (sampleRate, static_cast<int> (maxFrames));
    }
    catch (const std::bad_alloc&)
    {
        return refuse ("there was not enough memory to prepare the processor");
    }

    // These are set only once preparation has succeeded, so a refused activate leaves active false
    // and process() returns an error.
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

    // Clearing processing first means notifyPluginSideChange asks the host for a flush instead of
    // waiting for a process() call.
    processing.store (false);
    processor->releaseResources();
    active = false;

    // Nothing renders any more: the listeners catch up with the last host values now.
    notifyListenersOfHostChanges();
}

bool ProcessorPlugin::startProcessing()
{
    // Allowed only while active; processing is read on other threads through its atomic.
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
    // Before activate the processor has not been prepared, so the reset is skipped.
    if (active)
        processor->reset();
}

} // namespace velmarin::clap
