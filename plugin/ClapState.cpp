#include "ClapProcessorPlugin.h"
#include "ClapCallScopes.h"

#include <cstring>

// clap.state: exactly the processor's own state block, checked before the
// processor sees it.

namespace velmarin::clap
{

namespace
{
constexpr size_t maxStateBytes = size_t (64) << 20;
} // namespace

const clapabi::PluginState ProcessorPlugin::stateExtension {
    [] (const clapabi::Plugin* p, const clapabi::OStream* stream) { return stream != nullptr && of (p).saveState (*stream); },
    [] (const clapabi::Plugin* p, const clapabi::IStream* stream) { return stream != nullptr && of (p).loadState (*stream); }
};

bool ProcessorPlugin::saveState (const clapabi::OStream& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    // The state must hold the host's latest values, listeners included.
    notifyListenersOfHostChanges();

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
        const HostChangeScope scope (this, HostChangeScope::allParameters);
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

} // namespace velmarin::clap
