/*
 * Checks that the processor exposes exactly 26 host parameters in a fixed order, and that each one
 * matches its row of expectedTable in ID, name, flags, range, skew, default and JUCE parameter
 * class. A second test checks that every choice parameter carries its labels in index order. Each
 * test gets a fresh processor from the fixture, built while a ScopedTemporaryHome is in place.
 */
#include <gtest/gtest.h>

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"

namespace
{
// Picks which JUCE parameter subclass the dynamic_cast at the end of the first test must succeed
// for.
enum class Kind { floating, boolean, integer, choice };

// One row per parameter, held in host order; the numeric fields are compared one for one with the
// parameter's NormalisableRange.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    // Compared with EXPECT_FLOAT_EQ, so values such as 0.01f must be written exactly as the range
    // stores them.
    float start, end, interval, skew;
    float defaultValue; // real units; index for choices
};

// index = position towards the host
const ExpectedParameter expectedTable[] = {
    { "thresholdVolumeDb", "Threshold (db)", Kind::floating, -60, 0, 1, 1, -30 },
    { "dryVolumePercent", "Dry volume", Kind::floating, 0, 100, 1, 1, 50 },
    { "wetVolumePercent", "Wet volume", Kind::floating, 0, 100, 1, 1, 50 },
    { "tempoSynced", "Tempo syncing", Kind::boolean, 0, 1, 1, 1, 0 },
    { "looperBufferLengthSeconds", "Looper size", Kind::floating, 0.1f, 3, 0.01f, 1, 1.5f },
    { "looperBufferLengthSynced", "Looper size (synced)", Kind::choice, 0, 14, 1, 1, 12 },
    { "looperBufferNumber", "Looper num", Kind::integer, 1, 5, 1, 1, 3 },
    { "slopCoefficient", "Jitter", Kind::floating, 0, 100, 1, 1, 0 },
    { "decayRateSeconds", "Hold time", Kind::floating, 1, 15, 0.01f, 1, 15 },
    { "reversePlayback", "Reverse playback", Kind::boolean, 0, 1, 1, 1, 0 },
    { "semitonePlayback", "Pitch", Kind::integer, -12, 12, 1, 1, 0 },
    { "quantization", "Quantization", Kind::choice, 0, 2, 1, 1, 0 },
    { "crossfadeWindow", "Crossfade length", Kind::floating, 0.01f, 1, 0.01f, 1, 0.01f },
    { "randomSkipPercentage", "Random skip", Kind::floating, 0, 100, 1, 1, 0 },
    { "fadeTimeMode", "Fade time mode", Kind::choice, 0, 1, 1, 1, 0 },
    { "fadeTimeSeconds", "Fade time (seconds)", Kind::floating, 0.05f, 5, 0.05f, 1, 0.5f },
    { "fadeTimePercentage", "Fade time (percentage of loop)", Kind::floating, 1, 200, 1, 1, 100 },
    { "highpassFrequency", "High-pass freq", Kind::floating, 50, 2000, 1, 0.5f, 50 },
    { "lowpassFrequency", "Low-pass freq", Kind::floating, 500, 15000, 1, 0.5f, 15000 },
    { "transportControl", "Transport syncing", Kind::choice, 0, 3, 1, 1, 1 },
    { "macroMode", "Macro-looper mode", Kind::boolean, 0, 1, 1, 1, 0 },
    { "macroLooperBufferLengthSeconds", "Macro-looper size", Kind::floating, 0.1f, 60, 0.01f, 0.5f, 10 },
    { "macroLooperBufferLengthSynced", "Macro-looper size (synced)", Kind::choice, 0, 13, 1, 1, 3 },
    { "macroDecayRateSeconds", "Macro hold time", Kind::floating, 1, 60, 0.01f, 1, 60 },
    { "liveMode", "Performance mode", Kind::boolean, 0, 1, 1, 1, 0 },
    { "recordingEnabled", "Recording enabled", Kind::boolean, 0, 1, 1, 1, 1 },
};

