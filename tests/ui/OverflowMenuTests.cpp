#include "tests/ui/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
// The wide overlay of an open editor, with its platform stand-ins replaced: the folder chooser
// keeps its callback for the test to answer, and opened folders and addresses are recorded.
struct WideOverlayFixture : EditorFixture
{
    WideOverlayFixture()
    {
        overlay.chooseFolder = [this] (std::function<void (const juce::File&)> done) {
            ++choosersOpened;
            pendingChoice = std::move (done);
        };
        overlay.openFolder = [this] (const juce::File& folder) { openedFolders.add (folder); };
        overlay.openManual = [this] (const juce::URL& address) { openedAddresses.add (address.toString (true)); };
    }

    UpdateState& update() { return processor.getUpdateState(); }
    // Refreshes of the open overlay, each drawn as the editor's refresh would have it drawn.
    void refreshTimes (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            overlay.refresh();
            render (overlay);
        }
    }

    OverflowMenu& openedOverlay()
    {
        openEditor();
        return editor->getPanel().getOverflowMenu();
    }

    OverflowMenu& overlay { openedOverlay() };
    std::function<void (const juce::File&)> pendingChoice;
    int choosersOpened = 0;
    juce::Array<juce::File> openedFolders;
    juce::StringArray openedAddresses;
};
} // namespace

TEST (OverflowMenu, TheDownloadButtonAppearsWithAnUpdateAndMakesRoomInTheTitle)
{
    WideOverlayFixture fixture;
    auto& overlay = fixture.overlay;

    fixture.refreshTimes (1);
    EXPECT_FALSE (overlay.getDownloadButton().isVisible());
    EXPECT_EQ (overlay.getTitle().getText(), juce::String ("Additional Controls"));
    EXPECT_EQ (overlay.getTitle().getBounds(), juce::Rectangle<int> (416, 32, 320, 32));

    fixture.update().updateAvailable.store (true);
    fixture.refreshTimes (1);
    EXPECT_TRUE (overlay.getDownloadButton().isVisible());
    EXPECT_TRUE (overlay.getDownloadButton().isEnabled());
    EXPECT_EQ (overlay.getDownloadButton().getButtonText(), juce::String ("Download update"));
    EXPECT_EQ (overlay.getDownloadButton().getBounds(), juce::Rectangle<int> (528, 28, 208, 32));
    EXPECT_EQ (overlay.getTitle().getText(), juce::String ("Controls"));
    EXPECT_EQ (overlay.getTitle().getBounds(), juce::Rectangle<int> (416, 32, 160, 32));

    // The narrow overlay has no download at all.
    auto& narrow = fixture.editor->getPanel().getMiniOverflowMenu();
    render (narrow);
    EXPECT_EQ (narrow.getTitle().getText(), juce::String ("Additional Controls"));
}

// A click disables the button while the folder is chosen; a dismissed chooser gives it back.
TEST (OverflowMenu, DismissingTheFolderChooserReenablesTheDownloadButton)
{
    WideOverlayFixture fixture;
    fixture.update().updateAvailable.store (true);
    fixture.refreshTimes (1);
    auto& button = fixture.overlay.getDownloadButton();

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        button.onClick();
        EXPECT_EQ (fixture.choosersOpened, attempt);
        EXPECT_FALSE (button.isEnabled());
        ASSERT_NE (fixture.pendingChoice, nullptr);

        fixture.pendingChoice (juce::File());
        EXPECT_TRUE (button.isEnabled()) << attempt;
        EXPECT_EQ (fixture.update().downloadStatus.load(), (int) UpdateState::downloadIdle);
        EXPECT_TRUE (fixture.update().downloadFolder.isEmpty());
    }
}

// The download status drives the button: dots step every sixth paint while downloading, then
// "Done! Open folder" opens the folder, or "Failed! Retry?" chooses a folder again.
TEST (OverflowMenu, TheDownloadButtonFollowsTheDownloadStatus)
{
    WideOverlayFixture fixture;
    auto& update = fixture.update();
    auto& button = fixture.overlay.getDownloadButton();
    update.updateAvailable.store (true);
    fixture.refreshTimes (1);
    button.onClick();
    EXPECT_FALSE (button.isEnabled());

    update.downloadStatus.store (UpdateState::downloadRunning);
    // One refresh has already counted down; the first step comes at the sixth refresh.
    fixture.refreshTimes (4);
    EXPECT_EQ (button.getButtonText(), juce::String ("Download update"));

    for (const auto* expected : { "Downloading.", "Downloading..", "Downloading...", "Downloading.", "Downloading.." })
    {
        fixture.refreshTimes (1);
        EXPECT_EQ (button.getButtonText(), juce::String (expected));
        fixture.refreshTimes (5);
        EXPECT_EQ (button.getButtonText(), juce::String (expected)) << "no step within six refreshes";
    }

    EXPECT_FALSE (button.isEnabled());

    const auto folder = fixture.home.settingsFolder().getSiblingFile ("Downloads");
    ASSERT_TRUE (folder.createDirectory());
    update.downloadFolder = folder.getFullPathName();
    update.downloadStatus.store (UpdateState::downloadDone);
    fixture.refreshTimes (1);
    EXPECT_EQ (button.getButtonText(), juce::String ("Done! Open folder"));
    EXPECT_TRUE (button.isEnabled());

    button.onClick();
    button.onClick();
    ASSERT_EQ (fixture.openedFolders.size(), 2);
    EXPECT_EQ (fixture.openedFolders[0], folder);
    EXPECT_EQ (fixture.choosersOpened, 1) << "opening the folder chooses nothing";

    // A folder that is gone, or a file, or no folder at all, opens nothing.
    const auto file = folder.getChildFile ("installer.exe");
    ASSERT_TRUE (file.create());
    for (const auto& path : { file.getFullPathName(), folder.getChildFile ("gone").getFullPathName(), juce::String(),
                              juce::String ("relative/path") })
    {
        update.downloadFolder = path;
        button.onClick();
        EXPECT_EQ (fixture.openedFolders.size(), 2) << path;
    }

    update.downloadStatus.store (UpdateState::downloadFailed);
    fixture.refreshTimes (1);
    EXPECT_EQ (button.getButtonText(), juce::String ("Failed! Retry?"));
    EXPECT_TRUE (button.isEnabled());
    button.onClick();
    EXPECT_EQ (fixture.choosersOpened, 2);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (fixture.openedFolders.size(), 2);
}

TEST (OverflowMenu, TheManualLinkOpensTheManualPage)
{
    WideOverlayFixture fixture;
    auto& link = fixture.overlay.getManualLink();
    EXPECT_EQ (link.getButtonText(), juce::String ("Manual"));
    EXPECT_TRUE (link.getTooltip().isEmpty());
    EXPECT_TRUE (fixture.overlay.getPageComponent (2).isParentOf (&link));

    link.onClick();
    ASSERT_EQ (fixture.openedAddresses.size(), 1);
    EXPECT_EQ (fixture.openedAddresses[0], juce::String (OverflowMenu::manualAddress));
    EXPECT_TRUE (juce::URL (OverflowMenu::manualAddress).isWellFormed());
}
} // namespace velmarin::test
