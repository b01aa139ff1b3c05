/*
 * Exercises the presets browser on its own: the stock and user lists with their tabs, one
 * selection across both lists, loading with or without erasing loops, create mode and its name
 * checks, closing by click or Escape, import and open-folder through replaceable functions, how an
 * entry is drawn, and where the panel holds it. The helpers read entry texts and selection flags
 * in list order, and writeUserPreset puts a preset file on disk while leaving the processor as it
 * was. showAndRefresh is called whenever presets have been written, so the lists reflect the
 * folder. Most tests share BrowserFixture, which builds a temporary home, a processor and a
 * browser sized 768 by 580.
 */
#include "tests/support/EngineTestSupport.h"
#include "tests/ui/EditorTestSupport.h"
#include "ui/PresetsComponent.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
// Each entry's button text in list order, for comparison with expected names.
juce::StringArray names (PresetsComponent::PresetListComponent& list)
{
    juce::StringArray result;

    for (auto* item : list.getItems())
        result.add (item->getButtonText());

    return result;
}

// Each entry's selected flag in list order.
juce::Array<bool> selection (PresetsComponent::PresetListComponent& list)
{
    juce::Array<bool> result;

    for (auto* item : list.getItems())
        result.add (item->isSelected());

    return result;
}

// How many entries of one list are selected, used to check that a list never holds more than one.
int selectedCount (PresetsComponent::PresetListComponent& list)
{
    int count = 0;

    for (auto* item : list.getItems())
        count += item->isSelected() ? 1 : 0;

    return count;
}

// A preset file in the user's presets folder holding the processor's state with one value changed.
void writeUserPreset (PellitonV1AudioProcessor& processor, const juce::String& name, const char* parameterId, float value)
{
    // The plain value is set through its normalised form, the full state XML is saved under the
    // name, and the old normalised value is put back, so only the file carries the changed value.
    // A failed ASSERT_TRUE here returns from this helper only, not from the calling test.
    auto* parameter = processor.getParameterState().getParameter (parameterId);
    const auto old = parameter->getValue();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    ASSERT_TRUE (processor.getPresets().config->savePreset (name, processor.getStateXml()));
    parameter->setValueNotifyingHost (old);
}

// The raw value is in the parameter's plain units, so 12 percent reads as 12.
float value (PellitonV1AudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

// Members are built in declaration order, so the temporary home exists before the processor and
// the processor before the browser bound to it; they are destroyed in reverse.
struct BrowserFixture
{
    BrowserFixture() : browser (processor)
    {
        // The same 768 by 580 area the panel gives the browser.
        browser.setBounds (0, 0, 768, 580);
    }

    ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    PresetsComponent browser;
};

// True only when every component in shown is visible and every one in hidden is not; empty lists
// pass trivially.
bool visibleOnly (std::initializer_list<juce::Component*> shown, std::initializer_list<juce::Component*> hidden)
{
    for (auto* component : shown)
        if (! component->isVisible())
            return false;

    for (auto* component : hidden)
        if (component->isVisible())
            return false;

    return true;
}
} // namespace

