// The built Velmarin.clap, loaded from its file and driven through the CLAP ABI
// with velmarin-host's code (and, for the command line, velmarin-host itself).

#include "AudioFiles.h"
#include "ClapTestSupport.h"
#include "DemoPhrase.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

using namespace velmarin;
using velmarin::host::ParamChange;

namespace
{
// Plug-in id that the creation checks and the descriptor check use; the first test also expects
// creation under any other id to fail.
constexpr const char* velmarinId = "org.tolvanesound.velmarin";

// Binary mode writes the bytes unchanged, so a hand-made state block reaches the host program
// exactly as built; an existing file is replaced.
void writeFile (const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) data.size());
}

// Gathers one value per parameter, in the order getParams returns them, so two instances can be
// compared as whole vectors.
std::vector<double> allValues (const host::PluginInstance& instance)
{
    std::vector<double> values;

    // A missing value becomes NaN, and NaN never compares equal, so any missing value makes an
    // equality check on these vectors fail and an inequality check pass.
    for (const auto& param : instance.getParams())
        values.push_back (instance.getParamValue (param.id).value_or (std::nan ("")));

    return values;
}

//==============================================================================
TEST (ClapEntry, InitIsCountedAndEveryInitNeedsItsDeinit)
{
    // A copy of its own, so that no other test's init is counted in.
    test::TemporaryFolder folder;
    const auto copy = folder.file ("Velmarin.clap");
    std::filesystem::copy_file (test::clapPath(), copy);

    // RTLD_NOW resolves every symbol at load time, so an unresolved symbol shows up here as a
    // dlopen failure with dlerror's text; RTLD_LOCAL keeps the copy's symbols out of the global
    // namespace.
    void* handle = ::dlopen (copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << ::dlerror();
    const auto* entry = static_cast<const clapabi::PluginEntry*> (::dlsym (handle, "clap_entry"));
    ASSERT_NE (entry, nullptr);

    // The entry must report CLAP version 1.2.
    EXPECT_EQ (entry->version.major, 1u);
    EXPECT_EQ (entry->version.minor, 2u);

    // Two inits leave two outstanding, so the first deinit below must still leave creation
    // working.
    ASSERT_TRUE (entry->init (copy.c_str()));
    ASSERT_TRUE (entry->init (copy.c_str()));

    // Only the plug-in factory id yields a factory; any other id returns null.
    const auto* factory = static_cast<const clapabi::PluginFactory*> (entry->getFactory ("clap.plugin-factory"));
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (entry->getFactory ("clap.something-else"), nullptr);

    // Each call builds a fresh instance from the same factory, so one check does not depend on an
    // instance left over from an earlier one.
    const auto canCreate = [factory] (const char* id)
    {
        host::PluginInstance instance (factory);
        std::string error;
        return instance.create (id, error);
    };

    // An unknown plug-in id is refused even while the library is initialised.
    EXPECT_FALSE (canCreate ("org.tolvanesound.other"));

    entry->deinit();
    EXPECT_TRUE (canCreate (velmarinId)) << "one init is still outstanding";

    entry->deinit();
    EXPECT_FALSE (canCreate (velmarinId)) << "no plug-in without init";

    entry->deinit();   // one deinit too many: ignored
    // Had the extra deinit been counted, the count would now be back at zero after this init and
    // creation would fail; success shows that it was ignored.
    ASSERT_TRUE (entry->init (copy.c_str()));
    EXPECT_TRUE (canCreate (velmarinId));
    entry->deinit();

    ::dlclose (handle);
}

TEST (ClapEntry, DescribesTheOnePlugin)
{
    // The library must offer exactly one descriptor.
    const auto descriptors = test::velmarinLibrary().getDescriptors();
    ASSERT_EQ (descriptors.size(), 1u);
    const auto& d = *descriptors.front();

    EXPECT_STREQ (d.id, velmarinId);
    EXPECT_STREQ (d.name, "Velmarin");
    EXPECT_STREQ (d.vendor, "Tolvane Music");
    EXPECT_STREQ (d.versionString, "1.5.3");
    EXPECT_TRUE (clapabi::isCompatible (d.version));

    std::vector<std::string> features;

    // features is a null-terminated array of C strings; the loop stops at the terminator and
    // treats a null array as no features.
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        features.push_back (*f);

    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "delay", "stereo" }));

    const auto* factory = test::velmarinLibrary().getFactory();
    // Index 1 lies past the single descriptor, so the factory must answer with null.
    EXPECT_EQ (factory->getPluginDescriptor (factory, 1), nullptr);
}

