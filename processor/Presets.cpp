/*
 * Builds the two preset lists. Built-in presets come from embedded XML data, decoded once at
 * construction; user presets come from the config's file listing, sorted by name. The current
 * preset name sits behind a lock so that other threads can set and read it. A static check bounds
 * the byte size and element nesting of any preset text by scanning its tags, without parsing.
 */
#include "processor/Presets.h"

#include "processor/ConfigNames.h"

#include <BinaryData.h>

#include <cstring>

namespace
{
// The size gives the number of bytes that fromUTF8 reads in the constructor.
struct StockPresetSource
{
    const char* name;
    const char* data;
    int size;
};

// The order here is the order stockPresets returns, and the entry count must equal
// numStockPresets.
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
    // Each text is decoded once, so each stockPresets call only copies strings.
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
        // This copy is needed because the method is const and the sort takes its comparator by
        // non-const reference.
        auto order = nameOrder;
        presets.sort (order);
    }

    return presets;
}

void Presets::setCurrentPresetName (const juce::String& name)
{
    const juce::ScopedLock sl (currentNameLock);
    currentPresetName = name;
}

std::optional<juce::String> Presets::getCurrentPresetName() const
{
    const juce::ScopedLock sl (currentNameLock);
    return currentPresetName;
}

bool Presets::isWithinPresetLimits (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maximumPresetTextBytes)
        return false;

    // Counts element levels: quoted attribute values are skipped (they may hold '<', '>' or
    // "/>"), and so are comments, CDATA sections, declarations and processing instructions.
    const auto* p = text.toRawUTF8();
    int depth = 0;

    // Moves p just past the next terminator, or to the text's end if there is none, so an unclosed
    // comment ends the scan.
    const auto skipPast = [&p] (const char* terminator)
    {
        const auto* found = std::strstr (p, terminator);
        p = found != nullptr ? found + std::strlen (terminator) : p + std::strlen (p);
    };

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (std::strncmp (p, "<!--", 4) == 0)
            skipPast ("-->");
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
            skipPast ("]]>");
        else if (p[1] == '?' || p[1] == '!')
            skipPast (">");
        else if (p[1] == '/')
        {
            // Never below 0: stray closing tags must not buy room for deeper nesting later.
            depth = juce::jmax (0, depth - 1);
            skipPast (">");
        }
        else
        {
            // For example, with a limit of 32, the 33rd still-open element returns false.
            if (++depth > maximumPresetNesting)
                return false;

            // To the end of the tag, past quoted values; "/>" closes the element at once.
            ++p;
            // This holds the last character before '>' outside quotes: "<a/>" closes at once, but
            // in "<a b='x/'>" it holds the quote, so the element stays open.
            char previous = 0;
            while (*p != 0 && *p != '>')
            {
                if (*p == '"' || *p == '\'')
                {
                    const auto quote = *p++;
                    while (*p != 0 && *p != quote)
                        ++p;
                    // An unterminated quote leaves p at the end, which ends both loops.
                    if (*p != 0)
                        ++p;
                    previous = quote;
                    continue;
                }
                previous = *p++;
            }

            if (*p == '>')
            {
                if (previous == '/')
                    --depth;
                ++p;
            }
        }
    }

    // Malformed XML within both limits still passes, since only size and depth are checked.
    return true;
}