// With no user presets the stock list is shown and its tab is current; with one, the user list.
// Each list is as long as its own entries.
TEST (PresetsBrowser, ShowsTheUserListWhenThereAreUserPresets)
{
    BrowserFixture f;
    EXPECT_FALSE (f.browser.isVisible()) << "hidden until shown";
    f.browser.showAndRefresh();
    EXPECT_TRUE (f.browser.isVisible());
    EXPECT_TRUE (f.browser.getStockViewport().isVisible());
    EXPECT_FALSE (f.browser.getUserViewport().isVisible());
    EXPECT_EQ (f.browser.getStockTabState(), PageSwitcherButtonLookAndFeel::currentTab);
    EXPECT_EQ (f.browser.getUserTabState(), PageSwitcherButtonLookAndFeel::otherTab);
    // Nine stock entries of 40 each plus 32 give 9 x 40 + 32 = 392; the empty user list is only
    // the 32.
    EXPECT_EQ (f.browser.getStockList().getItems().size(), 9);
    EXPECT_EQ (f.browser.getStockList().getHeight(), 40 * 9 + 32);
    EXPECT_EQ (f.browser.getStockViewport().getBounds(), juce::Rectangle<int> (416, 120, 320, 348));
    EXPECT_EQ (f.browser.getUserList().getHeight(), 32);

    // Written in reverse alphabetical order, yet the list below shows Alpha before Zebra.
    writeUserPreset (f.processor, "Zebra", "wetVolumePercent", 10.0f);
    writeUserPreset (f.processor, "Alpha", "wetVolumePercent", 20.0f);
    f.browser.showAndRefresh();
    EXPECT_TRUE (f.browser.getUserViewport().isVisible());
    EXPECT_FALSE (f.browser.getStockViewport().isVisible());
    EXPECT_EQ (f.browser.getUserTabState(), PageSwitcherButtonLookAndFeel::currentTab);
    EXPECT_EQ (names (f.browser.getUserList()), juce::StringArray ("Alpha", "Zebra"));
    EXPECT_EQ (f.browser.getUserList().getHeight(), 40 * 2 + 32);
    // The second entry starts one row down at y 40 and is 314 wide inside the 320-wide viewport.
    EXPECT_EQ (f.browser.getUserList().getItems()[1]->getBounds(), juce::Rectangle<int> (0, 40, 314, 40));

    // The tab click only switches the visible list and the tab states.
    f.browser.getStockTab().onClick();
    EXPECT_TRUE (f.browser.getStockViewport().isVisible());
    EXPECT_FALSE (f.browser.getUserViewport().isVisible());
    EXPECT_EQ (f.browser.getStockTabState(), PageSwitcherButtonLookAndFeel::currentTab);
}

// Selecting in one list and then the other leaves one entry selected; the load pair replaces
// the folder and import pair; loading applies the preset and closes the browser.
TEST (PresetsBrowser, SelectsAcrossListsAndLoads)
{
    BrowserFixture f;
    writeUserPreset (f.processor, "Quiet", "wetVolumePercent", 12.0f);
    f.browser.showAndRefresh();
    auto& b = f.browser;

    EXPECT_TRUE (visibleOnly ({ &b.getOpenFolderButton(), &b.getImportButton(), &b.getCreateButton() },
                              { &b.getLoadButton(), &b.getLoadEraseButton() }));
    // With no selection the load click leaves the browser open.
    b.getLoadButton().onClick();
    EXPECT_TRUE (b.isVisible()) << "nothing selected: nothing loaded";

    // Selecting an entry swaps the button pairs, with load taking the open-folder button's place.
    b.getUserList().getItems()[0]->onClick();
    EXPECT_EQ (selection (b.getUserList()), juce::Array<bool> (true));
    EXPECT_EQ (b.getSelectedName(), juce::String ("Quiet"));
    EXPECT_TRUE (visibleOnly ({ &b.getLoadButton(), &b.getLoadEraseButton() }, { &b.getOpenFolderButton(), &b.getImportButton() }));
    EXPECT_TRUE (b.getLoadButton().isEnabled());
    EXPECT_EQ (b.getLoadButton().getBounds(), b.getOpenFolderButton().getBounds());

    // A stock selection clears the user one; a second click in the stock list moves its single
    // selection.
    b.getStockTab().onClick();
    b.getStockList().getItems()[2]->onClick();
    EXPECT_EQ (selectedCount (b.getUserList()), 0);
    EXPECT_EQ (selectedCount (b.getStockList()), 1);
    EXPECT_TRUE (b.getStockList().getItems()[2]->isSelected());
    b.getStockList().getItems()[4]->onClick();
    EXPECT_EQ (selectedCount (b.getStockList()), 1) << "one entry per list";

    b.getUserTab().onClick();
    b.getUserList().getItems()[0]->onClick();
    // Loading applies the 12 percent stored in the file, though writeUserPreset restored the live
    // value, records the name as current and closes the browser.
    b.getLoadButton().onClick();
    EXPECT_FALSE (b.isVisible());
    EXPECT_FLOAT_EQ (value (f.processor, "wetVolumePercent"), 12.0f);
    EXPECT_EQ (f.processor.getPresets().currentPresetName, juce::String ("Quiet"));
}

