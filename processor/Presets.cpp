#include "processor/Presets.h"

#include "processor/ConfigNames.h"

#include <BinaryData.h>

namespace
{
struct StockPresetSource
{
    const char* name;
    const char* data;
    int size;
};

const StockPresetSource stockPresetSources[Presets::numStockPresets] = {
    { "Init", BinaryData::Init_xml, BinaryData::Init_xmlSize },
    { "Jitter Textures", BinaryData::JitterTextures_xml, BinaryData::JitterTextures_xmlSize },
    { "Pseudo-Delay", BinaryData::PseudoDelay_xml, BinaryData::PseudoDelay_xmlSize },
    { "Shimmer Loops", BinaryData::ShimmerLoops_xml, BinaryData::ShimmerLoops_xmlSize },
    { "Longgg Echoes", BinaryData::LongggEchoes_xml, BinaryData::LongggEchoes_xmlSize },
    { "Murky", BinaryData::Murky_xml, BinaryData::Murky_xmlSize },
    { "Total Chaos", BinaryData::TotalChaos_xml, BinaryData::TotalChaos_xmlSize },
    { "Skipping Delay", BinaryData::SkippingDelay_xml, BinaryData::SkippingDelay_xmlSize },
    { "Slapback", BinaryData::Slapback_xml, BinaryData::Slapback_xmlSize },
};
} // namespace

Presets::Presets (ConfigNames* configToUse, std::function<juce::XmlElement()> stateFunctionToUse)
    : config (configToUse),
      stateFunction (std::move (stateFunctionToUse)),
      currentPresetName (juce::String())
{
    for (int i = 0; i < numStockPresets; ++i)
        stockPresetTexts[(size_t) i] = juce::String::fromUTF8 (stockPresetSources[i].data, stockPresetSources[i].size);
}

juce::Array<Presets::Preset> Presets::stockPresets() const
{
    juce::Array<Preset> presets;

    for (int i = 0; i < numStockPresets; ++i)
        presets.add ({ stockPresetSources[i].name, stockPresetTexts[(size_t) i] });

    return presets;
}

juce::Array<Presets::Preset> Presets::userPresets() const
{
    if (config == nullptr)
        return {};

    auto presets = config->listUserPresetFiles();

    if (presets.size() > 1)
    {
        auto order = nameOrder;
        presets.sort (order);
    }

    return presets;
}
