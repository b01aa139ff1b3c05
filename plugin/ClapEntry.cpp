// The exported entry of Velmarin.clap: one plug-in, made by createPluginFilter
// and run through the generic ProcessorPlugin layer.

#include "ClapAbi.h"
#include "ClapProcessorPlugin.h"

#include <cstring>
#include <mutex>

// factoryCreate's lambda calls this and wraps the result in a unique_ptr, so each call yields a
// processor that its caller owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The trailing nullptr marks the end of the list, because the descriptor holds only a pointer to
// it.
const char* const features[] = { "audio-effect", "delay", "stereo", nullptr };

const clapabi::PluginDescriptor descriptor {
    clapabi::currentVersion,
    "org.tolvanesound.velmarin",
    "Velmarin",
    "Tolvane Music",
    "",
    "",
    "",
    "1.5.3",
    "Live looper: records loops whenever the input rises past a threshold and plays up to five of them over the dry signal.",
    features
};

// entryReferences counts init calls not yet matched by deinit; each of its three users takes
// entryLock before touching it.
std::mutex entryLock;
int entryReferences = 0;

bool CLAPABI_CALL entryInit (const char*)
{
    // Hosts may call init more than once; each call needs its own deinit.
    const std::lock_guard<std::mutex> lock (entryLock);
    ++entryReferences;
    return true;
}

void CLAPABI_CALL entryDeinit()
{
    const std::lock_guard<std::mutex> lock (entryLock);

    // A deinit with no matching init leaves the count at zero instead of going negative.
    if (entryReferences > 0)
        --entryReferences;
}

bool entryIsInitialised()
{
    const std::lock_guard<std::mutex> lock (entryLock);
    return entryReferences > 0;
}

uint32_t CLAPABI_CALL factoryCount (const clapabi::PluginFactory*)
{
    return 1;
}

const clapabi::PluginDescriptor* CLAPABI_CALL factoryDescriptor (const clapabi::PluginFactory*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clapabi::Plugin* CLAPABI_CALL factoryCreate (const clapabi::PluginFactory*, const clapabi::Host* host, const char* pluginId)
{
    // Creation is refused while the count is zero, that is before any init or after the last
    // deinit.
    if (host == nullptr || pluginId == nullptr || ! entryIsInitialised())
        return nullptr;

    // The host's major version must be at least 1, and the requested id must match descriptor.id
    // exactly.
    if (! clapabi::isCompatible (host->version) || std::strcmp (pluginId, descriptor.id) != 0)
        return nullptr;

    auto* plugin = new velmarin::clap::ProcessorPlugin (descriptor, *host, []
    {
        return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
    });

    // The host receives the embedded clapabi::Plugin, not the ProcessorPlugin object.
    return plugin->getClapPlugin();
}

const clapabi::PluginFactory factory { factoryCount, factoryDescriptor, factoryCreate };

const void* CLAPABI_CALL entryGetFactory (const char* factoryId)
{
    // Any id other than pluginFactoryId yields nullptr.
    if (factoryId == nullptr || std::strcmp (factoryId, clapabi::pluginFactoryId) != 0)
        return nullptr;

    return &factory;
}
} // namespace

extern "C"
{
// C linkage and default visibility export the object unmangled under entrySymbolName.
__attribute__ ((visibility ("default"))) extern const clapabi::PluginEntry clap_entry;

const clapabi::PluginEntry clap_entry { clapabi::currentVersion, entryInit, entryDeinit, entryGetFactory };
}
