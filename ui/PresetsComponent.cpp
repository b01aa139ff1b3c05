/*
 * Implements the preset browser overlay: two scrolling lists, user and stock, behind a pair of
 * tabs, with load, create, import and folder buttons whose visibility follows the mode.
 * showAndRefresh() rebuilds both lists from the processor's presets. A click on an entry goes
 * through selectPreset(), which stores the name and XML that load() later hands to the processor.
 * Create mode hides the tabs and lists and shows a name editor; a save goes through the presets
 * config and then returns to normal mode. Each entry's selection is held in its button colour, and
 * a drag sets a flag on the user entries so the release is not a click.
 */
#include "ui/PresetsComponent.h"
#include "ui/PlainEscape.h"

#include "processor/PellitonV1AudioProcessor.h"

//==============================================================================
void PresetsComponent::PresetLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                bool highlighted, bool down)
{
    // The button colour carries the selection, and alpha 0 means unselected. On hover or press,
    // unselected entries get a translucent black fill, while selected ones darken their own colour
    // by overlaying black.
    const auto c = button.findColour (juce::TextButton::buttonColourId);
    const auto unselected = c.getAlpha() == 0;
    auto fill = c;

    if (down)
        fill = unselected ? UiPalette::withAlphaByte (juce::Colours::black, 0x73)
                          : c.overlaidWith (UiPalette::withAlphaByte (juce::Colours::black, 0x40));
    else if (highlighted)
        fill = unselected ? UiPalette::withAlphaByte (juce::Colours::black, 0x4C)
                          : c.overlaidWith (UiPalette::withAlphaByte (juce::Colours::black, 0x1A));

    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);

    // Unselected entries get a thin cream separator along the bottom, inset half a margin on each
    // side.
    if (unselected)
    {
        const auto inset = (float) (metrics.margin / 2);
        g.setColour (palette.creamAlpha30);
        g.drawLine (inset, height - 1.0f, width - inset, height - 1.0f, 1.0f);
    }
}

void PresetsComponent::PresetLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text uses the same half-margin inset as the separator and is fitted on a single line.
    const auto inset = metrics.margin / 2;
    g.setColour (palette.cream);
    g.setFont (metrics.labelFont);
    g.drawFittedText (button.getButtonText(), inset, 0, button.getWidth() - 2 * inset, button.getHeight(),
                      juce::Justification::centredLeft, 1);
}

//==============================================================================
void PresetsComponent::IgnoreDragButton::setSelected (bool selected)
{
    // Selection lives only in the button colour, so isSelected compares that colour with
    // selectedColour.
    setColour (juce::TextButton::buttonColourId, selected ? juce::Colour (selectedColour) : juce::Colours::transparentBlack);
}

bool PresetsComponent::IgnoreDragButton::isSelected() const
{
    return findColour (juce::TextButton::buttonColourId) == juce::Colour (selectedColour);
}

void PresetsComponent::IgnoreDragButton::mouseUp (const juce::MouseEvent& event)
{
    // The release that ends a drag through the list is not a choice.
    if (dragged)
        return;

    // Only a release that did not end a drag reaches the base class, which is where the click and
    // onClick fire.
    StandardButton::mouseUp (event);
}

//==============================================================================
PresetsComponent::PresetListComponent::PresetListComponent (std::function<void (Presets::Preset)> onSelected)
    : onPresetSelected (std::move (onSelected))
{
}

PresetsComponent::PresetListComponent::~PresetListComponent()
{
    // Each entry's look-and-feel is detached before the owned array deletes the buttons.
    clearItems();
}

void PresetsComponent::PresetListComponent::setPresets (juce::Array<Presets::Preset> presets)
{
    // All old entries are removed first; then one entry is added per preset, in the order given.
    clearItems();

    for (const auto& preset : presets)
    {
        auto* item = items.add (std::make_unique<IgnoreDragButton>());
        item->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        item->setLookAndFeel (&look);
        item->setButtonText (preset.name);
        addAndMakeVisible (item);
        // The lambda holds its own copy of the preset. Selection within a list is exclusive: every
        // entry is cleared, this one is marked, and then the browser is told.
        item->onClick = [this, item, preset] {
            clearSelection();
            item->setSelected (true);

            if (onPresetSelected)
                onPresetSelected (preset);
        };
    }

    // Laid out at once so contentHeight matches the new entries before the browser sizes the list.
    resized();
}