// "Load preset" keeps the running loops, "Load preset and erase loops" stops them (observed on a
// prepared processor through its next block).
TEST (PresetsBrowser, LoadKeepsTheLoopsAndLoadWithEraseStopsThem)
{
    // Each pass builds a fresh prepared engine, so the erase pass does not inherit the first
    // pass's loop.
    for (const bool erase : { false, true })
    {
        Engine engine;
        engine.prepare();
        PresetsComponent browser (engine.processor);
        browser.setBounds (0, 0, 768, 580);
        browser.showAndRefresh();

        auto& slot = *engine.processor.getLooper (0);
        startPlaying (slot, 48000, 480, tone (200.0, 0.2f));
        engine.run (512);
        // A slot must already be playing, confirmed after one 512-sample block, before a load can
        // show whether loops survive it.
        ASSERT_EQ (slot.getState(), Looper::playing);

        browser.getStockList().getItems()[0]->onClick();
        (erase ? browser.getLoadEraseButton() : browser.getLoadButton()).onClick();
        // The effect on the loops is seen only after the next block is processed.
        engine.run (512);
        EXPECT_EQ (engine.processor.getLooper (0)->getState() == Looper::playing, ! erase) << "erase " << erase;
        // Either button records the loaded stock entry's text as the current preset name.
        EXPECT_EQ (engine.processor.getPresets().currentPresetName, browser.getStockList().getItems()[0]->getButtonText());
    }
}

// Create mode: "My Preset" is saved as My_Preset.velmarin and listed; blank names are ignored,
// names that cannot be files are refused with a message and keep the typed name.
TEST (PresetsBrowser, CreatesAndSavesPresets)
{
    BrowserFixture f;
    auto& b = f.browser;
    b.showAndRefresh();
    b.getCreateButton().onClick();

    EXPECT_TRUE (visibleOnly ({ &b.getNameEditor(), &b.getSaveButton(), &b.getCancelButton() },
                              { &b.getUserTab(), &b.getStockTab(), &b.getUserViewport(), &b.getStockViewport(), &b.getLoadButton(),
                                &b.getCreateButton(), &b.getOpenFolderButton(), &b.getImportButton() }));
    // The three create-mode controls stack in the right column at x 416, each 320 wide and 48
    // below the one above.
    EXPECT_EQ (b.getNameEditor().getBounds(), juce::Rectangle<int> (416, 72, 320, 32));
    EXPECT_EQ (b.getCancelButton().getBounds(), juce::Rectangle<int> (416, 120, 320, 32));
    EXPECT_EQ (b.getSaveButton().getBounds(), juce::Rectangle<int> (416, 168, 320, 32));

    // A whitespace-only name is ignored silently: create mode stays and no error is shown.
    b.getNameEditor().setText ("   ");
    b.getSaveButton().onClick();
    EXPECT_TRUE (b.getNameEditor().isVisible()) << "a blank name is not saved";
    EXPECT_FALSE (b.getSaveErrorLabel().isVisible());

    // Names with a path separator, a parent step or a leading dot are refused; the typed text
    // stays for editing and the error label appears.
    for (const auto* refused : { "../outside", ".hidden", "a/b" })
    {
        b.getNameEditor().setText (refused);
        b.getSaveButton().onClick();
        EXPECT_TRUE (b.getNameEditor().isVisible()) << refused;
        EXPECT_EQ (b.getNameEditor().getText(), refused);
        EXPECT_TRUE (b.getSaveErrorLabel().isVisible()) << refused;
    }

    const auto folder = f.processor.getPresets().config->presetsFolder();
    // A non-recursive search for any file shows the presets folder still empty.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 0) << "nothing written for refused names";
    // The parent-step name must not have written a file beside the presets folder.
    EXPECT_FALSE (folder.getParentDirectory().getChildFile ("outside.velmarin").exists());

    // Surrounding spaces are dropped; the inner space becomes an underscore in the file name,
    // while the list shows the name with its space.
    b.getNameEditor().setText ("  My Preset ");
    b.getSaveButton().onClick();
    EXPECT_TRUE (folder.getChildFile ("My_Preset.velmarin").existsAsFile());
    EXPECT_EQ (names (b.getUserList()), juce::StringArray ("My Preset"));
    EXPECT_TRUE (visibleOnly ({ &b.getUserTab(), &b.getStockTab(), &b.getUserViewport(), &b.getCreateButton(), &b.getOpenFolderButton(),
                                &b.getImportButton() },
                              { &b.getNameEditor(), &b.getSaveButton(), &b.getCancelButton(), &b.getStockViewport(),
                                &b.getLoadButton(), &b.getSaveErrorLabel() }));

    // The next create starts from an empty editor.
    b.getCreateButton().onClick();
    EXPECT_TRUE (b.getNameEditor().isEmpty());
}

