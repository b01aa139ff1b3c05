/*
 * Reports at most one audio port in each direction, built from the processor's first bus, through
 * a two-entry table whose lambdas pass each call to the ProcessorPlugin behind the Plugin pointer.
 */
#include "ClapProcessorPlugin.h"
#include "ClapText.h"

#include <cstring>

// clap.audio-ports: one main port each way, shaped like the processor's buses.

namespace velmarin::clap
{

const clapabi::PluginAudioPorts ProcessorPlugin::audioPortsExtension {
    [] (const clapabi::Plugin* p, bool isInput) { return of (p).audioPortCount (isInput); },
    [] (const clapabi::Plugin* p, uint32_t index, bool isInput, clapabi::AudioPortInfo* info)
    {
        // A null info pointer is refused before the instance is asked anything.
        return info != nullptr && of (p).audioPortInfo (index, isInput, *info);
    }
};

uint32_t ProcessorPlugin::audioPortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;

    // Gives 1 for any positive bus count and 0 otherwise, so extra buses are never reported.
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

    // A bus that currently has 0 channels falls back to its default layout's size, for example 2
    // when the default is stereo.
    if (channels == 0)
        channels = bus->getDefaultLayout().size();

    info.channelCount = static_cast<uint32_t> (channels);
    info.portType = channels == 1 ? clapabi::portMono : (channels == 2 ? clapabi::portStereo : nullptr);
    // Pairs this port with port 0 of the other direction when that direction has a bus; otherwise
    // inPlacePair is invalidId.
    info.inPlacePair = processor->getBusCount (! isInput) > 0 ? 0 : clapabi::invalidId;
    return true;
}

} // namespace velmarin::clap