void PresetsComponent::PresetListComponent::clearItems()
{
    for (auto* item : items)
    {
        item->setLookAndFeel (nullptr);
        removeChildComponent (item);
    }

    items.clear();
}

void PresetsComponent::PresetListComponent::clearSelection()
{
    for (auto* item : items)
        item->setSelected (false);
}

void PresetsComponent::PresetListComponent::resized()
{
    // Entries are two label heights tall and stacked from y 0, and contentHeight adds one margin
    // below the last. For example, 10 entries with a label height of 16 and a margin of 20 give
    // 340.
    const auto entryHeight = 2 * metrics.labelHeight;

    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (0, entryHeight * i, juce::jmax (getWidth(), 0), entryHeight);

    contentHeight = entryHeight * items.size() + metrics.margin;
}

//==============================================================================
PresetsComponent::PresetsComponent (PellitonV1AudioProcessor& processorToUse)
    : processor (processorToUse),
      userList ([this] (Presets::Preset preset) { selectPreset (std::move (preset)); }),
      stockList ([this] (Presets::Preset preset) { selectPreset (std::move (preset)); })
{
    // Import goes through the presets config. Without a config, no chooser opens and the
    // completion is never called, so the lists are not refreshed.
    chooseFilesToImport = [this] (std::function<void()> completion) {
        if (auto* config = processor.getPresets().config)
            config->importPresets (std::move (completion));
    };
    // A default folder opener; openPresetsFolder checks that it is set before calling it.
    showFolder = [] (const juce::File& folder) { folder.startAsProcess(); };

    titleLabel.setText ("Presets", juce::dontSendNotification);
    titleLabel.setMinimumHorizontalScale (1.0f);
    // The title's box is a third of the content width: no inner border, so the word fits whole.
    titleLabel.setBorderSize ({});
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);

    // Each tab has its own look-and-feel instance, because tabState is stored there.
    userTab.setLookAndFeel (&userTabLookAndFeel);
    userTab.setButtonText ("User");
    userTab.onClick = [this] { showUserList (true); };
    addAndMakeVisible (userTab);
    stockTab.setLookAndFeel (&stockTabLookAndFeel);
    stockTab.setButtonText ("Stock");
    stockTab.onClick = [this] { showUserList (false); };
    addAndMakeVisible (stockTab);

    // The lists are members, so the viewports view them without taking ownership. Each viewport
    // shows a vertical scrollbar only, scrolls by dragging for input that cannot hover, and starts
    // hidden until showUserList picks one.
    for (auto [viewport, list] : { std::pair { &userViewport, &userList }, std::pair { &stockViewport, &stockList } })
    {
        viewport->setViewedComponent (list, false);
        viewport->setScrollBarsShown (true, false, true, false);
        viewport->setScrollBarThickness (6);
        viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
        addChildComponent (*viewport);
    }

    // The load buttons start hidden until a preset is picked; the create, folder and import
    // buttons start visible.
    setUpActionButton (loadButton, "Load preset", [this] { load (false); }, false);
    setUpActionButton (loadEraseButton, "Load preset and erase loops", [this] { load (true); }, false);
    setUpActionButton (createButton, "Create new preset", [this] { enterCreateMode(); }, true);
    setUpActionButton (saveButton, "Save preset", [this] { saveFromNameEditor(); }, false);
    setUpActionButton (cancelButton, "Cancel", [this] { showNormalMode(); }, false);

    nameEditor.setMultiLine (false);
    nameEditor.setTextToShowWhenEmpty ("Your preset name...", UiPalette::withAlphaByte (palette.cream, 0xBF));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette.dark);
    nameEditor.setColour (juce::TextEditor::textColourId, palette.cream);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette.gold);
    // Return in the editor saves, the same as the save button.
    nameEditor.onReturnKey = [this] { saveFromNameEditor(); };
    addChildComponent (nameEditor);

    setUpActionButton (openFolderButton, "Open presets folder", [this] { openPresetsFolder(); }, true);
    setUpActionButton (importButton, "Import presets", [this] { importPresets(); }, true);

    saveErrorLabel.setText ("This name cannot be a preset file name.", juce::dontSendNotification);
    saveErrorLabel.setColour (juce::Label::textColourId, palette.gold);
    saveErrorLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (saveErrorLabel);

    // Takes keyboard focus so a plain Escape can close the browser.
    setWantsKeyboardFocus (true);
}

