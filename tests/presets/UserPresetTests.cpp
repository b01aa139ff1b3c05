/*
 * Tests user presets: ConfigNames saves and imports into a Presets folder under the temporary
 * home's settings folder, and Presets::userPresets lists what is there. The fixture holds the
 * temporary home, a ConfigNames and a Presets whose state function counts its calls and returns
 * makeState("0.5"). Helpers write files byte for byte, list the shown names and snapshot the whole
 * home tree, so a test can show that a refused or failed call changed nothing. home is declared
 * first, so it exists before config and presets are built and is destroyed after them.
 */
#include <gtest/gtest.h>

#include "processor/ConfigNames.h"
#include "processor/Presets.h"
#include "tests/support/TestSupport.h"

#include <map>
#include <ostream>

namespace juce
{
// Readable failure messages.
inline void PrintTo (const StringArray& array, std::ostream* stream)
{
    *stream << "{ \"" << array.joinIntoString ("\", \"") << "\" }";
}

// Prints a File as its full path, so a failed comparison of files shows where each one points.
inline void PrintTo (const File& file, std::ostream* stream) { *stream << file.getFullPathName(); }
} // namespace juce

namespace
{
// Builds the two-PARAM state used as a preset body; the extra note attribute on the second PARAM
// lets the save test show that attributes beyond id and value are kept.
juce::XmlElement makeState (const juce::String& crossfade)
{
    juce::XmlElement state ("TOLVelmarin");
    auto* first = state.createNewChildElement ("PARAM");
    first->setAttribute ("id", "crossfadeWindow");
    first->setAttribute ("value", crossfade);
    auto* second = state.createNewChildElement ("PARAM");
    second->setAttribute ("id", "macroLooperBufferLengthSeconds");
    second->setAttribute ("value", "9.929999351501465");
    second->setAttribute ("note", "kept");
    return state;
}

using Snapshot = std::map<juce::String, juce::String>;

class PresetStoreTest : public testing::Test
{
protected:
    // The folder that saved presets are expected in; nothing here creates it.
    juce::File presetsFolder() const { return home.settingsFolder().getChildFile ("Presets"); }

    // The file of that exact name in the folder (getChildFile would read a leading '~').
    static juce::File fileIn (const juce::File& folder, const juce::String& fileName)
    {
        // Joins the path with a separator by hand, so that a name such as "~Pad" stays a literal
        // file name inside the folder.
        return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + fileName);
    }

    // Written in place: replaceWithText would need a longer temporary name beside it.
    static void writeFile (const juce::File& folder, const juce::String& fileName, const juce::String& text)
    {
        ASSERT_TRUE (folder.createDirectory());
        const auto file = fileIn (folder, fileName);
        // Removes any earlier file of that name first, so the append below leaves exactly text;
        // deleteFile also succeeds when there is nothing to delete.
        ASSERT_TRUE (file.deleteFile());
        // Writes with no Unicode conversion and no byte order mark, so the file holds exactly the
        // UTF-8 bytes of text.
        ASSERT_TRUE (file.appendText (text, false, false, nullptr));
    }

    juce::StringArray listedNames() const
    {
        juce::StringArray names;
        // Keeps whatever order userPresets returns; later tests expect it to be sorted.
        for (const auto& preset : presets.userPresets())
            names.add (preset.name);
        return names;
    }