TEST (ClapEntry, ExportsNothingButTheEntry)
{
    // nm -D --defined-only lists only the dynamic symbols that the library itself defines, so
    // anything besides the entry shows up here.
    const auto result = test::runCommand ("nm -D --defined-only " + test::quote (test::clapPath()));
    ASSERT_EQ (result.exitCode, 0) << result.output;

    std::istringstream lines (result.output);
    std::string line;
    std::vector<std::string> symbols;

    // The symbol name is the last space-separated field of each line; if a line has no space,
    // find_last_of gives npos, npos + 1 wraps to 0, and the whole line is kept.
    while (std::getline (lines, line))
        if (! line.empty())
            symbols.push_back (line.substr (line.find_last_of (' ') + 1));

    EXPECT_EQ (symbols, (std::vector<std::string> { "clap_entry" }));
}

//==============================================================================
TEST (ClapParams, ListsThe26ParametersWithTheirRangesAndDefaults)
{
    // The kind decides which step and enum flags a parameter must carry.
    enum Kind { real, integer, toggle, choice };

    struct Expected
    {
        const char* name;
        Kind kind;
        double min, max, def;
    };

    // Rows are matched to getParams by position, so their order must follow the plug-in's
    // parameter order; the 26 rows equal the size asserted below.
    const Expected table[] = {
        { "Threshold (db)", real, -60, 0, -30 },
        { "Dry volume", real, 0, 100, 50 },
        { "Wet volume", real, 0, 100, 50 },
        { "Tempo syncing", toggle, 0, 1, 0 },
        { "Looper size", real, 0.1, 3, 1.5 },
        { "Looper size (synced)", choice, 0, 14, 12 },
        { "Looper num", integer, 1, 5, 3 },
        { "Jitter", real, 0, 100, 0 },
        { "Hold time", real, 1, 15, 15 },
        { "Reverse playback", toggle, 0, 1, 0 },
        { "Pitch", integer, -12, 12, 0 },
        { "Quantization", choice, 0, 2, 0 },
        { "Crossfade length", real, 0.01, 1, 0.01 },
        { "Random skip", real, 0, 100, 0 },
        { "Fade time mode", choice, 0, 1, 0 },
        { "Fade time (seconds)", real, 0.05, 5, 0.5 },
        { "Fade time (percentage of loop)", real, 1, 200, 100 },
        { "High-pass freq", real, 50, 2000, 50 },
        { "Low-pass freq", real, 500, 15000, 15000 },
        { "Transport syncing", choice, 0, 3, 1 },
        { "Macro-looper mode", toggle, 0, 1, 0 },
        { "Macro-looper size", real, 0.1, 60, 10 },
        { "Macro-looper size (synced)", choice, 0, 13, 3 },
        { "Macro hold time", real, 1, 60, 60 },
        { "Performance mode", toggle, 0, 1, 0 },
        { "Recording enabled", toggle, 0, 1, 1 },
    };

    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    const auto params = instance->getParams();
    ASSERT_EQ (params.size(), 26u);

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (std::to_string (i) + " " + e.name);

        EXPECT_EQ (params[i].name, e.name);
        EXPECT_NEAR (params[i].minValue, e.min, 1e-6);
        EXPECT_NEAR (params[i].maxValue, e.max, 1e-6);
        EXPECT_NEAR (params[i].defaultValue, e.def, 1e-6);
        // -999 lies outside every range in the table, so a missing value cannot pass by chance.
        EXPECT_NEAR (instance->getParamValue (params[i].id).value_or (-999.0), e.def, 1e-6);

        uint32_t kindFlags = 0;

        // Expected flags: reals are only automatable, integers add stepped, and toggles and
        // choices add both stepped and enum; for example Pitch must carry automatable plus
        // stepped.
        if (e.kind == integer)
            kindFlags = clapabi::paramIsStepped;
        else if (e.kind == toggle || e.kind == choice)
            kindFlags = clapabi::paramIsStepped | clapabi::paramIsEnum;

        // The comparison is exact, so any extra flag the plug-in sets also fails.
        EXPECT_EQ (params[i].flags, clapabi::paramIsAutomatable | kindFlags);
    }
}

TEST (ClapParams, IdsAreUniqueAndTheSameInEveryInstance)
{
    auto first = test::makeVelmarin();
    auto second = test::makeVelmarin();
    ASSERT_TRUE (first && second);

    // A set drops duplicates, so a size of 26 proves that no two parameters share an id.
    std::set<uint32_t> ids;

    for (const auto& param : first->getParams())
        ids.insert (param.id);

    EXPECT_EQ (ids.size(), 26u);
    EXPECT_EQ (ids.count (clapabi::invalidId), 0u);

    const auto a = first->getParams();
    const auto b = second->getParams();
    ASSERT_EQ (a.size(), b.size());

    // Ids are compared by position, so both the order and the ids must match between instances.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i].id, b[i].id) << a[i].name;
}