PresetsComponent::~PresetsComponent()
{
    // Every button given a look-and-feel is detached before the look-and-feel members are
    // destroyed.
    for (auto* button : { &userTab, &stockTab, &loadButton, &loadEraseButton, &createButton, &saveButton, &cancelButton,
                          &openFolderButton, &importButton })
        button->setLookAndFeel (nullptr);
}

void PresetsComponent::setUpActionButton (StandardButton& button, const juce::String& text, std::function<void()> onClick,
                                          bool visible)
{
    button.setLookAndFeel (&menuButtonLookAndFeel);
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, palette.dark);
    button.setColour (juce::TextButton::textColourOffId, palette.cream);
    button.onClick = std::move (onClick);
    // Added hidden first, then given the requested initial visibility.
    addChildComponent (button);
    button.setVisible (visible);
}

bool PresetsComponent::inCreateMode() const
{
    // Create mode has no flag of its own: the name editor's visibility is the state, so anything
    // that hides the editor leaves create mode.
    return nameEditor.isVisible();
}

void PresetsComponent::showUserList (bool user)
{
    // Exactly one viewport shows, and the tabs get opposite states. Both tabs are repainted
    // because changing their look-and-feel state does not repaint them.
    userViewport.setVisible (user);
    userTabLookAndFeel.tabState = user ? PageSwitcherButtonLookAndFeel::currentTab : PageSwitcherButtonLookAndFeel::otherTab;
    stockViewport.setVisible (! user);
    stockTabLookAndFeel.tabState = user ? PageSwitcherButtonLookAndFeel::otherTab : PageSwitcherButtonLookAndFeel::currentTab;
    userTab.repaint();
    stockTab.repaint();
}

void PresetsComponent::showAndRefresh()
{
    auto& presets = processor.getPresets();
    stockList.setPresets (presets.stockPresets());
    const auto user = presets.userPresets();
    userList.setPresets (user);

    // Rebuilding the lists drops any highlighted entry, so the stored selection is cleared and the
    // load buttons disabled to match.
    selectedName.reset();
    selectedXml.reset();
    loadButton.setEnabled (false);
    loadEraseButton.setEnabled (false);

    // Reopened in create mode, the name editor keeps its row: only the lists are refreshed.
    if (! inCreateMode())
    {
        // Opens on the user tab when user presets exist and on the stock tab otherwise, with the
        // import and folder buttons in place of the load buttons.
        showUserList (! user.isEmpty());
        userTab.setVisible (true);
        loadButton.setVisible (false);
        loadEraseButton.setVisible (false);
        importButton.setVisible (true);
        openFolderButton.setVisible (true);
    }

    resized();
    setVisible (true);
    // Brought to the front and given focus, so Escape reaches keyPressed.
    toFront (true);
}

void PresetsComponent::selectPreset (Presets::Preset preset)
{
    // A selection swaps the import and folder buttons for the two load buttons. It also clears any
    // highlight in the list not shown, so at most one entry across both lists stays marked.
    selectedName = preset.name;
    selectedXml = preset.xml;

    loadButton.setVisible (true);
    loadButton.setEnabled (true);
    loadEraseButton.setVisible (true);
    loadEraseButton.setEnabled (true);
    importButton.setVisible (false);
    openFolderButton.setVisible (false);

    (userViewport.isVisible() ? stockList : userList).clearSelection();
}

