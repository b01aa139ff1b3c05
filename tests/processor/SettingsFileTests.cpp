/*
 * Tests the per-user settings document, with each test run under a fresh temporary home so that
 * processor construction, the ConfigNames helper and direct file writes all touch a private
 * settings folder. A test writes the file with writeSettings before constructing a processor,
 * because the processor reads tooltips and window scale when it is built. The cases cover creating
 * the default document, reading attributes (including malformed values and unparseable files),
 * rewriting only the changed child, removing a former file, failed saves, and saves that a
 * concurrent reader must never catch half-written.
 */
#include <gtest/gtest.h>

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"

#include <thread>

namespace
{
// The exact bytes of a default document, with the XML declaration, a blank line and CRLF line
// ends; files are compared to it byte for byte, so any change to the writer's format must be
// repeated here.
const juce::String defaultDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                     "<config Version=\"1.0\">\r\n"
                                     "  <tooltips attr=\"1\"/>\r\n"
                                     "</config>\r\n";

class SettingsFileTest : public testing::Test
{
protected:
    juce::File settingsFile() const { return home.settingsFolder().getChildFile ("config.user"); }

    // Creates the folder first, since a test can write settings before any processor or
    // ConfigNames has made it.
    void writeSettings (const juce::String& text) const
    {
        home.settingsFolder().createDirectory();
        // A fatal assertion inside a helper only returns from the helper, so a failed write still
        // lets the calling test continue to its own checks.
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    // A new temporary home for each test, so the settings folder starts out absent, which the
    // first test asserts.
    velmarin::test::ScopedTemporaryHome home;
};

TEST_F (SettingsFileTest, FirstConstructionCreatesFoldersAndTheDefaultDocument)
{
    ASSERT_FALSE (home.settingsFolder().exists());

    PellitonV1AudioProcessor processor;

    EXPECT_TRUE (home.settingsFolder().isDirectory());
    EXPECT_EQ (settingsFile().loadFileAsString(), defaultDocument);
    EXPECT_TRUE (processor.areTooltipsEnabled());
    EXPECT_DOUBLE_EQ (processor.getUiScale(), 1.0);
}

TEST_F (SettingsFileTest, ReadsTooltipsAndScaleFromAttributes)
{
    struct Case { const char* document; bool tooltips; double scale; bool rewritten; };
    // A missing element gives the default (tooltips on, scale 1.0), but a windowSize without attr
    // or with text like "big" gives 0.0; " Yes" reads as on, while "false" and "0" read as off.
    // Only an empty or unparseable file is replaced by the default document; any parseable one,
    // even without a Version attribute, is left as written.
    const Case cases[] = {
        { "<config><windowSize attr=\"1.25\"/><tooltips attr=\"false\"/></config>", false, 1.25, false },
        { "<config/>", true, 1.0, false },
        { "<config><windowSize/></config>", true, 0.0, false },
        { "<config><tooltips attr=\" Yes\"/><windowSize attr=\"2.0\"/></config>", true, 2.0, false },
        { "<config><tooltips attr=\"0\"/><windowSize attr=\"big\"/></config>", false, 0.0, false },
        { "<config><tooltips/></config>", true, 1.0, false },
        { "", true, 1.0, true },
        { "<config><unclosed></config>", true, 1.0, true },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.document);
        writeSettings (testCase.document);

        // A new processor on each pass, so it reads the file just written rather than values
        // already loaded.
        PellitonV1AudioProcessor processor;

        EXPECT_EQ (processor.areTooltipsEnabled(), testCase.tooltips);
        EXPECT_DOUBLE_EQ (processor.getUiScale(), testCase.scale);
        EXPECT_EQ (settingsFile().loadFileAsString(), testCase.rewritten ? defaultDocument : juce::String (testCase.document));
    }
}

TEST_F (SettingsFileTest, UnchangedScaleWritesNothingAndNewScaleGoesLast)
{
    writeSettings ("<config><windowSize attr=\"1.5\"/><tooltips attr=\"1\"/></config>");
    PellitonV1AudioProcessor processor;
    ASSERT_DOUBLE_EQ (processor.getUiScale(), 1.5);

    // With the file gone, any write by setUiScale would show up as the file reappearing.
    ASSERT_TRUE (settingsFile().deleteFile());
    processor.setUiScale (1.5);
    EXPECT_FALSE (settingsFile().exists());

    // The Version attribute is given here so that the root in the expected rewrite matches it.
    writeSettings ("<config Version=\"1.0\"><windowSize attr=\"1.5\"/><tooltips attr=\"1\"/></config>");
    processor.setUiScale (2.0);
    EXPECT_DOUBLE_EQ (processor.getUiScale(), 2.0);
    // The rewrite keeps the tooltips child where it was, moves windowSize to the end with the new
    // value, and writes the default format.
    EXPECT_EQ (settingsFile().loadFileAsString(),
               juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                             "<config Version=\"1.0\">\r\n"
                             "  <tooltips attr=\"1\"/>\r\n"
                             "  <windowSize attr=\"2.0\"/>\r\n"
                             "</config>\r\n"));
}