TEST (ClapParams, ChoicesShowTheirLabelsAndAcceptThem)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        const char* param;
        double value;
        const char* text;
    };

    // Each pair is checked in both directions: the value must print as the label, and the label
    // must parse back to the same value.
    const Case cases[] = {
        { "Looper size (synced)", 12, "Half note (1/2 bar)" },
        { "Looper size (synced)", 0, "Sixty-fourth note (1/64 bar)" },
        { "Macro-looper size (synced)", 3, "One bar (whole note)" },
        { "Macro-looper size (synced)", 13, "Eight bars" },
        { "Transport syncing", 1, "Pause" },
        { "Transport syncing", 3, "Stop" },
        { "Quantization", 2, "Octaves and fifths" },
        { "Fade time mode", 1, "Percentage" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto id = test::paramIdByName (*instance, c.param);
        EXPECT_EQ (instance->valueToText (id, c.value), c.text);
        // textToValue returns an optional, which compares equal to a plain double only when it
        // holds that value.
        EXPECT_EQ (instance->textToValue (id, c.text), c.value);
    }

    // An unknown label for a choice and non-numeric text for a real parameter must both yield no
    // value.
    EXPECT_FALSE (instance->textToValue (test::paramIdByName (*instance, "Transport syncing"), "Sometimes").has_value());
    EXPECT_FALSE (instance->textToValue (test::paramIdByName (*instance, "Wet volume"), "loud").has_value());
}

TEST (ClapParams, WholeNumberTextsRoundAsValuesAndEventsDo)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    // process is only called after activate and startProcessing.
    ASSERT_TRUE (instance->activate (48000.0, 1, 64));
    ASSERT_TRUE (instance->startProcessing());

    struct Case
    {
        const char* param;
        double value;
        const char* text;
        double rounded;
    };

    // Stepped parameters round to the nearest whole number: 1.7 gives 2, 4.2 gives 4, -3.7 gives
    // -4 and 5.6 gives 6.
    const Case cases[] = {
        { "Looper num", 1.7, "1.7", 2.0 },
        { "Looper num", 4.2, "4.2", 4.0 },
        { "Pitch", -3.7, "-3.7", -4.0 },
        { "Pitch", 5.6, "5.6", 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.param) + " " + c.text);
        const auto id = test::paramIdByName (*instance, c.param);
        EXPECT_EQ (instance->textToValue (id, c.text), c.rounded);
        // An unrounded value must print the same text as its rounded one.
        EXPECT_EQ (instance->valueToText (id, c.value), instance->valueToText (id, c.rounded));

        // One zeroed buffer serves both channels, as input and as output alike; only the parameter
        // event matters here.
        float silence[64] {};
        float* channels[] = { silence, silence };
        // The event at frame 0 carries the raw fractional value; the next line checks that the
        // stored value came out rounded.
        instance->process (channels, 2, channels, 2, 64, nullptr, { { 0, id, c.value } });
        EXPECT_EQ (instance->getParamValue (id), c.rounded);
    }
}

TEST (ClapPorts, OneStereoMainInputAndOutputThatCanWorkInPlace)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);

    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        const auto ports = instance->getPorts (isInput);
        ASSERT_EQ (ports.size(), 1u);
        EXPECT_EQ (ports[0].name, isInput ? "Input" : "Output");
        EXPECT_EQ (ports[0].channelCount, 2u);
        EXPECT_EQ (ports[0].portType, "stereo");
        EXPECT_EQ (ports[0].flags & clapabi::audioPortIsMain, clapabi::audioPortIsMain);
        EXPECT_EQ (ports[0].inPlacePair, 0u);
    }

    EXPECT_FALSE (instance->getLatency().has_value()) << "the host asks only once the plug-in is active";
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    // Once the plug-in is active it must report zero latency.
    EXPECT_EQ (instance->getLatency(), 0u);
}

//==============================================================================
class ClapState : public ::testing::Test
{
protected:
    // Sets five parameters away from their defaults without processing any audio, then keeps the
    // saved block that each test in this suite reads.
    void SetUp() override
    {
        source = test::makeVelmarin();
        ASSERT_NE (source, nullptr);

        // Each value differs from its default (0.8 against 1.5, 90 against 50, -7 against 0, 3
        // against 1, 1 against 0), so a fresh instance never matches the source by accident.
        ASSERT_TRUE (source->flushParams ({
            { 0, test::paramIdByName (*source, "Looper size"), 0.8 },
            { 0, test::paramIdByName (*source, "Wet volume"), 90.0 },
            { 0, test::paramIdByName (*source, "Pitch"), -7.0 },
            { 0, test::paramIdByName (*source, "Transport syncing"), 3.0 },
            { 0, test::paramIdByName (*source, "Reverse playback"), 1.0 },
        }));

        const auto saved = source->saveState();
        ASSERT_TRUE (saved.has_value());
        state = *saved;
    }

    std::unique_ptr<host::PluginInstance> source;
    std::vector<uint8_t> state;
};