    // Every file and folder under the temporary home, hidden ones included, with file contents.
    Snapshot snapshot() const
    {
        Snapshot result;
        // Searches recursively and matches every name. Keys are paths relative to home, and
        // folders map to a marker, so even a new empty folder changes the snapshot.
        for (const auto& entry : juce::RangedDirectoryIterator (home.folder(), true, "*",
                                                                juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();
            result[file.getRelativePathFrom (home.folder())] = file.isDirectory() ? "<folder>" : file.loadFileAsString();
        }
        return result;
    }

    velmarin::test::ScopedTemporaryHome home;
    ConfigNames config;
    int stateCalls = 0;
    // Members start in declaration order, so config is already built when its address is taken;
    // the lambda captures this to count calls.
    Presets presets { &config, [this] { ++stateCalls; return makeState ("0.5"); } };
};

// A new store has a current name that is set but empty, keeps the config pointer it was given, and
// calling stateFunction once runs the fixture's lambda once.
TEST_F (PresetStoreTest, StartsWithAnEmptyCurrentNameAndTheGivenStateFunction)
{
    ASSERT_TRUE (presets.currentPresetName.has_value());
    EXPECT_TRUE (presets.currentPresetName->isEmpty());
    EXPECT_EQ (presets.config, &config);

    const auto expected = makeState ("0.5");
    // Passing false makes attribute order count in the comparison.
    EXPECT_TRUE (presets.stateFunction().isEquivalentTo (&expected, false));
    EXPECT_EQ (stateCalls, 1);
}

// Saving "My Preset" writes the state as JUCE's default XML text, with a declaration, CRLF line
// ends and a long element wrapped. The file name has an underscore for the space, and listing
// turns it back into the name with a space.
TEST_F (PresetStoreTest, SavedPresetIsTheDefaultXmlTextUnderItsFileName)
{
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "\r\n"
                                  "<TOLVelmarin>\r\n"
                                  "  <PARAM id=\"crossfadeWindow\" value=\"0.5\"/>\r\n"
                                  "  <PARAM id=\"macroLooperBufferLengthSeconds\" value=\"9.929999351501465\"\r\n"
                                  "         note=\"kept\"/>\r\n"
                                  "</TOLVelmarin>\r\n";

    ASSERT_TRUE (config.savePreset ("My Preset", presets.stateFunction()));

    const auto file = presetsFolder().getChildFile ("My_Preset.velmarin");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected);
    // Compares the byte count with the UTF-8 length, so a leading byte order mark that the string
    // comparison might not show still fails.
    EXPECT_EQ (bytes.getSize(), expected.getNumBytesAsUTF8()) << "no byte order mark";

    const auto listed = presets.userPresets();
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0].name, "My Preset");
    EXPECT_EQ (listed[0].xml, expected);

    // Saving under the same name replaces the file without asking.
    ASSERT_TRUE (config.savePreset ("My Preset", makeState ("0.25")));
    // Only the crossfadeWindow attribute holds the quoted text "0.5", so this replace alters just
    // that value.
    EXPECT_EQ (file.loadFileAsString(), expected.replace ("\"0.5\"", "\"0.25\""));
    EXPECT_EQ (presets.userPresets().size(), 1);
}

// Lists only regular files whose extension matches in any case. A .txt file, a file named only
// "velmarin", a hidden temporary file and a folder ending in .velmarin are left out, and so is the
// file inside that folder. Names come back without the extension and sorted by character code, so
// uppercase sorts first: Beta, Upper, alpha, beta.
TEST_F (PresetStoreTest, ListsPresetFilesOnlySortedCaseSensitively)
{
    const auto folder = presetsFolder();
    writeFile (folder, "alpha.velmarin", "<TOLVelmarin/>");
    writeFile (folder, "beta.velmarin", "not xml at all");
    writeFile (folder, "Beta.velmarin", "");
    writeFile (folder, "Upper.VELMARIN", "<upper/>"); // the extension matches in any case, as JUCE lists here
    writeFile (folder, "notes.txt", "<TOLVelmarin/>");
    writeFile (folder, "velmarin", "<TOLVelmarin/>");
    writeFile (folder, ".My_Preset_temp1a2b.velmarin", "<TOLVelmarin/>");
    writeFile (folder.getChildFile ("Folder.velmarin"), "inner.velmarin", "<TOLVelmarin/>");

    const auto listed = presets.userPresets();
    // ASSERT keeps the indexed loop below within the four expected entries.
    ASSERT_EQ (listed.size(), 4);

    // Whatever a listed file holds is handed over as it is.
    const std::pair<const char*, const char*> expected[] = {
        { "Beta", "" }, { "Upper", "<upper/>" }, { "alpha", "<TOLVelmarin/>" }, { "beta", "not xml at all" },
    };
    for (int i = 0; i < listed.size(); ++i)
    {
        EXPECT_EQ (listed[i].name, juce::String (expected[i].first));
        EXPECT_EQ (listed[i].xml, juce::String (expected[i].second));
    }
}

