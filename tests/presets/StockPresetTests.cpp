/*
 * Checks the stock presets that Presets hands back from a store built over a ConfigNames inside a
 * temporary home. The first test compares every preset's name and XML text against stockNames and
 * stockTable, column by column. The second checks that each PARAM id names a ranged parameter of
 * PellitonV1AudioProcessor and that its value lies within that parameter's range. The third
 * requires the same list from repeated calls, from other stores and with an unusable presets
 * folder. stockNames and stockTable must keep the column order of the store's list.
 */
#include <gtest/gtest.h>

#include "processor/ConfigNames.h"
#include "processor/PellitonV1AudioProcessor.h"
#include "processor/Presets.h"
#include "tests/support/TestSupport.h"

#include <map>

namespace
{
// Names in the order stockPresets() returns them; entry i here matches column i of every
// stockTable row.
const char* const stockNames[Presets::numStockPresets] = {
    "Init", "Jitter Textures", "Pseudo-Delay", "Shimmer Loops", "Longgg Echoes",
    "Murky", "Total Chaos", "Skipping Delay", "Slapback",
};

// One parameter: its PARAM id and its value text in each stock preset, indexed like stockNames.
struct StockRow
{
    const char* id;
    // Compared as text, not as numbers, so the exact decimal digits the store writes are part of
    // what is checked.
    const char* values[Presets::numStockPresets];
};

// Every value of every stock preset, as the texts must hold it; columns in list order.
const StockRow stockTable[] = {
    { "crossfadeWindow", { "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.009999999776482582", "0.009999999776482582" } },
    { "decayRateSeconds", { "15.0", "15.0", "2.440000057220459", "15.0", "15.0", "15.0", "15.0", "5.389999866485596", "1.0" } },
    { "dryVolumePercent", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
    { "fadeTimeMode", { "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0" } },
    { "fadeTimePercentage", { "100.0", "100.0", "50.0", "100.0", "100.0", "100.0", "100.0", "100.0", "1.0" } },
    { "fadeTimeSeconds", { "0.5", "0.5", "0.5", "0.5", "2.5", "0.5", "0.5", "0.5", "0.5" } },
    { "highpassFrequency", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
    { "liveMode", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "looperBufferLengthSeconds", { "1.5", "1.0", "1.0", "1.5", "1.5", "1.5", "1.0", "1.5", "1.009999990463257" } },
    { "looperBufferLengthSynced", { "12.0", "12.0", "3.0", "12.0", "12.0", "12.0", "12.0", "6.0", "12.0" } },
    { "looperBufferNumber", { "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0" } },
    { "lowpassFrequency", { "15000.0", "15000.0", "15000.0", "15000.0", "15000.0", "895.0", "15000.0", "15000.0", "15000.0" } },
    { "macroDecayRateSeconds", { "60.0", "60.0", "60.0", "60.0", "45.11000061035156", "60.0", "60.0", "60.0", "60.0" } },
    { "macroLooperBufferLengthSeconds", { "10.0", "10.0", "10.0", "10.0", "9.929999351501465", "10.0", "10.0", "10.0", "10.0" } },
    { "macroLooperBufferLengthSynced", { "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0" } },
    { "macroMode", { "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0" } },
    { "quantization", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "randomSkipPercentage", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "30.0", "0.0" } },
    { "recordingEnabled", { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
    { "reversePlayback", { "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "semitonePlayback", { "0.0", "0.0", "0.0", "12.0", "0.0", "-12.0", "0.0", "0.0", "0.0" } },
    { "slopCoefficient", { "0.0", "100.0", "0.0", "50.0", "0.0", "50.0", "100.0", "0.0", "0.0" } },
    { "tempoSynced", { "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0" } },
    { "thresholdVolumeDb", { "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0" } },
    { "transportControl", { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
    { "wetVolumePercent", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
};

// The state function gives only an empty root element; none of these tests call it.
Presets makeStore (ConfigNames& config)
{
    return Presets (&config, [] { return juce::XmlElement ("TOLVelmarin"); });
}
} // namespace

// For each column, the preset's text must start with the bare root tag, parse, carry no root
// attributes and hold exactly one PARAM per table row in table order. Children are fetched by
// index, so a reordered, missing or extra parameter fails even when every value is right.
TEST (StockPresets, HoldEveryValueOfTheTableInIdOrder)
{
    velmarin::test::ScopedTemporaryHome home;
    ConfigNames config;
    const auto stock = makeStore (config).stockPresets();
    // ASSERT ends the test here, so the indexed loop below never reads past a shorter list.
    ASSERT_EQ (stock.size(), Presets::numStockPresets);

    for (int column = 0; column < Presets::numStockPresets; ++column)
    {
        const auto& preset = stock.getReference (column);
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.name, juce::String (stockNames[column]));
        // trimStart lets leading whitespace pass, but an XML declaration or any root attribute
        // before the tag fails the check.
        EXPECT_TRUE (preset.xml.trimStart().startsWith ("<TOLVelmarin>")) << "no declaration, no root attributes";

        const auto root = juce::parseXML (preset.xml);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "TOLVelmarin");
        EXPECT_EQ (root->getNumAttributes(), 0);
        // ASSERT, so getChildElement(row) below cannot come back null for a shorter preset.
        ASSERT_EQ (root->getNumChildElements(), (int) std::size (stockTable));

        for (int row = 0; row < (int) std::size (stockTable); ++row)
        {
            const auto* param = root->getChildElement (row);
            SCOPED_TRACE (stockTable[row].id);
            EXPECT_EQ (param->getTagName(), "PARAM");
            // Exactly two attributes, checked by position: an extra attribute or the order
            // value-then-id fails.
            ASSERT_EQ (param->getNumAttributes(), 2);
            EXPECT_EQ (param->getAttributeName (0), "id");
            EXPECT_EQ (param->getAttributeName (1), "value");
            EXPECT_EQ (param->getAttributeValue (0), juce::String (stockTable[row].id));
            EXPECT_EQ (param->getAttributeValue (1), juce::String (stockTable[row].values[column]));
        }
    }
}

// Collects the processor's ranged parameters by ID and requires as many as the table has rows. It
// then checks that every PARAM of every stock preset names one of them, with a value between range
// start and end inclusive. Together with the first test, this ties the table, the presets and the
// processor's parameters to one set of IDs.
TEST (StockPresets, NameEveryParameterOfTheProcessorWithinItsRange)
{
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;

    std::map<juce::String, juce::NormalisableRange<float>> ranges;
    // Parameters that are not RangedAudioParameter are skipped and so are not counted.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranges.emplace (ranged->getParameterID(), ranged->getNormalisableRange());

    // emplace keeps the first of two equal IDs, so a duplicated ID shrinks the map and fails this
    // count.
    ASSERT_EQ (ranges.size(), std::size (stockTable));

    ConfigNames config;
    for (const auto& preset : makeStore (config).stockPresets())
    {
        SCOPED_TRACE (preset.name);
        const auto root = juce::parseXML (preset.xml);
        ASSERT_NE (root, nullptr);

        for (const auto* param : root->getChildIterator())
        {
            const auto id = param->getStringAttribute ("id");
            const auto found = ranges.find (id);
            ASSERT_NE (found, ranges.end()) << id;

            const auto value = param->getDoubleAttribute ("value");
            EXPECT_GE (value, found->second.start) << id;
            EXPECT_LE (value, found->second.end) << id;
        }
    }
}

// Reads a first list, then puts a plain file where the presets folder goes. It then requires the
// identical list from the same store, from a new store on the same config and from a store with a
// null config and an empty state function.
TEST (StockPresets, AreTheSameOnEveryCallWhateverTheFolder)
{
    velmarin::test::ScopedTemporaryHome home;
    ConfigNames config;
    const auto store = makeStore (config);
    const auto first = store.stockPresets();

    // A plain file where the presets folder should be: nothing can be listed or written.
    const auto settingsFolder = home.settingsFolder();
    ASSERT_TRUE (settingsFolder.createDirectory());
    // Written after the first list, so that list was read with no folder present and the later
    // ones with the folder blocked.
    ASSERT_TRUE (settingsFolder.getChildFile ("Presets").replaceWithText ("not a folder"));

    // Each of the three arrays is built before the loop starts, so all three are read with the
    // blocking file in place.
    for (const auto& presets : { store.stockPresets(), makeStore (config).stockPresets(),
                                 Presets (nullptr, {}).stockPresets() })
    {
        ASSERT_EQ (presets.size(), first.size());
        for (int i = 0; i < first.size(); ++i)
        {
            EXPECT_EQ (presets[i].name, first[i].name);
            EXPECT_EQ (presets[i].xml, first[i].xml);
        }
    }
}