TEST_F (ClapState, SavesExactlyTheProcessorsBlockThroughAnyChunking)
{
    // A block with an empty payload is 9 bytes long (4 magic bytes, a 4-byte length, a terminating
    // zero), so more than 9 bytes means the state carries content.
    ASSERT_GT (state.size(), 9u);
    EXPECT_EQ (std::memcmp (state.data(), "VC2!", 4), 0);

    // saveState is driven through writes of 1, 7 and 1000 bytes at a time; the bytes must come out
    // identical whatever the chunk size.
    for (const size_t chunk : { size_t (1), size_t (7), size_t (1000) })
        EXPECT_EQ (source->saveState (chunk), state) << "chunk " << chunk;
}

TEST_F (ClapState, AnotherInstanceTakesItOverWhole)
{
    auto target = test::makeVelmarin();
    ASSERT_NE (target, nullptr);
    // Before loading, the fresh instance must differ from the source, or the comparison after
    // loading would prove nothing.
    EXPECT_NE (allValues (*target), allValues (*source));

    // The block is read back 13 bytes at a time, so the plug-in has to assemble its input across
    // several reads.
    ASSERT_TRUE (target->loadState (state, 13));
    EXPECT_EQ (allValues (*target), allValues (*source));
    // After a load the plug-in must ask the host to rescan parameter values.
    EXPECT_NE (target->getRescanFlags() & clapabi::paramRescanValues, 0u);
    EXPECT_TRUE (target->takeOutputEvents().empty()) << "the host set this state itself";
}

TEST_F (ClapState, TruncatedOrForeignBlocksAreRejectedAndChangeNothing)
{
    auto target = test::makeVelmarin();
    ASSERT_NE (target, nullptr);
    // Snapshot of both the saved bytes and the values, so that each rejected load can be shown to
    // change neither.
    const auto before = *target->saveState();
    const auto valuesBefore = allValues (*target);

    // Builds a well-formed frame around arbitrary text: the magic, a 4-byte length of the text,
    // the text, then a zero byte.
    const auto block = [] (const std::string& xml)
    {
        std::vector<uint8_t> data { 'V', 'C', '2', '!', 0, 0, 0, 0 };
        data.insert (data.end(), xml.begin(), xml.end());
        data.push_back (0);
        const auto length = static_cast<uint32_t> (xml.size());

        // The length is stored least significant byte first; for example a length of 300 becomes
        // the bytes 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i)
            data[4 + (size_t) i] = static_cast<uint8_t> (length >> (8 * i));

        return data;
    };

    struct Case
    {
        std::string what;
        std::vector<uint8_t> data;
    };

    // The cases cover empty input, a frame whose length is zero, well-framed XML that belongs to
    // another plug-in, framed text that is not XML, and bytes without the magic.
    std::vector<Case> cases {
        { "nothing", {} },
        { "a zero length", { 'V', 'C', '2', '!', 0, 0, 0, 0, 0 } },
        { "another plug-in's state carrying an instance id",
          block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHERPlugin ostrelId=\"42\"><PARAM id=\"wetVolumePercent\" value=\"3.0\"/></OTHERPlugin>") },
        { "text that is not XML", block ("hello there") },
        { "random bytes", { 0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
    };

    // Prefixes of a real state block, ranging from the magic alone down to dropping a single final
    // byte.
    for (const size_t keep : { size_t (4), size_t (9), size_t (40), state.size() / 2, state.size() - 2, state.size() - 1 })
        cases.push_back ({ "the first " + std::to_string (keep) + " bytes", std::vector<uint8_t> (state.begin(), state.begin() + (std::ptrdiff_t) keep) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (target->loadState (c.data));
        EXPECT_EQ (target->saveState(), before);
        EXPECT_EQ (allValues (*target), valuesBefore);
    }

    EXPECT_TRUE (target->loadState (state)) << "a whole block still loads afterwards";
}

//==============================================================================
TEST (ClapProcess, SurvivesZeroFrameBlocksAndAppliesTheirEvents)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    ASSERT_TRUE (instance->startProcessing());

    const auto wet = test::paramIdByName (*instance, "Wet volume");
    std::vector<float> left (256, 0.1f), right (256, 0.1f);
    float* channels[] = { left.data(), right.data() };

    EXPECT_EQ (instance->process (channels, 2, channels, 2, 0, nullptr, { { 0, wet, 12.0 } }), clapabi::processContinue);
    // Null buffers with zero channels and zero frames must still return processContinue.
    EXPECT_EQ (instance->process (nullptr, 0, nullptr, 0, 0, nullptr, {}), clapabi::processContinue);
    EXPECT_NEAR (instance->getParamValue (wet).value_or (-1.0), 12.0, 1e-6);

    // A default-constructed transport is passed with every block of the loop.
    host::TransportState transport;

    for (int block = 0; block < 50; ++block)
    {
        // Every fifth block (blocks 0, 5, 10, and so on, 10 of the 50) has zero frames; the
        // buffers work in place, so each block's output becomes the next block's input.
        ASSERT_EQ (instance->process (channels, 2, channels, 2, block % 5 == 0 ? 0 : 256, &transport, {}), clapabi::processContinue);

        for (auto sample : left)
            ASSERT_TRUE (std::isfinite (sample));
    }
}

TEST (ClapProcess, TailIsInfiniteWithAnInfiniteHoldAndCountsSamplesOtherwise)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    // With the default hold, which is its maximum of 15 s, the tail is reported as the largest
    // uint32_t, meaning infinite.
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());
    // The hold is changed while inactive, and the tail is read again after activating once more.
    instance->deactivate();

    // hold 2 s, loop 1.5 s, fade 0.5 s: (72000 + 2 * 24000 + 96000) / 48000 = 4 whole seconds
    ASSERT_TRUE (instance->flushParams ({ { 0, test::paramIdByName (*instance, "Hold time"), 2.0 } }));
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));
    EXPECT_EQ (instance->getTail(), 4u * 48000u);
}