// Both files list as "A B", because the listing turns underscores into spaces; two files can
// therefore show the same name.
TEST_F (PresetStoreTest, UnderscoresAndSpacesInFileNamesListAlike)
{
    writeFile (presetsFolder(), "A_B.velmarin", "<TOLVelmarin/>");
    writeFile (presetsFolder(), "A B.velmarin", "<TOLVelmarin/>");

    EXPECT_EQ (listedNames(), juce::StringArray ({ "A B", "A B" }));
}

// Each case maps a name to its file, saves it, and requires exactly that one file and a listing
// that gives the name back. A leading space becomes an underscore, "Lead." gets the extension
// after its own dot, and "~Pad" stays a literal name inside the folder.
TEST_F (PresetStoreTest, UnusualButPlainNamesStayInsideTheFolder)
{
    struct Case { juce::String name; juce::String fileName; };
    const Case cases[] = {
        { "~Pad", "~Pad.velmarin" },
        { "A..B", "A..B.velmarin" },
        { "Lead.", "Lead..velmarin" },
        { " Lead", "_Lead.velmarin" },
        { "Bass.Lead", "Bass.Lead.velmarin" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 Pad"), juce::String::fromUTF8 ("Caf\xc3\xa9_Pad.velmarin") },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        // Each case starts without the folder, so savePreset must create it and the single-file
        // check sees only this case's file.
        ASSERT_TRUE (presetsFolder().deleteRecursively());

        EXPECT_EQ (config.presetFileForName (testCase.name), fileIn (presetsFolder(), testCase.fileName));
        EXPECT_TRUE (config.savePreset (testCase.name, makeState ("0.5")));

        const auto files = presetsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileName(), testCase.fileName);
        EXPECT_EQ (listedNames(), juce::StringArray (testCase.name));
    }

    // Nothing was written anywhere else under the home folder.
    const auto presetsPath = presetsFolder().getRelativePathFrom (home.folder());
    // A path passes only if it lies under the presets folder or is one of that folder's parents;
    // any other entry was written somewhere else.
    for (const auto& [path, content] : snapshot())
        EXPECT_TRUE (path.startsWith (presetsPath) || presetsPath.startsWith (path)) << path;
}

TEST_F (PresetStoreTest, NamesThatMakeNoPlainFileNameAreRefusedAndChangeNothing)
{
    const auto outside = home.folder().getChildFile ("outside");
    const juce::String refused[] = { "", "   ", "___", " _ ", ".", "..", "...", ".hidden",
                                     "../Escape", "../../../../Escape", "a/b", outside.getFullPathName() + "/abs",
                                     "a\\b", "..\\up" };

    writeFile (presetsFolder(), "Existing.velmarin", "<TOLVelmarin/>");
    writeFile (outside, "abs.velmarin", "<mine/>");
    // Taken after both files exist, so any write or delete by a refused save shows up as a
    // difference.
    const auto before = snapshot();

    for (const auto& name : refused)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (ConfigNames::isUsablePresetName (name));
        EXPECT_EQ (config.presetFileForName (name), juce::File());
        EXPECT_FALSE (config.savePreset (name, makeState ("0.5")));
        EXPECT_EQ (snapshot(), before);
    }

    EXPECT_EQ (listedNames(), juce::StringArray ("Existing"));
}

