/*
 * Tests saving and restoring the processor's state: the host block (a four-byte magic, a four-byte
 * length, single-line XML text and a trailing zero byte), the state XML and message text, presets
 * with missing, unreadable or non-finite values, and the reset that a preset load can request.
 * blockFromText and blockText build and read raw blocks by hand, so tests can forge headers and
 * lengths that do not match the data. StateTest declares its temporary home before its processor;
 * members are built in declaration order, so the processor's settings never touch the real home.
 */
#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"

using velmarin::test::Engine;

namespace
{
// There are no line ends after the declaration, because the host block uses single-line text,
// which places only a space between the declaration and the root.
const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The length field is written as given rather than measured, so a test can claim more bytes than
// follow. For example, the 28-byte text "<TOLVelmarin ostrelId=\"-5\"/>" with field 28 makes a
// 37-byte block: 8 header bytes, 28 text bytes and the zero.
juce::MemoryBlock blockFromText (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String blockText (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and drops the trailing zero, so a block must hold at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Every parameter at a value other than its default, as (id, real value).
const std::pair<const char*, float> changedValues[] = {
    { "thresholdVolumeDb", -42.0f }, { "dryVolumePercent", 13.0f }, { "wetVolumePercent", 87.0f },
    { "tempoSynced", 1.0f }, { "looperBufferLengthSeconds", 2.25f }, { "looperBufferLengthSynced", 4.0f },
    { "looperBufferNumber", 5.0f }, { "slopCoefficient", 33.0f }, { "decayRateSeconds", 7.5f },
    { "reversePlayback", 1.0f }, { "semitonePlayback", -7.0f }, { "quantization", 2.0f },
    { "crossfadeWindow", 0.37f }, { "randomSkipPercentage", 61.0f }, { "fadeTimeMode", 1.0f },
    { "fadeTimeSeconds", 1.25f }, { "fadeTimePercentage", 150.0f }, { "highpassFrequency", 333.0f },
    { "lowpassFrequency", 4321.0f }, { "transportControl", 3.0f }, { "macroMode", 1.0f },
    { "macroLooperBufferLengthSeconds", 33.3f }, { "macroLooperBufferLengthSynced", 11.0f },
    { "macroDecayRateSeconds", 22.0f }, { "liveMode", 1.0f }, { "recordingEnabled", 0.0f },
};

float realValue (PellitonV1AudioProcessor& processor, const char* id)
{
    // Reads the raw value in the parameter's own range, not the 0 to 1 form, so tables can list
    // real values like -42 dB.
    return processor.getParameterState().getRawParameterValue (id)->load();
}

class StateTest : public testing::Test
{
protected:
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
};

TEST_F (StateTest, EveryParameterAndTheInstanceIdSurviveAHostRoundTrip)
{
    // Keeps the table in step with the 26 parameters; a new parameter without an entry here fails
    // this check.
    ASSERT_EQ (std::size (changedValues), 26u);
    for (const auto& [id, value] : changedValues)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        // The host call takes a normalised value, so each real value is converted through the
        // parameter's range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    PellitonV1AudioProcessor restored;
    // Two instances start with different ids, so a matching id after the restore can only have
    // come from the block.
    ASSERT_NE (restored.getInstanceId(), processor.getInstanceId());
    restored.setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& [id, value] : changedValues)
        EXPECT_EQ (realValue (restored, id), realValue (processor, id)) << id;
    EXPECT_EQ (restored.getInstanceId(), processor.getInstanceId());
    // reversePlayback is 1 in the table, so the restored instance must already play in reverse.
    EXPECT_TRUE (restored.getCurrentReverse());
}

TEST_F (StateTest, HostBlockIsTheSingleLineStateWithTheInstanceId)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), juce::String ("VC2!"));
    // The length field counts only the text bytes, leaving out the 8 header bytes and the trailing
    // zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // A fresh instance holds the "Init" values, children sorted by id.
    auto init = juce::parseXML (processor.getPresets().stockPresets()[0].xml);
    ASSERT_NE (init, nullptr);
    juce::String children;
    // Children are concatenated in single-line form without headers or separators, which is how
    // the block writes them.
    for (auto* child : init->getChildIterator())
        children << child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    // The expected text is the declaration, one space, a root carrying the instance id, the stock
    // children and the closing tag.
    const auto expected = declaration + " <TOLVelmarin ostrelId=\"" + juce::String (processor.getInstanceId()) + "\">"
                        + children + "</TOLVelmarin>";
    EXPECT_EQ (blockText (block), expected);
}