// The hold moves the tail between infinite (the maximum hold) and finite; the
// host hears of each move from the audio thread (the test host notes any other).
TEST (ClapProcess, TheHostHearsWhenTheHoldMakesTheTailFiniteOrInfinite)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    ASSERT_TRUE (instance->startProcessing());

    const auto hold = test::paramIdByName (*instance, "Hold time");
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };

    // One block, then what the main thread does for the plug-in between blocks.
    const auto block = [&] (const std::vector<ParamChange>& changes)
    {
        instance->process (channels, 2, channels, 2, 256, nullptr, changes);
        instance->pumpMainThread (0);
    };

    block ({});
    // The first processed block already produces one tail-change notice, for the default infinite
    // hold.
    EXPECT_EQ (instance->getTailChanges(), 1u) << "the default hold (15 s) holds forever";
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());

    // The change arrives as an audio-thread event; the block that follows, with its main-thread
    // pump, brings the count to 2.
    block ({ { 0, hold, 2.0 } });
    block ({});
    EXPECT_EQ (instance->getTailChanges(), 2u);
    EXPECT_EQ (instance->getTail(), 4u * 48000u) << "(72000 + 2 * 24000 + 96000) / 48000 = 4 whole seconds";

    // Moving back to 15 s makes the tail infinite again, so the count reaches 3.
    block ({ { 0, hold, 15.0 } });
    block ({});
    block ({});
    EXPECT_EQ (instance->getTailChanges(), 3u);
    EXPECT_EQ (instance->getTail(), std::numeric_limits<uint32_t>::max());
    // None of the calls above may run on the wrong thread.
    EXPECT_EQ (instance->getThreadViolations(), 0u);
}

// Levels, sizes and times are read from the parameters the audio thread sets: a
// host whose main thread is busy still hears its automation.
TEST (ClapProcess, ContinuousValuesActBeforeTheMainThreadRuns)
{
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 256));
    ASSERT_TRUE (instance->startProcessing());

    // A tone 40 dB down stays below the default threshold: only the dry path sounds.
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };
    // The phase carries over between calls, so the tone continues across blocks without a jump.
    double phase = 0.0;

    const auto blockPeak = [&] (const std::vector<ParamChange>& changes)
    {
        // Each sample advances the phase by 2π·440/48000; an amplitude of 0.01 is 40 dB below full
        // scale, since 20·log10(0.01) = -40.
        for (size_t i = 0; i < left.size(); ++i, phase += 6.283185307179586 * 440.0 / 48000.0)
            left[i] = right[i] = 0.01f * (float) std::sin (phase);

        instance->process (channels, 2, channels, 2, 256, nullptr, changes);
        auto peak = 0.0f;
        for (auto sample : left)
            peak = std::max (peak, std::abs (sample));
        return peak;
    };

    // Warm-up blocks let the output settle before the peak is measured.
    for (int block = 0; block < 20; ++block)
        blockPeak ({});
    // Expected peak: 0.01 input at a dry level of 50 % gives 0.005.
    EXPECT_NEAR (blockPeak ({}), 0.005f, 0.0005f) << "the default dry level is 50 %";

    // The test never pumps the main thread, so only the audio-thread event can silence the dry
    // path.
    blockPeak ({ { 0, test::paramIdByName (*instance, "Dry volume"), 0.0 } });
    for (int block = 0; block < 12; ++block) // past the 50 ms level ramp
        blockPeak ({});
    // The 12 blocks of 256 frames at 48000 Hz last 3072 samples, or 64 ms, which is longer than
    // the ramp.
    EXPECT_LT (blockPeak ({}), 1.0e-6f);
}