void PresetsComponent::enterCreateMode()
{
    saveButton.setVisible (true);
    cancelButton.setVisible (true);
    saveErrorLabel.setVisible (false);
    nameEditor.clear(); // also forgets the undo history
    nameEditor.repaint();
    nameEditor.setVisible (true);

    // All of normal mode is hidden, including both tabs and both lists; selectedName is kept for
    // when create mode is left.
    for (auto* component : { static_cast<juce::Component*> (&userTab), static_cast<juce::Component*> (&stockTab),
                             static_cast<juce::Component*> (&userViewport), static_cast<juce::Component*> (&stockViewport),
                             static_cast<juce::Component*> (&loadButton), static_cast<juce::Component*> (&loadEraseButton),
                             static_cast<juce::Component*> (&createButton), static_cast<juce::Component*> (&openFolderButton),
                             static_cast<juce::Component*> (&importButton) })
        component->setVisible (false);

    resized();
}

void PresetsComponent::saveFromNameEditor()
{
    // The name is trimmed, and an empty or blank name is ignored without any error shown.
    const auto name = nameEditor.getText().trim();

    if (name.isEmpty())
        return;

    auto& presets = processor.getPresets();

    // A name that cannot be a file (a path, a hidden name) or a failed write keeps create mode
    // and the typed name, and says so.
    if (presets.config == nullptr || ! presets.stateFunction || ! presets.config->savePreset (name, presets.stateFunction()))
    {
        saveErrorLabel.setVisible (true);
        return;
    }

    // After a successful save, showAndRefresh rebuilds the lists and clears the selection.
    // showNormalMode then returns on the user tab with no load buttons.
    saveErrorLabel.setVisible (false);
    showAndRefresh();
    showNormalMode();
}

void PresetsComponent::showNormalMode()
{
    // Always returns to the user tab. The load buttons show only if a preset is still selected,
    // for example after Cancel; otherwise the import and folder buttons take their place.
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
    nameEditor.setVisible (false);
    saveErrorLabel.setVisible (false);

    userTab.setVisible (true);
    stockTab.setVisible (true);
    showUserList (true);

    const auto selected = selectedName.has_value();
    loadButton.setVisible (selected);
    loadButton.setEnabled (selected);
    loadEraseButton.setVisible (selected);
    loadEraseButton.setEnabled (selected);
    createButton.setVisible (true);
    openFolderButton.setVisible (! selected);
    importButton.setVisible (! selected);

    resized();
}

void PresetsComponent::load (bool eraseLoops)
{
    // Both parts of a selection are needed. The browser hides once the preset has gone to the
    // processor.
    if (! selectedName.has_value() || ! selectedXml.has_value())
        return;

    processor.loadPreset (*selectedName, *selectedXml, eraseLoops);
    setVisible (false);
}

void PresetsComponent::openPresetsFolder()
{
    // Does nothing without a config, with an empty path or missing folder, or when no showFolder
    // is set.
    auto* config = processor.getPresets().config;

    if (config == nullptr)
        return;

    const auto folder = config->presetsFolder();

    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && showFolder)
        showFolder (folder);
}

void PresetsComponent::importPresets()
{
    if (! chooseFilesToImport)
        return;

    // The chooser may finish after the editor, and this browser with it, is gone.
    chooseFilesToImport ([browser = juce::Component::SafePointer<PresetsComponent> (this)] {
        // After an import, the lists are rebuilt only if the browser is still showing.
        if (browser != nullptr && browser->isVisible())
            browser->showAndRefresh();
    });
}

//==============================================================================
void PresetsComponent::mouseDown (const juce::MouseEvent& event)
{
    // A press left of the panel strip (x below width minus overlayX) closes the browser; a press
    // on the strip keeps it open.
    if (juce::roundToInt (event.position.x) < metrics.width - metrics.overlayX)
        setVisible (false);
}