TEST_F (StateTest, MalformedBlocksChangeNothingButWhatTheyCarry)
{
    // Cases whose id should stay put list this value, and the check compares them against each
    // fresh instance's own id.
    const auto id = processor.getInstanceId(); // stands for "unchanged" in the table

    struct Case { const char* name; juce::MemoryBlock block; int expectedId; bool parametersChange; };
    const juce::String state = "<TOLVelmarin><PARAM id=\"thresholdVolumeDb\" value=\"-12.0\"/></TOLVelmarin>";
    // A length beyond the data still loads if the text that is there parses, and a root of another
    // tag still hands over its id (77) but none of its parameters. Ids are read leniently: " 12ab"
    // gives 12, "+7" gives 7, an empty id gives 0, and 99999999999 clamps to the int maximum,
    // while "-5" leaves the id alone. A root without children counts as changing the parameters,
    // because every missing one falls back to its default.
    const Case cases[] = {
        { "nine bytes", blockFromText ({}, 0), id, false },
        { "length beyond the data, truncated text", blockFromText (state.substring (0, 30), 5000), id, false },
        { "length beyond the data, whole text", blockFromText (state, 5000), id, true },
        { "other root tag with an id", blockFromText ("<Other ostrelId=\"77\"><PARAM id=\"thresholdVolumeDb\" value=\"-12.0\"/></Other>", 80), 77, false },
        { "negative id", blockFromText ("<TOLVelmarin ostrelId=\"-5\"/>", 28), id, true },
        { "empty id", blockFromText ("<TOLVelmarin ostrelId=\"\"/>", 26), 0, true },
        { "id with trailing letters", blockFromText ("<TOLVelmarin ostrelId=\" 12ab\"/>", 31), 12, true },
        { "id with a plus sign", blockFromText ("<TOLVelmarin ostrelId=\"+7\"/>", 28), 7, true },
        { "id beyond 32 bits", blockFromText ("<TOLVelmarin ostrelId=\"99999999999\"/>", 37), std::numeric_limits<int>::max(), true },
        { "wrong magic", [] { auto b = blockFromText ("<TOLVelmarin ostrelId=\"3\"/>", 27); static_cast<char*> (b.getData())[0] = 'X'; return b; }(), id, false },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        PellitonV1AudioProcessor fresh;
        // The instance's own id is taken before loading, so the "unchanged" cases can be checked
        // against it.
        const auto freshId = fresh.getInstanceId();
        auto* freshThreshold = fresh.getParameterState().getParameter ("thresholdVolumeDb");
        // -50 dB matches neither the -12 in the cases nor any value a load would set, so any
        // change from -50 shows that the load reached the parameters.
        freshThreshold->setValueNotifyingHost (freshThreshold->convertTo0to1 (-50.0f));
        // Reverse is on before each load, so a load that resets it must also bring the playing
        // direction back.
        fresh.setBoolParameter ("reversePlayback", true);

        fresh.setStateInformation (testCase.block.getData(), (int) testCase.block.getSize());

        EXPECT_EQ (fresh.getInstanceId(), testCase.expectedId == id ? freshId : testCase.expectedId);
        const auto thresholdNow = realValue (fresh, "thresholdVolumeDb");
        if (! testCase.parametersChange)
            EXPECT_EQ (thresholdNow, -50.0f);
        else
            EXPECT_NE (thresholdNow, -50.0f);
        // The direction always follows the restored parameter, without a crossfade.
        EXPECT_EQ (fresh.getCurrentReverse(), realValue (fresh, "reversePlayback") >= 0.5f);
    }
}