// Covers three failing saves: a plain file where the folder belongs, a name whose temporary file
// is too long, and the same name with a preset already present. Each must return false, add
// nothing that lists and leave existing text unchanged.
TEST_F (PresetStoreTest, FailedSaveLeavesNothingThatLists)
{
    // A plain file where the presets folder belongs: the folder cannot be made.
    writeFile (home.settingsFolder(), "Presets", "not a folder");
    const auto before = snapshot();
    EXPECT_FALSE (config.savePreset ("My Preset", makeState ("0.5")));
    EXPECT_EQ (snapshot(), before);
    EXPECT_TRUE (presets.userPresets().isEmpty());
    ASSERT_TRUE (home.settingsFolder().getChildFile ("Presets").deleteFile());

    // The preset's own file name fits, but the temporary file beside it has too long a name:
    // the empty placeholder must not stay behind.
    const auto longName = juce::String::repeatedString ("a", 240);
    ASSERT_TRUE (presetsFolder().createDirectory());
    EXPECT_FALSE (config.savePreset (longName, makeState ("0.5")));
    // The folder must stay empty: neither the temporary file nor an empty file under the preset's
    // name remains.
    EXPECT_TRUE (presetsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    EXPECT_TRUE (presets.userPresets().isEmpty());

    // An existing preset of that name keeps its text.
    writeFile (presetsFolder(), longName + ".velmarin", "<TOLVelmarin/>");
    EXPECT_FALSE (config.savePreset (longName, makeState ("0.5")));
    EXPECT_EQ (presetsFolder().getChildFile (longName + ".velmarin").loadFileAsString(), "<TOLVelmarin/>");
    // One entry only, so the failed save left nothing beside the existing file.
    EXPECT_EQ (presetsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// Of nine chosen files, the test expects only the three that parse as XML and have usable base
// names to be stored, rewritten with the default declaration and CRLF line ends. The root tag is
// not checked, so "<other kind>" is imported and replaces the older preset of that name. Broken,
// plain-text, empty, hidden, underscore-only and missing files are skipped, and the callback runs
// once.
TEST_F (PresetStoreTest, ImportStoresWellFormedFilesUnderTheirOwnNames)
{
    const auto source = home.folder().getChildFile ("Downloads");
    writeFile (source, "My Preset.velmarin",
               "<?xml version=\"1.0\"?>\n<TOLVelmarin><PARAM id=\"crossfadeWindow\" value=\"0.5\"/></TOLVelmarin>\n");
    writeFile (source, "Bass.Lead.velmarin", "<TOLVelmarin/>");
    writeFile (source, "Other.velmarin", "<other kind=\"1\"/>");
    writeFile (source, "Broken.velmarin", "<TOLVelmarin><PARAM></TOLVelmarin>");
    writeFile (source, "Plain.velmarin", "just some text");
    writeFile (source, "Empty.velmarin", "");
    writeFile (source, ".hidden.velmarin", "<TOLVelmarin/>");
    writeFile (source, "___.velmarin", "<TOLVelmarin/>");
    writeFile (presetsFolder(), "Other.velmarin", "<old/>");

    juce::Array<juce::File> chosen;
    for (const auto* name : { "My Preset.velmarin", "Bass.Lead.velmarin", "Other.velmarin", "Broken.velmarin",
                              "Plain.velmarin", "Empty.velmarin", ".hidden.velmarin", "___.velmarin", "Missing.velmarin" })
        chosen.add (source.getChildFile (name));

    int completions = 0;
    // The return value is the number of files stored.
    EXPECT_EQ (config.importChosenFiles (chosen, [&completions] { ++completions; }), 3);
    EXPECT_EQ (completions, 1);

    const auto declaration = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");
    const auto folder = presetsFolder();
    EXPECT_EQ (folder.getChildFile ("My_Preset.velmarin").loadFileAsString(),
               declaration + "<TOLVelmarin>\r\n  <PARAM id=\"crossfadeWindow\" value=\"0.5\"/>\r\n</TOLVelmarin>\r\n");
    EXPECT_EQ (folder.getChildFile ("Bass.Lead.velmarin").loadFileAsString(), declaration + "<TOLVelmarin/>\r\n");
    EXPECT_EQ (folder.getChildFile ("Other.velmarin").loadFileAsString(), declaration + "<other kind=\"1\"/>\r\n");

    const auto stored = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    // Exactly three entries, so none of the skipped files left anything behind.
    EXPECT_EQ (stored.size(), 3);
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Bass.Lead", "My Preset", "Other" }));
}

// With no files chosen, import returns 0 and still runs the callback once; a null callback is
// accepted and nothing is stored.
TEST_F (PresetStoreTest, CancelledImportStillCompletes)
{
    int completions = 0;
    EXPECT_EQ (config.importChosenFiles (juce::Array<juce::File>(), [&completions] { ++completions; }), 0);
    EXPECT_EQ (completions, 1);
    EXPECT_EQ (config.importChosenFiles (juce::Array<juce::File>(), nullptr), 0);
    EXPECT_TRUE (presets.userPresets().isEmpty());
}
} // namespace
