/*
 * Tests how a sequencer module writes its settings as MODULE_PARAM entries and reads them back.
 * The tests cover the key order and text forms after construction, round trips through the state
 * text, and per-entry range checks. They also cover duplicates, unknown keys, non-finite reals,
 * unsupported progressions and malformed or partly decodable input. Helpers build the state text
 * by hand, so each load sees exactly the entries a case chooses. The fixture shares one context
 * and one module, and cases that need an untouched module build their own.
 */
#include "sequencer/ModulatorProgressionFormat.h"
#include "sequencer/ModuleFactory.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"
#include "sequencer/Utf8Text.h"
#include "sequencer/ModuleStateKeys.h"
#include "tests/sequencer/SequencerTestModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
using velmarin::test::SequencerTestModule;
namespace keys = ModuleStateKeys;

// The id and value are inserted without escaping, so they must not contain quotes or angle
// brackets.
juce::String entry (const juce::String& id, const juce::String& value)
{
    return "<MODULE_PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// Wraps the entries in a MODULE root with no XML header, which is enough for loadFromXmlText to
// read.
juce::String stateText (std::initializer_list<juce::String> entries)
{
    juce::String text ("<MODULE>");
    for (const auto& e : entries)
        text << e;
    return text + "</MODULE>";
}

// Uses the module's own progression writer and JUCE's block text, so a test can store a
// progression with fields no module would produce.
juce::String progressionBlock (const ModulatorProgression& progression)
{
    juce::MemoryOutputStream stream;
    writeModulatorProgression (stream, progression);
    return stream.getMemoryBlock().toBase64Encoding();
}

std::vector<juce::String> ids (const juce::XmlElement& xml)
{
    std::vector<juce::String> result;
    // Collects the ids in document order, so both order and duplicates show up in comparisons.
    for (auto* child : xml.getChildIterator())
        result.push_back (child->getStringAttribute ("id"));
    return result;
}

class ModuleStateTest : public testing::Test
{
protected:
    SequencerContext context;
    SequencerTestModule module { &context, nullptr };
};

TEST_F (ModuleStateTest, ConstructionWritesTheSixteenKeysInOrderWithTheirTextForms)
{
    const std::vector<juce::String> expectedOrder {
        keys::sequencerMode, keys::keepOriginalNotes, keys::resetOnMidi, keys::gateLengthType, keys::gateRelativeLength,
        keys::gateSecondsLength, keys::gateSyncedLength, keys::velocity, keys::transposeType, keys::addingKeepOriginalNote,
        keys::addingTransposed, keys::addingPolyphonic, keys::addingGated, keys::addingProbability, keys::progression, keys::moduleData
    };
    // The whole vector is compared, so a missing, extra or reordered key fails here.
    EXPECT_EQ (ids (module.getModuleXml()), expectedOrder);

    const auto& xml = module.getModuleXml();
    // The found child is dereferenced without a check; the order check above shows every key
    // queried here is present.
    const auto valueOf = [&] (const char* key)
    { return xml.getChildByAttribute ("id", key)->getStringAttribute ("value"); };
    EXPECT_EQ (valueOf (keys::sequencerMode), "1");
    EXPECT_EQ (valueOf (keys::keepOriginalNotes), "1");
    EXPECT_EQ (valueOf (keys::resetOnMidi), "0");
    EXPECT_EQ (valueOf (keys::velocity), "0.8");
    EXPECT_EQ (valueOf (keys::gateRelativeLength), "1");
    // JUCE's block form: the byte count, ".", then six bits per character, lowest bits first, in
    // JUCE's alphabet (".A-Za-z0-9+"). The default progression {2, 0.5, 9, true, all 0, true, true}:
    EXPECT_EQ (valueOf (keys::progression), "47.B....DPB............f+C.....................................AD.");
    EXPECT_EQ (valueOf (keys::moduleData), "32............................................");

    // Reals to six significant digits, in the stream form.
    module.gateSettings.generateModeGateLengthSecondsLength = 59.99;
    module.addingSettings.addingModeProbability = 1.0 / 3.0;
    module.writeModuleState();
    EXPECT_EQ (valueOf (keys::gateSecondsLength), "59.99");
    EXPECT_EQ (valueOf (keys::addingProbability), "0.333333");

    // The text: XML header, "\r\n" line ends.
    const auto text = module.getStateText();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
}

TEST_F (ModuleStateTest, WriteThenReadGivesTheSameSettingsAndText)
{
    // Every field is moved away from its default, so each one has to travel through the text for
    // the checks below to pass.
    module.sequencerMode = ADDING;
    module.gateSettings = { false, true, 3, 0.25, 12.5, 17, 0.6 };
    module.modifyModeTransposeType = 0;
    module.addingSettings = { false, false, false, true, 0.125 };
    module.progression.type = progressionNoteTriggered;
    module.progression.synced = false;
    module.progression.seconds = 2.75;
    module.progression.laneChannels = { 1, 2, 3, 0, 16, 5, 6 };
    module.progression.reservedFlagB = false;
    module.pitchOffset = -5;
    module.positions = { 1, 2, 3, 4, 5, 6, 7 };
    module.writeModuleState();
    const auto text = module.getStateText();

    SequencerTestModule restored (&context, nullptr);
    restored.loadFromXmlText (text);

    EXPECT_EQ (restored.getSequencerMode(), ADDING);
    EXPECT_FALSE (restored.getGateSettings().generateModeKeepOriginalNotes);
    EXPECT_TRUE (restored.getGateSettings().generateModeResetOnMidi);
    EXPECT_EQ (restored.getGateSettings().generateModeGateLengthType, 3);
    EXPECT_EQ (restored.getGateSettings().generateModeGateLengthRelativeLength, 0.25);
    EXPECT_EQ (restored.getGateSettings().generateModeGateLengthSecondsLength, 12.5);
    EXPECT_EQ (restored.getGateSettings().generateModeGateLengthSyncedLength, 17);
    EXPECT_EQ (restored.getGateSettings().generateModeVelocity, 0.6);
    EXPECT_EQ (restored.getTransposeType(), 0);
    EXPECT_FALSE (restored.getAddingSettings().addingModeKeepOriginalNote);
    EXPECT_FALSE (restored.getAddingSettings().addingModeTranposed);
    EXPECT_FALSE (restored.getAddingSettings().addingModePolyphonic);
    EXPECT_TRUE (restored.getAddingSettings().addingModeGated);
    EXPECT_EQ (restored.getAddingSettings().addingModeProbability, 0.125);
    EXPECT_EQ (restored.getProgression(), module.getProgression());
    EXPECT_EQ (restored.pitchOffset, -5);
    EXPECT_EQ (restored.positions, module.positions);
    // The restored module keeps the entries as it read them, so its text matches before any write.
    // Writing again must produce the same text, which shows the write is stable.
    EXPECT_EQ (restored.getStateText(), text);

    restored.writeModuleState();
    EXPECT_EQ (restored.getStateText(), text);
}

// A module of every type, its lanes walked away from their start (and, where a type has them,
// from start offsets that are not 0), restores from its written state to the same state.
TEST_F (ModuleStateTest, EveryTypeRestoresItsPlayingPositionsAsWritten)
{
    // Each of types 1 to 13 is built by the factory and checked on its own, with the type shown in
    // any failure.
    for (int type = 1; type <= 13; ++type)
    {
        SCOPED_TRACE (type);
        auto source = createBuiltInModule (type, &context, nullptr);
        ASSERT_NE (source, nullptr);
        // Each lane gets a different offset, so a restored offset of 0 cannot pass by accident.
        const LanePositions startOffsets { 3, 1, 0, 5, 2, 7, 4 };
        // Only these two module types have start offsets. Their positions are set to the same
        // values, so their lanes start walking from the offsets.
        if (auto* steps = dynamic_cast<StepSequencerMidiModule*> (source.get()))
            steps->startOffsets = steps->positions = startOffsets;
        if (auto* turing = dynamic_cast<TuringMachineMidiModule*> (source.get()))
            turing->startOffsets = turing->positions = startOffsets;
        // Lane n advances n + 2 times: lane 0 twice and lane 6 eight times. Each lane therefore
        // ends at a different count.
        for (int lane = 0; lane < numLanes; ++lane)
            for (int step = 0; step <= lane + 1; ++step)
                source->advanceLane (lane);

        source->writeModuleState();
        const auto text = source->getStateText();
        auto restored = createBuiltInModule (type, &context, nullptr);
        restored->loadFromXmlText (text);
        // The serialised data carries the lane positions, so this comparison checks that the
        // positions were restored.
        EXPECT_EQ (restored->serialiseModuleData(), source->serialiseModuleData());
        restored->writeModuleState();
        EXPECT_EQ (restored->getStateText(), text);
    }
}

// Seconds past either end read as that end, infinities too; only seconds that are no number
// make the stored progression unusable.
TEST_F (ModuleStateTest, StoredProgressionSecondsPastTheirRangeReadAsItsEnds)
{
    const auto infinity = std::numeric_limits<double>::infinity();
    struct Case { double stored; double expected; bool defaulted; };
    // Expected results: 75 reads as 60, -1 as 0, infinity as 60 and minus infinity as 0. 2.5
    // passes unchanged. NaN throws the stored progression away, leaving the default clocked type
    // with 0.5 seconds.
    const Case cases[] = {
        { infinity, 60.0, false }, { -infinity, 0.0, false }, { 75.0, 60.0, false }, { -1.0, 0.0, false },
        { 2.5, 2.5, false }, { std::numeric_limits<double>::quiet_NaN(), 0.5, true },
    };
    for (const auto& c : cases)
    {
        ModulatorProgression stored;
        // The stored progression is note-triggered and unsynced, so a reset shows as the type
        // changing to progressionClocked.
        stored.type = progressionNoteTriggered;
        stored.synced = false;
        stored.seconds = c.stored;
        SequencerTestModule restored (&context, nullptr);
        restored.loadFromXmlText (stateText ({ entry (keys::progression, progressionBlock (stored)) }));
        EXPECT_EQ (restored.getProgression().seconds, c.expected) << c.stored;
        EXPECT_EQ (restored.getProgression().type, c.defaulted ? progressionClocked : progressionNoteTriggered) << c.stored;
    }
}

// `kept` means that the entry is still in the module's XML after a load containing only that
// entry.
struct AcceptanceCase
{
    const char* key;
    const char* value;
    bool kept;
};

TEST_F (ModuleStateTest, ValuesOutsideTheirRangeAreSkippedOneByOne)
{
    // Boolean keys keep any text, even "2", "-1" and "x", and out-of-range velocities stay as
    // well. Values are probed just inside and just outside each range: mode 0 and 4 go while 2
    // stays, gate length type 0 and 6 go while 5 stays, synced length -1 and 23 go while 0 stays,
    // and transpose 2 goes while 0 stays. An unknown key is dropped.
    const AcceptanceCase cases[] = {
        { keys::sequencerMode, "4", false }, { keys::sequencerMode, "0", false }, { keys::sequencerMode, "abc", false },
        { keys::sequencerMode, "2", true },
        { keys::keepOriginalNotes, "2", true }, { keys::keepOriginalNotes, "-1", true }, { keys::keepOriginalNotes, "x", true },
        { keys::gateLengthType, "6", false }, { keys::gateLengthType, "0", false }, { keys::gateLengthType, "5", true },
        { keys::gateSyncedLength, "23", false }, { keys::gateSyncedLength, "-1", false }, { keys::gateSyncedLength, "0", true },
        { keys::transposeType, "2", false }, { keys::transposeType, "0", true },
        { keys::velocity, "1.5", true }, { keys::velocity, "-3", true },
        { "someOtherKey", "1", false },
    };

    for (const auto& c : cases)
    {
        // A fresh module for each case means that an entry accepted in an earlier case cannot be
        // mistaken for this one.
        SequencerTestModule fresh (&context, nullptr);
        fresh.loadFromXmlText (stateText ({ entry (c.key, c.value) }));
        const auto kept = fresh.getModuleXml().getChildByAttribute ("id", c.key) != nullptr;
        EXPECT_EQ (kept, c.kept) << c.key << " = " << c.value;
    }

    // What the accepted values set, and that a skipped one leaves the member alone.
    SequencerTestModule target (&context, nullptr);
    target.loadFromXmlText (stateText ({ entry (keys::sequencerMode, "4"), entry (keys::keepOriginalNotes, "2"),
                                         entry (keys::resetOnMidi, "-1"), entry (keys::addingGated, "x"),
                                         entry (keys::gateSyncedLength, "23"), entry (keys::velocity, "0.5") }));
    // Mode "4" is skipped, so the constructed GENERATE stays.
    EXPECT_EQ (target.getSequencerMode(), GENERATE);
    EXPECT_TRUE (target.getGateSettings().generateModeKeepOriginalNotes);
    EXPECT_FALSE (target.getGateSettings().generateModeResetOnMidi);
    EXPECT_FALSE (target.getAddingSettings().addingModeGated);
    // 23 is refused, so the default 9 remains.
    EXPECT_EQ (target.getGateSettings().generateModeGateLengthSyncedLength, 9);
    EXPECT_EQ (target.getGateSettings().generateModeVelocity, 0.5);

    // The skipped mode is written again at the end by the next write.
    target.writeModuleState();
    // Four entries survived the load, at indices 0 to 3. The write then appends the missing keys
    // in the standard order, so the dropped sequencerMode lands at index 4 and moduleData comes
    // last.
    EXPECT_EQ (ids (target.getModuleXml()).back(), keys::moduleData);
    EXPECT_EQ (ids (target.getModuleXml())[4], keys::sequencerMode);
}

TEST_F (ModuleStateTest, NonFiniteRealsAreSkipped)
{
    // "inf", "nan" and "1e999" (beyond the double range) are each skipped, so the defaults 1.0,
    // 0.8 and 1.0 remain.
    module.loadFromXmlText (stateText ({ entry (keys::gateSecondsLength, "inf"), entry (keys::velocity, "nan"),
                                         entry (keys::addingProbability, "1e999") }));
    EXPECT_EQ (module.getGateSettings().generateModeGateLengthSecondsLength, 1.0);
    EXPECT_EQ (module.getGateSettings().generateModeVelocity, 0.8);
    EXPECT_EQ (module.getAddingSettings().addingModeProbability, 1.0);
}

TEST_F (ModuleStateTest, DuplicatesApplyInOrderAndStayWhileUnknownKeysGo)
{
    // The non-MODULE_PARAM element and the unknown key are removed. Both transposeType entries
    // stay and apply in order, so the later "1" wins.
    module.loadFromXmlText (stateText ({ entry (keys::transposeType, "0"), "<OTHER id=\"x\" value=\"1\"/>",
                                         entry ("unknown", "5"), entry (keys::transposeType, "1"),
                                         entry (keys::sequencerMode, "2") }));
    EXPECT_EQ (module.getTransposeType(), 1);
    EXPECT_EQ (module.getSequencerMode(), MODIFY);
    EXPECT_EQ (ids (module.getModuleXml()), (std::vector<juce::String> { keys::transposeType, keys::transposeType, keys::sequencerMode }));

    module.modifyModeTransposeType = 0;
    // The write updates only the first transposeType entry and leaves the second at "1". The 3
    // loaded entries plus the 14 missing keys give 17.
    module.writeModuleState();
    const auto& xml = module.getModuleXml();
    EXPECT_EQ (xml.getChildElement (0)->getStringAttribute ("value"), "0");
    EXPECT_EQ (xml.getChildElement (1)->getStringAttribute ("value"), "1");
    EXPECT_EQ (xml.getNumChildElements(), 17);
}

TEST_F (ModuleStateTest, AnUnsupportedStoredProgressionBecomesTheDefaultWithASupportedType)
{
    struct Case { std::vector<int> supported; int storedType; int expectedType; bool defaulted; };
    const Case cases[] = {
        { { 0 }, 3, 0, true },
        { { 1, 3 }, 0, 3, true },
        { { 1 }, 2, 1, true },
        { { 0, 1, 2, 3 }, 3, 3, false },
    };

    for (const auto& c : cases)
    {
        // The module is built with its own default type and its list of supported progression
        // types.
        SequencerTestModule typed (&context, nullptr, c.supported.front(), c.supported);
        ModulatorProgression stored;
        stored.type = c.storedType;
        stored.division = 4;
        stored.seconds = 3.0;
        typed.loadFromXmlText (stateText ({ entry (keys::progression, progressionBlock (stored)) }));
        EXPECT_EQ (typed.getProgression().type, c.expectedType);
        // Division 9 and 0.5 seconds show that the defaults replaced the stored 4 and 3.0. Only
        // the fully supported set keeps the stored values.
        EXPECT_EQ (typed.getProgression().division, c.defaulted ? 9 : 4);
        EXPECT_EQ (typed.getProgression().seconds, c.defaulted ? 0.5 : 3.0);
    }
}

TEST_F (ModuleStateTest, MalformedInputChangesNothingOrLittle)
{
    module.sequencerMode = MODIFY;
    module.writeModuleState();
    const auto before = module.getStateText();

    // Both texts fail to parse and leave the state text exactly as before.
    module.loadFromXmlText ("<MODULE><MODULE_PARAM id=");
    module.loadFromXmlText ("");
    EXPECT_EQ (module.getStateText(), before);
    EXPECT_FALSE (module.loadModuleState (nullptr));

    // A data block of the wrong size is ignored by the type; a broken block text decodes partly.
    module.pitchOffset = 3;
    // The module data block has the wrong size and is ignored, so pitchOffset stays 3. The
    // progression text decodes to nothing usable.
    module.loadFromXmlText (stateText ({ entry (keys::moduleData, "4.AAAA"), entry (keys::progression, "not base64") }));
    EXPECT_EQ (module.pitchOffset, 3);
    // Nothing decodes: every field reads from missing bytes, and type 0 and division 0 are in range.
    ModulatorProgression zero;
    zero.type = 0;
    zero.seconds = 0.0;
    zero.division = 0;
    zero.synced = false;
    zero.reservedFlagA = zero.reservedFlagB = false;
    EXPECT_EQ (module.getProgression(), zero);
    // Even with every progression field at zero, the step length still comes out as one sample.
    EXPECT_EQ (module.getStepLengthSamples(), 1.0);

    // Malformed UTF-8 (from link data) is parsed in its replacement-character form, never as it
    // stands (JUCE's parser can step past the end of such a string).
    for (const auto* bytes : { "<MODULE><MODULE_PARAM id=\"saveStateModuleType\" value=\"3\"/>\r\xd5",
                               "<MODULE>\xd5\"\xd5\xd5", "<MODULE><MODULE_PARAM id=\"saveStateModuleType\" value=\"3\xd5\"/></MODULE>" })
    {
        // Each text is loaded once as converted by fromUTF8 and once through decodeUtf8Text. The
        // two modules must end with the same state.
        SequencerTestModule fromBytes (&context, nullptr);
        SequencerTestModule fromReplaced (&context, nullptr);
        fromBytes.loadFromXmlText (juce::String::fromUTF8 (bytes));
        fromReplaced.loadFromXmlText (decodeUtf8Text (bytes, std::strlen (bytes)));
        EXPECT_EQ (fromBytes.getStateText(), fromReplaced.getStateText());
        EXPECT_EQ (fromBytes.getSequencerMode(), fromReplaced.getSequencerMode());
    }

    // A processing instruction followed by text inside an element would hang JUCE's parser: refused.
    module.loadFromXmlText ("<MODULE><?p?>x<MODULE_PARAM id=\"saveStateModuleType\" value=\"3\"/></MODULE>");
    module.loadFromXmlText ("<?xml version=\"1.0\"?><MODULE><MODULE_PARAM id=\"saveStateModuleType\" value=\"3\"/><?p?>x</MODULE>");
    EXPECT_EQ (module.getSequencerMode(), MODIFY);
    // The leading declaration is fine.
    module.loadFromXmlText ("<?xml version=\"1.0\"?><MODULE><MODULE_PARAM id=\"saveStateModuleType\" value=\"3\"/></MODULE>");
    // The same entry without the trailing instruction loads, and mode 3 reads as ADDING.
    EXPECT_EQ (module.getSequencerMode(), ADDING);
    // MODIFY is restored so that the final check can show the settings surviving an empty state.
    module.sequencerMode = MODIFY;

    // Byte counts the characters cannot carry (negative, or gigabytes) give an empty block.
    for (const auto* count : { "-5.AAAA", "2000000000.AAAA", "99999999999999999999.", "33..................................." })
    {
        module.loadFromXmlText (stateText ({ entry (keys::moduleData, count) }));
        EXPECT_EQ (module.pitchOffset, 3) << count;
    }
    // JUCE's own form still loads: 32 bytes in 43 characters.
    SequencerTestModule source (&context, nullptr);
    source.pitchOffset = -7;
    // A real module's block, encoded by JUCE itself, must load and carry pitchOffset -7 across.
    module.loadFromXmlText (stateText ({ entry (keys::moduleData, source.serialiseModuleData().toBase64Encoding()) }));
    EXPECT_EQ (module.pitchOffset, -7);
    module.pitchOffset = 3;

    // No entries at all: the state empties, the settings stay.
    module.loadFromXmlText ("<ANYTHING/>");
    EXPECT_EQ (module.getModuleXml().getNumChildElements(), 0);
    EXPECT_EQ (module.getSequencerMode(), MODIFY);
}
} // namespace