TEST_F (StateTest, StateXmlLeavesTheIdOutAndANewBlockHoldsItOnce)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    PellitonV1AudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FALSE (restored.getStateXml().hasAttribute ("ostrelId"));

    juce::MemoryBlock again;
    restored.getStateInformation (again);
    const auto text = blockText (again);
    // Equal first and last positions mean at most one occurrence, and the next check makes sure
    // there is one.
    EXPECT_EQ (text.indexOf ("ostrelId"), text.lastIndexOf ("ostrelId"));
    EXPECT_TRUE (text.contains ("ostrelId=\"" + juce::String (processor.getInstanceId()) + "\""));
}

TEST_F (StateTest, StateMessageIsTheDefaultTextFormat)
{
    const auto text = processor.getStateMessageText();
    // Children sorted by id put crossfadeWindow first and wetVolumePercent last, in the multi-line
    // format with CRLF line ends.
    EXPECT_TRUE (text.startsWith (declaration + "\r\n\r\n<TOLVelmarin>\r\n  <PARAM id=\"crossfadeWindow\" value=\"0.009999999776482582\"/>\r\n"));
    EXPECT_TRUE (text.endsWith ("  <PARAM id=\"wetVolumePercent\" value=\"50.0\"/>\r\n</TOLVelmarin>\r\n"));
    EXPECT_FALSE (text.contains ("ostrelId"));
}

TEST_F (StateTest, PresetWithoutAParameterGetsItsDefaultAppended)
{
    // liveMode is turned on so that its reset to 0 shows that a missing parameter takes its
    // default rather than keeping the current value.
    processor.setBoolParameter ("liveMode", true);
    const auto preset = "<TOLVelmarin><PARAM id=\"thresholdVolumeDb\" value=\"-20.0\"/></TOLVelmarin>";

    processor.loadPreset ("Partial", preset, false);

    EXPECT_EQ (realValue (processor, "thresholdVolumeDb"), -20.0f);
    EXPECT_EQ (realValue (processor, "liveMode"), 0.0f);
    // The loaded tree is kept as it came, with the missing parameters appended after it.
    const auto xml = processor.getStateXml();
    EXPECT_EQ (xml.getChildElement (0)->getStringAttribute ("id"), juce::String ("thresholdVolumeDb"));
    EXPECT_NE (xml.getChildByAttribute ("id", "liveMode"), nullptr);
    // One loaded child plus 25 appended defaults gives 26.
    EXPECT_EQ (xml.getNumChildElements(), 26);
    EXPECT_EQ (processor.getPresets().currentPresetName, juce::String ("Partial"));
}

TEST_F (StateTest, UnreadablePresetKeepsTheParametersButRecordsTheName)
{
    processor.setBoolParameter ("reversePlayback", true);
    // Unparseable text and, below, a root of another kind both leave every parameter as it was,
    // yet each still becomes the current preset name.
    processor.loadPreset ("Broken", "<TOLVelmarin><unclosed>", false);
    EXPECT_EQ (realValue (processor, "reversePlayback"), 1.0f);
    EXPECT_EQ (processor.getPresets().currentPresetName, juce::String ("Broken"));

    processor.loadPreset ("Other kind", "<Something/>", false);
    EXPECT_EQ (realValue (processor, "reversePlayback"), 1.0f);
    EXPECT_EQ (processor.getPresets().currentPresetName, juce::String ("Other kind"));
}