// Cancel returns to the user tab; reopened while in create mode the browser keeps create mode's
// controls alone on screen.
TEST (PresetsBrowser, CreateModeSurvivesClosingAndCancelReturnsToTheUserTab)
{
    BrowserFixture f;
    auto& b = f.browser;
    b.showAndRefresh();
    EXPECT_TRUE (b.getStockViewport().isVisible());
    b.getCreateButton().onClick();
    b.getNameEditor().setText ("Half typed");

    // A press at x 100 lies in the left half, so it closes the browser in the middle of typing.
    b.mouseDown (mouseEvent (b, { 100.0f, 100.0f }, { 100.0f, 100.0f }, false));
    EXPECT_FALSE (b.isVisible());
    b.showAndRefresh();
    EXPECT_TRUE (b.isVisible());
    EXPECT_TRUE (visibleOnly ({ &b.getNameEditor(), &b.getSaveButton(), &b.getCancelButton() },
                              { &b.getUserTab(), &b.getStockTab(), &b.getUserViewport(), &b.getStockViewport(), &b.getCreateButton(),
                                &b.getOpenFolderButton(), &b.getImportButton(), &b.getLoadButton() }));
    EXPECT_EQ (b.getStockList().getItems().size(), 9) << "the lists are refreshed all the same";

    // Cancel leaves create mode and shows the user tab, even though the stock list was showing
    // before create mode was entered.
    b.getCancelButton().onClick();
    EXPECT_TRUE (visibleOnly ({ &b.getUserTab(), &b.getStockTab(), &b.getUserViewport(), &b.getCreateButton(), &b.getOpenFolderButton() },
                              { &b.getNameEditor(), &b.getStockViewport(), &b.getLoadButton() }));
    EXPECT_EQ (b.getUserTabState(), PageSwitcherButtonLookAndFeel::currentTab);
}