void PresetsComponent::mouseDrag (const juce::MouseEvent&)
{
    // Any drag reported here marks every user-list entry, so the release that ends it selects
    // nothing.
    for (auto* item : userList.getItems())
        item->dragged = true;
}

void PresetsComponent::mouseUp (const juce::MouseEvent&)
{
    // The flag is cleared on release so the next plain click selects again.
    for (auto* item : userList.getItems())
        item->dragged = false;
}

bool PresetsComponent::keyPressed (const juce::KeyPress& key)
{
    // Only a plain Escape closes the browser and is consumed; other keys pass on.
    if (isPlainEscape (key))
    {
        setVisible (false);
        return true;
    }

    return false;
}

void PresetsComponent::paint (juce::Graphics& g)
{
    // A light shade is drawn over the area left of the panel, then the panel strip of width
    // overlayX at the right edge is painted in two layers.
    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0x26));
    g.fillRect (0, 0, metrics.overlayWidth, metrics.height);
    g.setColour (UiPalette::withAlphaByte (palette.dark, 0xD9));
    g.fillRect (metrics.width - metrics.overlayX, 0, metrics.overlayX, metrics.height);
    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0x80));
    g.fillRect (metrics.width - metrics.overlayX, 0, metrics.overlayX + 2, metrics.height + 2);
}

void PresetsComponent::resized()
{
    // The content column starts one overlay margin right of overlayWidth, and r (that margin) is
    // also the height of every action button.
    const auto x = metrics.overlayWidth + metrics.overlayMargin;
    const auto width = metrics.overlayContentWidth;
    const auto third = width / 3;
    const auto r = metrics.overlayMargin;
    const auto height = getHeight();

    titleLabel.setBounds (x, r, third, metrics.largeTextHeight);
    titleLabel.setFont (metrics.largeFont);
    createButton.setBounds (x + third, r - 4, 2 * third, r);

    // tabY = 2.25 r, which gives 72 for r = 32; the lists then start 1.5 r lower, at 120.
    const auto tabY = (int) ((float) r * 1.25f + (float) r);
    userTab.setBounds (x, tabY, width / 2, metrics.titleHeight);
    stockTab.setBounds (x + width / 2, tabY, width / 2, metrics.titleHeight);

    // The bottom buttons stack upward with 16-pixel gaps. The load pair shares its area with the
    // import and folder pair, and selectPreset and showNormalMode keep only one pair visible.
    importButton.setBounds (x, height - r - metrics.margin / 2, width, r);
    openFolderButton.setBounds (x, importButton.getY() - r - 16, width, r);
    loadEraseButton.setBounds (x, height - r - 16, width, r);
    loadButton.setBounds (x, loadEraseButton.getY() - r - 16, width, r);

    const auto listY = (int) ((float) r * 1.5f + (float) tabY);

    // Both viewports end 16 pixels above the load button, and only one of them is visible at a
    // time.
    for (auto* viewport : { &userViewport, &stockViewport })
        viewport->setBounds (x, listY, width, loadButton.getY() - 16 - listY);

    // The lists are 6 pixels narrower than the viewport, the scrollbar thickness, and as tall as
    // their content, so the viewport scrolls once the content is taller.
    userList.setBounds (0, 0, width - 6, userList.getContentHeight());
    stockList.setBounds (0, 0, width - 6, stockList.getContentHeight());

    // Create mode reuses the tab row for the name editor. Cancel and save stack below it 1.5 r
    // apart, with the error label 8 pixels below save.
    nameEditor.setBounds (x, tabY, width, r);
    nameEditor.applyFontToAllText (metrics.mediumFont);
    cancelButton.setBounds (x, (int) ((float) r * 1.5f + (float) tabY), width, r);
    saveButton.setBounds (x, (int) ((float) r * 1.5f + (float) cancelButton.getY()), width, r);
    saveErrorLabel.setBounds (x, saveButton.getBottom() + 8, width, metrics.labelHeight + 8);
}