TEST_F (SettingsFileTest, TooltipsSwitchRewritesOnlyItsChild)
{
    // Two tooltips children: the switch removes both and appends a single one after the untouched
    // other child.
    writeSettings ("<config Version=\"1.0\"><tooltips attr=\"1\"/><other keep=\"yes\"/><tooltips attr=\"1\"/></config>");
    ConfigNames names;

    EXPECT_TRUE (names.setTooltipsEnabled (false));
    EXPECT_EQ (settingsFile().loadFileAsString(),
               juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                             "<config Version=\"1.0\">\r\n"
                             "  <other keep=\"yes\"/>\r\n"
                             "  <tooltips attr=\"0\"/>\r\n"
                             "</config>\r\n"));
}

TEST_F (SettingsFileTest, FormerSettingsFileIsRemovedAtFirstAccess)
{
    home.settingsFolder().createDirectory();
    auto former = home.settingsFolder().getChildFile ("config.txt");
    ASSERT_TRUE (former.replaceWithText ("old"));

    ConfigNames names;
    // Asking for the settings file is enough to delete the former config.txt.
    names.getConfigFile();

    EXPECT_FALSE (former.exists());
}

TEST_F (SettingsFileTest, SaveFailsForNullAndForAnUnwritableFolder)
{
    ConfigNames names;
    EXPECT_FALSE (names.saveConfig (nullptr));

    // A file where the maker's folder should be: the settings folder cannot be created.
    auto configRoot = home.folder().getChildFile (".config");
    configRoot.createDirectory();
    // A plain file stands where the maker's folder would go, so the settings folder beneath it
    // cannot be made.
    ASSERT_TRUE (configRoot.getChildFile ("TolvaneSound").replaceWithText ("in the way"));

    auto document = names.createDefaultDocument();
    EXPECT_FALSE (names.saveConfig (document.get()));
    EXPECT_FALSE (names.setTooltipsEnabled (false)) << "a switch that could not be written is not reported as saved";

    // A processor built when nothing can be saved still reports the defaults, tooltips on and
    // scale 1.0.
    PellitonV1AudioProcessor processor;
    EXPECT_TRUE (processor.areTooltipsEnabled());
    EXPECT_DOUBLE_EQ (processor.getUiScale(), 1.0);
}

// Another instance reading while this one saves must always see a whole document, or it would
// replace the user's settings with the defaults.
TEST_F (SettingsFileTest, ConcurrentReaderNeverSeesAPartialDocument)
{
    ConfigNames writer;
    writeSettings (defaultDocument);

    auto document = writer.loadConfig();
    // Forty children of 200 characters make each save about 8000 bytes larger, so a write that is
    // not atomic stays visible long enough for the reader to catch it.
    for (int i = 0; i < 40; ++i)
        document->createNewChildElement ("padding")->setAttribute ("text", juce::String::repeatedString ("x", 200));

    std::atomic<bool> done { false };
    std::atomic<int> partialReads { 0 };
    std::atomic<int> reads { 0 };

    std::thread reader ([&] {
        while (! done.load())
        {
            auto text = settingsFile().loadFileAsString();
            // A document that fails to parse means the reader saw a file that was partly written.
            if (juce::parseXML (text) == nullptr)
                ++partialReads;
            ++reads;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        document->setAttribute ("generation", i);
        ASSERT_TRUE (writer.saveConfig (document.get()));
    }

    done.store (true);
    reader.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (partialReads.load(), 0);
    // The last of the 300 saves, generation 299, is the one on disk.
    EXPECT_EQ (juce::parseXML (settingsFile())->getIntAttribute ("generation"), 299);

    // No temporary files are left behind.
    EXPECT_EQ (home.settingsFolder().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
} // namespace