// Members are built in declaration order, so the temporary home exists before the processor is
// constructed and outlives it when the fixture is torn down.
class ParameterTest : public testing::Test
{
protected:
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
};

TEST_F (ParameterTest, TableMatchesIdsOrderRangesSkewsDefaultsAndMetaFlag)
{
    const auto& parameters = processor.getParameters();
    // An ASSERT stops the test on a count mismatch, so the fixed 26-step loop below never indexes
    // past the end of the parameter array.
    ASSERT_EQ (parameters.size(), 26);

    // The bound is hard-coded, so the table and this count must change together.
    for (int index = 0; index < 26; ++index)
    {
        const auto& expected = expectedTable[index];
        // Tags every failure inside this iteration with the parameter ID.
        SCOPED_TRACE (expected.id);
        // The cast yields null for a parameter that is not ranged, and ASSERT_NE ends the test
        // before it is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);

        // Host index and table position must agree, which pins the order the host sees.
        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getParameterID(), juce::String (expected.id));
        // Asks for at most 100 characters, so every expected name comes back uncut.
        EXPECT_EQ (parameter->getName (100), juce::String (expected.name));
        EXPECT_TRUE (parameter->isMetaParameter());
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_EQ (parameter->getVersionHint(), 1);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, expected.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is stored normalised to 0..1 and converted back through the range. For
        // example, a threshold of -60..0 with default 0.5 gives -30. For choices the real unit is
        // the index (looperBufferLengthSynced: 0..14, default 12), and for booleans it is 0 or 1.
        const auto defaultInRealUnits = range.convertFrom0to1 (parameter->getDefaultValue());
        EXPECT_NEAR (defaultInRealUnits, expected.defaultValue, 1.0e-4f);
        // Also checks the current value, so a newly constructed processor must start at its
        // defaults. This conversion goes through the parameter's own convertFrom0to1, not the
        // range's.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), expected.defaultValue, 1.0e-4f);

        switch (expected.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr); break;
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameter), nullptr); break;
            case Kind::choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameter), nullptr); break;
        }
    }
}

TEST_F (ParameterTest, ChoicesCarryTheirLabelsInOrder)
{
    // Looks the parameter up by ID in the processor's parameter state and returns its label array;
    // every ID passed below is one of the five choice rows of the table.
    auto choices = [this] (const char* id) {
        return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id))->choices;
    };

    // The label count must equal the range end plus one: 15 labels for the 0..14 range in the
    // table.
    EXPECT_EQ (choices ("looperBufferLengthSynced"),
               juce::StringArray ({ "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)",
                                    "Triplet sixteenth note (1/24 bar)", "Sixteenth note (1/16 bar)",
                                    "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)",
                                    "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)",
                                    "Triplet quarter note (1/6 bar)", "Quarter note (1/4 bar)",
                                    "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)",
                                    "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)" }));
    // 14 labels, matching the range 0..13.
    EXPECT_EQ (choices ("macroLooperBufferLengthSynced"),
               juce::StringArray ({ "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)",
                                    "One bar (whole note)", "Five beats", "Six beats", "Seven beats", "Two bars",
                                    "Three bars", "Four bars", "Five bars", "Six bars", "Seven bars", "Eight bars" }));
    // Three labels for the range 0..2.
    EXPECT_EQ (choices ("quantization"), juce::StringArray ({ "None", "Octaves", "Octaves and fifths" }));
    // Two labels for the range 0..1.
    EXPECT_EQ (choices ("fadeTimeMode"), juce::StringArray ({ "Seconds", "Percentage" }));
    // Four labels for the range 0..3; the default index 1 is the second label.
    EXPECT_EQ (choices ("transportControl"), juce::StringArray ({ "No transport control", "Pause", "Restart", "Stop" }));
}
} // namespace