// The browser closes on a press in the dimmed left half and on a plain Escape.
TEST (PresetsBrowser, ClosesByClickOutsideAndEscape)
{
    BrowserFixture f;
    auto& b = f.browser;

    struct ClickCase
    {
        float x;
        bool closes;
    };

    // The border lies just below 384: 383.4 still closes, 383.6 does not, and 384 onwards is
    // inside the browser's right half.
    for (const auto& c : { ClickCase { 383.0f, true }, ClickCase { 383.4f, true }, ClickCase { 383.6f, false }, ClickCase { 384.0f, false },
                           ClickCase { 600.0f, false }, ClickCase { 0.0f, true } })
    {
        b.showAndRefresh();
        b.mouseDown (mouseEvent (b, { c.x, 300.0f }, { c.x, 300.0f }, false));
        EXPECT_EQ (! b.isVisible(), c.closes) << c.x;
    }

    struct KeyCase
    {
        juce::KeyPress key;
        bool closes;
    };

    // Only an Escape with no modifier closes; keyPressed returns true exactly when it does, so
    // other keys are not consumed.
    for (const auto& c : { KeyCase { juce::KeyPress (juce::KeyPress::escapeKey), true },
                           KeyCase { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
                           KeyCase { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
                           KeyCase { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
                           KeyCase { juce::KeyPress ('a'), false } })
    {
        // Reopened on each pass because a closing case leaves the browser hidden.
        b.showAndRefresh();
        EXPECT_EQ (b.keyPressed (c.key), c.closes);
        EXPECT_EQ (! b.isVisible(), c.closes);
    }
}

// Import and open folder go through the replaceable platform functions; an import finishing
// after the browser is gone does nothing.
TEST (PresetsBrowser, ImportsAndOpensTheFolder)
{
    // Built by hand instead of with the fixture so the browser can be destroyed while the
    // processor lives on.
    const ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    auto browser = std::make_unique<PresetsComponent> (processor);
    browser->setBounds (0, 0, 768, 580);

    std::function<void()> pendingCompletion;
    // The stub keeps the completion instead of showing a chooser, so the test decides when it
    // runs.
    browser->chooseFilesToImport = [&] (std::function<void()> completion) { pendingCompletion = std::move (completion); };
    juce::File shownFolder;
    browser->showFolder = [&] (const juce::File& folder) { shownFolder = folder; };

    browser->showAndRefresh();
    browser->getOpenFolderButton().onClick();
    EXPECT_EQ (shownFolder, processor.getPresets().config->presetsFolder());

    const auto source = home.settingsFolder().getParentDirectory().getChildFile ("Imported_Loop.velmarin");
    ASSERT_TRUE (source.replaceWithText (processor.getStateXml().toString()));

    browser->getImportButton().onClick();
    ASSERT_TRUE (pendingCompletion != nullptr);
    // The chosen file is imported, the count returned, and the pending completion handed over,
    // which refreshes the still visible browser; the underscore in the file name shows as a space
    // in the list.
    EXPECT_EQ (processor.getPresets().config->importChosenFiles (juce::Array<juce::File> { source }, pendingCompletion), 1);
    EXPECT_EQ (names (browser->getUserList()), juce::StringArray ("Imported Loop")) << "the visible browser refreshes";

    // Hidden meanwhile: no refresh. Gone: nothing at all.
    browser->getImportButton().onClick();
    // Hidden before the completion runs, which must not show the browser again.
    browser->setVisible (false);
    pendingCompletion();
    EXPECT_FALSE (browser->isVisible());

    browser->showAndRefresh();
    browser->getImportButton().onClick();
    // The completion runs after the browser is destroyed and must not touch it; reaching the end
    // is the pass condition.
    browser.reset();
    pendingCompletion();
    SUCCEED() << "the completion ran after the browser was destroyed";
}

// An entry is a transparent row with a faint separator, or, selected, a filled dark row without it.
TEST (PresetsBrowser, EntriesShowTheirSelection)
{
    // An entry drawn alone with the presets look-and-feel and a transparent button colour, so an
    // unselected row has no fill of its own.
    PresetsComponent::PresetLookAndFeel look;
    PresetsComponent::IgnoreDragButton entry;
    entry.setLookAndFeel (&look);
    entry.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    entry.setBounds (0, 0, 300, 40);
    auto image = render (entry);
    EXPECT_EQ (image.getPixelAt (150, 20).getAlpha(), 0) << "unselected: no fill";
    // The separator: a faint cream line of thickness 1 centred on the last row (its pixel row
    // and the one above share it).
    const auto separator = image.getPixelAt (150, 39);
    // The alpha summed over the two pixel rows lies between 40 and 100, faint but present, and a
    // red above 200 shows the cream colour.
    EXPECT_GT (separator.getAlpha() + image.getPixelAt (150, 38).getAlpha(), 40);
    EXPECT_LT (separator.getAlpha() + image.getPixelAt (150, 38).getAlpha(), 100);
    EXPECT_GT (separator.getRed(), 200);
    // x 8 lies inside the 16-pixel inset, so neither row has any line there.
    EXPECT_EQ (image.getPixelAt (8, 39).getAlpha() + image.getPixelAt (8, 38).getAlpha(), 0) << "the separator is inset by 16";

    entry.setSelected (true);
    EXPECT_TRUE (entry.isSelected());
    image = render (entry);
    // The selected fill is matched within 2 per channel both mid-row and on the bottom row, where
    // no separator is drawn over it.
    EXPECT_TRUE (coloursNear (image.getPixelAt (150, 20), juce::Colour (0xBF3D4D4Bu), 2));
    EXPECT_TRUE (coloursNear (image.getPixelAt (150, 39), juce::Colour (0xBF3D4D4Bu), 2)) << "no separator when selected";

    entry.setSelected (false);
    EXPECT_FALSE (entry.isSelected());
    // The look-and-feel is detached before the test ends.
    entry.setLookAndFeel (nullptr);
}

// Inside the panel the browser is a hidden child over the whole panel.
TEST (PresetsBrowser, ThePanelHoldsItHiddenOverItsWholeArea)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& browser = fixture.editor->getPanel().getPresetsComponent();
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (browser.getParentComponent(), &fixture.editor->getPanel());
    // The browser covers the panel's whole 768 by 580 area.
    EXPECT_EQ (browser.getBounds(), juce::Rectangle<int> (0, 0, 768, 580));

    browser.showAndRefresh();
    const auto image = render (fixture.editor->getPanel());
    saveSnapshot (image, "panel-presets");
    // The right half is the dark overlay; a stock entry's cream text shows in it.
    int creamPixels = 0;

    // Counts bright pixels over x 416 to 735 and y 120 to 159, the top 40 rows of the stock
    // viewport, where the first entry's text is drawn.
    for (int x = 416; x < 736; ++x)
        for (int y = 120; y < 160; ++y)
            creamPixels += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;

    EXPECT_GT (creamPixels, 30);
}
} // namespace velmarin::test