TEST (ClapProcess, RendersMonoAndStereoInPlaceOrNotOnAnAudioThread)
{
    struct Case
    {
        size_t channels;
        bool inPlace;
        uint32_t blockSize;
    };

    // Stereo and mono, each rendered both in place and out of place, with block sizes that include
    // 480, which is not a power of two.
    for (const auto& c : { Case { 2, false, 512 }, Case { 2, true, 480 }, Case { 1, false, 64 }, Case { 1, true, 1024 } })
    {
        SCOPED_TRACE (std::to_string (c.channels) + " channels" + (c.inPlace ? " in place" : "") + ", blocks of " + std::to_string (c.blockSize));

        auto instance = test::makeVelmarin();
        ASSERT_NE (instance, nullptr);

        auto input = host::makeDemoPhrase (44100.0, 3.0);
        // resize sets the input to the case's channel count, so the mono cases feed a single
        // channel.
        input.channels.resize (c.channels);

        host::RenderSettings settings;
        settings.blockSize = c.blockSize;
        settings.inPlace = c.inPlace;
        const auto result = host::render (*instance, input, settings);

        ASSERT_TRUE (result.ok) << result.error;
        ASSERT_EQ (result.output.getNumChannels(), c.channels);
        ASSERT_EQ (result.output.getNumFrames(), input.getNumFrames());

        float peak = 0.0f;

        for (const auto& channel : result.output.channels)
            for (auto sample : channel)
            {
                ASSERT_TRUE (std::isfinite (sample));
                peak = std::max (peak, std::abs (sample));
            }

        // A peak above 0.01 shows that sound passed through; at most 1.0 shows no gain past full
        // scale.
        EXPECT_GT (peak, 0.01f);
        EXPECT_LE (peak, 1.0f);
        EXPECT_EQ (instance->getThreadViolations(), 0u);
    }
}

//==============================================================================
struct PumpCase
{
    const char* name;
    // Whether the host offers file-descriptor support.
    bool fd;
    // Whether the host offers timer support.
    bool timer;
};

class ClapMessageLoop : public ::testing::TestWithParam<PumpCase> {};

// JUCE's own timers keep posting messages while a processor exists; whichever
// extension the host offers has to carry them to the main thread.
TEST_P (ClapMessageLoop, IsDrivenThroughWhatTheHostOffers)
{
    const auto& c = GetParam();
    host::HostFeatures features;
    features.fdSupport = c.fd;
    features.timerSupport = c.timer;

    auto instance = test::makeVelmarin (features);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 1, 512));

    // The plug-in must register an fd only when fd support is offered, and a timer only when timer
    // support is offered.
    EXPECT_EQ (instance->getFdCount() > 0, c.fd);
    EXPECT_EQ (instance->getTimerCount() > 0, c.timer);

    // Pumps for 600 ms, waiting up to 20 ms each round, long enough for the plug-in's own messages
    // to arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (600);

    while (std::chrono::steady_clock::now() < until)
        instance->pumpMainThread (20);

    // When fd support is offered, fd callbacks must arrive whether or not timers are also offered;
    // with neither, the plug-in has to fall back on main-thread callback requests.
    if (c.fd)
    {
        EXPECT_GT (instance->getFdCallbacks(), 0u);
    }
    else if (c.timer)
    {
        EXPECT_GT (instance->getTimerCallbacks(), 0u);
    }
    else
    {
        EXPECT_GT (instance->getMainThreadCallbacks(), 0u);
    }

    // Destroying the instance must unregister every fd and timer it registered.
    instance->destroy();
    EXPECT_EQ (instance->getFdCount(), 0u);
    EXPECT_EQ (instance->getTimerCount(), 0u);
    EXPECT_EQ (instance->getThreadViolations(), 0u);
}