// A stored value that is not a finite number counts as missing, except that the parameter keeps
// its current value: through a preset and through the host's state block alike.
TEST_F (StateTest, ValuesThatAreNotFiniteKeepTheCurrentValue)
{
    struct Case { const char* id; float current; };
    // One parameter of each kind (float, int, bool, choice), since each converts stored text
    // differently.
    const Case cases[] = {
        { "thresholdVolumeDb", -42.0f }, // float
        { "lowpassFrequency", 4321.0f }, // float
        { "looperBufferNumber", 4.0f },  // int
        { "reversePlayback", 1.0f },     // bool
        { "quantization", 2.0f },        // choice
    };

    // "1e999" overflows a float to infinity, so it counts as not finite just like the spelled-out
    // forms.
    for (const auto* text : { "nan", "NaN", "inf", "-inf", "1e999" })
        for (const auto throughPreset : { true, false })
            for (const auto& testCase : cases)
            {
                SCOPED_TRACE (testing::Message() << testCase.id << " = " << text << (throughPreset ? " in a preset" : " in a host block"));
                auto* parameter = processor.getParameterState().getParameter (testCase.id);
                // The parameter is set to a known value before every load, so the check afterwards
                // shows that the bad value kept it.
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (testCase.current));

                juce::XmlElement state ("TOLVelmarin");
                auto* param = state.createNewChildElement ("PARAM");
                param->setAttribute ("id", testCase.id);
                param->setAttribute ("value", text);
                auto* other = state.createNewChildElement ("PARAM");
                other->setAttribute ("id", "slopCoefficient");
                // A valid sibling shows that one bad value skips only its own parameter, not the
                // rest of the state.
                other->setAttribute ("value", "12.0");

                if (throughPreset)
                {
                    processor.loadPreset ("Damaged", state.toString(), false);
                }
                else
                {
                    juce::MemoryBlock block;
                    // Builds the block with the library's own binary format rather than
                    // blockFromText, so the host path gets a well-formed header.
                    juce::AudioProcessor::copyXmlToBinary (state, block);
                    processor.setStateInformation (block.getData(), (int) block.getSize());
                }

                EXPECT_EQ (realValue (processor, testCase.id), testCase.current);
                EXPECT_EQ (realValue (processor, "slopCoefficient"), 12.0f) << "the rest of the state loads";
                // The stored state holds a finite number for the parameter, not the text that was
                // loaded.
                EXPECT_TRUE (std::isfinite (std::stof (processor.getStateXml().getChildByAttribute ("id", testCase.id)
                                                            ->getStringAttribute ("value").toStdString())));
            }
}

TEST (DamagedPresetTest, ProcessingStaysFiniteAfterAPresetOfNonFiniteValues)
{
    Engine engine;
    engine.prepare();
    auto& processor = engine.processor;

    juce::XmlElement state ("TOLVelmarin");
    for (auto* parameter : processor.getParameters())
    {
        auto* child = state.createNewChildElement ("PARAM");
        // Every parameter is covered by id through the parameter list, so no new parameter escapes
        // the test.
        child->setAttribute ("id", dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID());
        child->setAttribute ("value", "nan");
    }
    processor.loadPreset ("All NaN", state.toString(), false);

    // One second of a 0.5-amplitude sine; its RMS of about 0.35 must still exceed 0.1 after the
    // dry path.
    const auto output = engine.run (48000, [] (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); });
    for (const auto& channel : output)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_TRUE (std::isfinite (channel[i])) << i;
    EXPECT_GT (velmarin::test::rms (output[0], 0, output[0].size()), 0.1f) << "the dry signal passes at its default level";
}

TEST (PresetResetTest, DropsTheRecordingStopsTheLoopsAndHoldsOffFor2Point5Seconds)
{
    Engine engine;
    // The buffer length must be set before prepare for it to take effect in the loopers.
    engine.set ("looperBufferLengthSeconds", 2.0f);
    engine.prepare();
    auto& processor = engine.processor;
    auto loud = [] (int, long long i) { return 0.5f * (float) std::sin ((double) i * 0.05); };

    processor.getLooper (1)->setState (Looper::playing);
    // A playing loop with a length gives the preset reset something to stop.
    processor.getLooper (1)->length = 48000;
    engine.run (4096, loud);
    ASSERT_TRUE (processor.isRecording());

    // Passing true asks the preset load to reset, unlike every other load in this file.
    processor.loadPreset ("Init", processor.getPresets().stockPresets()[0].xml, true);
    engine.run (512, loud);

    EXPECT_FALSE (processor.isRecording());
    // The loop fades out rather than stopping at once, while the recorder is already idle.
    EXPECT_EQ (processor.getLooper (1)->getState(), Looper::fadingOut);
    EXPECT_EQ (processor.getRecorder()->getState(), Looper::idle);

    engine.run (48000 * 2, loud); // loud all along, yet held off
    EXPECT_FALSE (processor.isRecording());
    // At 48 kHz, 2.5 seconds is 120000 samples; 512 + 96000 samples is still short of it, and
    // adding 24000 + 1024 passes it, so recording resumes only after the hold-off.
    engine.run (48000 / 2 + 1024, loud);
    EXPECT_TRUE (processor.isRecording());
}
} // namespace