// The case name becomes the test name's suffix, so each host kind is reported by name.
INSTANTIATE_TEST_SUITE_P (HostKinds, ClapMessageLoop,
                          ::testing::Values (PumpCase { "FdAndTimer", true, true }, PumpCase { "FdOnly", true, false },
                                             PumpCase { "TimerOnly", false, true }, PumpCase { "Neither", false, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
class HostProgram : public ::testing::Test
{
protected:
    // Runs the host program through the shell with its path quoted; the result holds the exit code
    // and the output.
    test::CommandResult host (const std::string& arguments)
    {
        return test::runCommand (test::quote (test::hostProgramPath()) + " " + arguments);
    }

    std::string plugin() const { return test::quote (test::clapPath()); }

    // Each test gets its own folder for the files it writes.
    test::TemporaryFolder folder;
};

TEST_F (HostProgram, InfoListsDescriptorPortsAndAllParameters)
{
    const auto result = host ("info " + plugin());
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Each string only has to appear somewhere in the output; the choice labels show that info
    // prints value texts as well as names.
    for (const char* expected : { "Velmarin 1.5.3 by Tolvane Music", velmarinId, "audio-effect, delay, stereo",
                                  "\"Input\"  2 channels, stereo, main", "\"Output\"  2 channels, stereo, main",
                                  "Parameters: 26", "\"Threshold (db)\"", "\"Fade time (percentage of loop)\"",
                                  "\"Recording enabled\"", "\"Half note (1/2 bar)\"", "\"Pause\"" })
        EXPECT_NE (result.output.find (expected), std::string::npos) << expected;
}

TEST_F (HostProgram, TakesAPluginNamedWithoutAFolderFromTheCurrentFolder)
{
    const std::filesystem::path clap (test::clapPath());
    // A bare name given straight to dlopen is searched for only along library paths, not in the
    // current folder, yet the host program must still load it.
    const auto result = test::runCommand ("cd " + test::quote (clap.parent_path().string()) + " && "
                                          + test::quote (test::hostProgramPath()) + " info " + clap.filename().string());
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_NE (result.output.find ("Velmarin 1.5.3 by Tolvane Music"), std::string::npos) << result.output;
}

TEST_F (HostProgram, RendersTheDemoWithoutAnyFiles)
{
    const auto out = folder.file ("demo.wav");
    const auto result = host ("render " + plugin() + " -o " + test::quote (out));
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_NE (result.output.find ("demo phrase"), std::string::npos) << result.output;

    host::AudioData audio;
    std::string error;
    ASSERT_TRUE (host::readAudioFile (out, audio, error)) << error;
    EXPECT_EQ (audio.getNumChannels(), 2u);
    EXPECT_EQ (audio.sampleRate, 48000.0);
    EXPECT_EQ (audio.getNumFrames(), 480000u);
    EXPECT_GT (test::peakBetween (audio.channels[0], audio.sampleRate, 0.0, 10.0), 0.01f);
}

TEST_F (HostProgram, RendersAFileWithSettingsAndCarriesStateBetweenRuns)
{
    const auto input = folder.file ("in.wav");
    std::string error;
    // Writes a 2 s input at 44100 Hz with 24-bit samples, so the render has to resample it to
    // 48000 Hz.
    ASSERT_TRUE (host::writeWavFile (input, test::burstInput (44100.0, 2.0, 0.2), 24, error)) << error;

    const auto state = folder.file ("state.bin");
    const auto first = host ("render " + plugin() + " -i " + test::quote (input) + " -o " + test::quote (folder.file ("a.wav"))
                             + " --sample-rate 48000 --block-size 300 --tempo 90 --play-from 0.5 --play-to 1.5"
                             + " --set 'Wet volume=75' --set 'Transport syncing=Stop' --set 'Looper size=0.5@1.0'"
                             + " --save-state " + test::quote (state));
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_NE (first.output.find ("resampled from 44100 Hz"), std::string::npos) << first.output;

    host::AudioData rendered;
    ASSERT_TRUE (host::readAudioFile (folder.file ("a.wav"), rendered, error)) << error;
    EXPECT_EQ (rendered.sampleRate, 48000.0);
    // 96000 frames at 48000 Hz equals the 2 s length of the input.
    EXPECT_EQ (rendered.getNumFrames(), 96000u);

    // The saved state holds the values set above; loading it into a fresh run shows them.
    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->loadState (test::readFileBytes (state)));
    EXPECT_NEAR (instance->getParamValue (test::paramIdByName (*instance, "Wet volume")).value_or (-1), 75.0, 1e-6);
    EXPECT_NEAR (instance->getParamValue (test::paramIdByName (*instance, "Transport syncing")).value_or (-1), 3.0, 1e-6);
    // The state holds the value that was set at 1 s, not the default, so the saved state reflects
    // the end of the render.
    EXPECT_NEAR (instance->getParamValue (test::paramIdByName (*instance, "Looper size")).value_or (-1), 0.5, 1e-6);

    // A second run must accept the state file written by the first.
    const auto second = host ("render " + plugin() + " --demo-seconds 1 --load-state " + test::quote (state)
                              + " -o " + test::quote (folder.file ("b.wav")));
    EXPECT_EQ (second.exitCode, 0) << second.output;
}

// Every bound info prints is taken: the plug-in's bounds are floats, which info prints as they
// were meant (0.1, not 0.10000000149). A value beyond a bound, even in the last digit info
// prints, is a bad argument: exit code 2, and nothing written.
TEST_F (HostProgram, TakesEveryBoundInfoPrintsAndRefusesValuesBeyondThem)
{
    const auto info = host ("info " + plugin());
    ASSERT_EQ (info.exitCode, 0) << info.output;

    // After the "Parameters:" line and the column heads, each line holds an id, the quoted
    // name, then the minimum and the maximum as printed.
    struct Bounds
    {
        std::string name, minimum, maximum;
    };

    std::vector<Bounds> printed;
    // The output is read from the "Parameters:" line onward; the two getline calls below skip that
    // line and the column heads.
    std::istringstream lines (info.output.substr (info.output.find ("Parameters:")));
    std::string line;
    std::getline (lines, line);
    std::getline (lines, line);

    while (std::getline (lines, line))
    {
        const auto open = line.find ('"');
        const auto close = line.find ('"', open + 1);
        // Lines without a quoted name, such as blank lines, are skipped.
        if (open == std::string::npos || close == std::string::npos)
            continue;

        Bounds bounds { line.substr (open + 1, close - open - 1), {}, {} };
        // The first two whitespace-separated fields after the closing quote are the printed
        // minimum and maximum.
        std::istringstream (line.substr (close + 1)) >> bounds.minimum >> bounds.maximum;
        printed.push_back (bounds);
    }

    auto instance = test::makeVelmarin();
    ASSERT_NE (instance, nullptr);
    const auto params = instance->getParams();
    ASSERT_EQ (printed.size(), params.size());

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& bounds = printed[i];
        SCOPED_TRACE (bounds.name + " from " + bounds.minimum + " to " + bounds.maximum);
        EXPECT_EQ (bounds.name, params[i].name);

        // The minimum is set at the start and the maximum at 0.05 s within a 0.1 s demo, so both
        // printed bounds are passed to the host as arguments.
        const auto result = host ("render " + plugin() + " --demo-seconds 0.1 -o " + test::quote (folder.file ("bounds.wav"))
                                  + " --set " + test::quote (bounds.name + "=" + bounds.minimum)
                                  + " --set " + test::quote (bounds.name + "=" + bounds.maximum + "@0.05"));
        EXPECT_EQ (result.exitCode, 0) << result.output;
    }

    // Values just outside a bound, some only in the final printed digit (0.0999999 against 0.1),
    // must each be refused with the range named.
    const std::pair<const char*, const char*> beyond[] = {
        { "Looper size=0.09", "Looper size takes values from 0.1 to 3, not 0.09" },
        { "Looper size=0.0999999", "Looper size takes values from 0.1 to 3, not 0.0999999" },
        { "Fade time (seconds)=0.0499999", "Fade time (seconds) takes values from 0.05 to 5, not 0.0499999" },
        { "Macro-looper size=60.0001", "Macro-looper size takes values from 0.1 to 60, not 60.0001" },
        { "Threshold (db)=-60.5", "Threshold (db) takes values from -60 to 0, not -60.5" },
    };

    for (const auto& [assignment, message] : beyond)
    {
        SCOPED_TRACE (assignment);
        const auto result = host ("render " + plugin() + " --demo-seconds 0.1 -o " + test::quote (folder.file ("never.wav"))
                                  + " --set " + test::quote (assignment));
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_NE (result.output.find (message), std::string::npos) << result.output;
    }

    // None of the refused runs may leave an output file behind.
    EXPECT_FALSE (std::filesystem::exists (folder.file ("never.wav")));
}

TEST_F (HostProgram, RefusesBadRequestsWithoutWritingAnything)
{
    // The frame claims a 200-byte payload (200, 0, 0, 0, least significant byte first), but only
    // two bytes follow.
    auto truncated = std::vector<uint8_t> { 'V', 'C', '2', '!', 200, 0, 0, 0, '<', 'T' };
    writeFile (folder.file ("truncated.bin"), truncated);
    const auto out = test::quote (folder.file ("never.wav"));

    struct Case
    {
        std::string arguments;
        int exitCode;
        const char* message;
    };

    // Exit code 1 marks files that cannot be read, loaded or written; exit code 2 marks bad
    // arguments.
    const Case cases[] = {
        { "render " + plugin() + " -i " + test::quote (folder.file ("missing.wav")) + " -o " + out, 1, "not found" },
        { "render " + plugin() + " --set 'No such knob=1' -o " + out, 2, "no parameter" },
        { "render " + plugin() + " --set 'Wet volume=300' -o " + out, 2, "takes values from 0 to 100" },
        { "render " + plugin() + " --set 'Transport syncing=Sometimes' -o " + out, 2, "is not a value" },
        { "render " + plugin() + " --load-state " + test::quote (folder.file ("truncated.bin")) + " -o " + out, 1, "rejected" },
        { "render " + plugin() + " --block-size 0 -o " + out, 2, "--block-size" },
        { "render " + plugin() + " --frobnicate -o " + out, 2, "unknown option" },
        { "info " + test::quote (folder.file ("nothing.clap")), 1, "cannot load" },
        { "render " + plugin() + " --bits 24.5 -o " + out, 2, "--bits must be 16, 24 or 32" },
        { "render " + plugin() + " --set 'Looper num=2.5' -o " + out, 2, "Looper num takes whole numbers, not 2.5" },
        { "render " + plugin() + " --set 'Transport syncing=1.5' -o " + out, 2, "takes whole numbers" },
        { "render " + plugin() + " --demo-seconds 2 --tail 1 --set 'Wet volume=20@3' -o " + out, 2,
          "at 3 s falls outside the render, which lasts 3 s" },
        { "render " + plugin() + " --save-state " + test::quote (folder.file ("no-folder/state.bin")) + " -o " + out, 1,
          "cannot write the state file" },
        { "explode", 2, "unknown command" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = host (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << result.output;
    }

    // No failing run may create the output file.
    EXPECT_FALSE (std::filesystem::exists (folder.file ("never.wav")));
}

} // namespace
