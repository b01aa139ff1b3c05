#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/Presets.h"
#include "ui/MenuButtonLookAndFeel.h"
#include "ui/PageSwitcherButtonLookAndFeel.h"
#include "ui/StandardButton.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

#include <functional>
#include <optional>

class PellitonV1AudioProcessor;

// The preset browser: an overlay over the whole panel that dims its left half and shows, in its
// right half, the user and stock presets, the buttons that load the selected one (with or
// without erasing the running loops), and a create mode that saves the current state under a
// typed name. It hides itself after a load, on Escape and on a click in the dimmed half.
class PresetsComponent : public juce::Component
{
public:
    // The entries' look: a rounded row, a separator under unselected entries, the name in cream.
    class PresetLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        UiPalette palette;
        UiMetrics metrics;
    };

    // One list entry: a release after the list was dragged does not click it.
    class IgnoreDragButton : public StandardButton
    {
    public:
        static constexpr juce::uint32 selectedColour = 0xBF3D4D4B;

        void setSelected (bool selected);
        bool isSelected() const;
        void mouseUp (const juce::MouseEvent&) override;

        bool dragged = false;

    private:
        UiPalette palette;
    };

    // One scrolling list of preset entries, 40 high each.
    class PresetListComponent : public juce::Component
    {
    public:
        explicit PresetListComponent (std::function<void (Presets::Preset)> onSelected);
        ~PresetListComponent() override;

        void setPresets (juce::Array<Presets::Preset> presets);
        void clearItems();
        void clearSelection();
        void resized() override;

        int getContentHeight() const noexcept { return contentHeight; }
        const juce::OwnedArray<IgnoreDragButton>& getItems() const noexcept { return items; }

    private:
        std::function<void (Presets::Preset)> onPresetSelected;
        juce::OwnedArray<IgnoreDragButton> items;
        PresetLookAndFeel look;
        int contentHeight = 0;
        UiMetrics metrics;
    };

    explicit PresetsComponent (PellitonV1AudioProcessor&);
    ~PresetsComponent() override;

    void showAndRefresh();
    void selectPreset (Presets::Preset);
    void showNormalMode();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // The platform's dialogs, replaced by the tests: the import chooser (given the completion to
    // run once the chosen files are stored) and the file browser that shows a folder.
    std::function<void (std::function<void()> completion)> chooseFilesToImport;
    std::function<void (const juce::File& folder)> showFolder;

    // The parts, for the editor's tests.
    PresetListComponent& getUserList() noexcept { return userList; }
    PresetListComponent& getStockList() noexcept { return stockList; }
    juce::Viewport& getUserViewport() noexcept { return userViewport; }
    juce::Viewport& getStockViewport() noexcept { return stockViewport; }
    StandardButton& getUserTab() noexcept { return userTab; }
    StandardButton& getStockTab() noexcept { return stockTab; }
    int getUserTabState() const noexcept { return userTabLookAndFeel.tabState; }
    int getStockTabState() const noexcept { return stockTabLookAndFeel.tabState; }
    StandardButton& getLoadButton() noexcept { return loadButton; }
    StandardButton& getLoadEraseButton() noexcept { return loadEraseButton; }
    StandardButton& getCreateButton() noexcept { return createButton; }
    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    StandardButton& getSaveButton() noexcept { return saveButton; }
    StandardButton& getCancelButton() noexcept { return cancelButton; }
    StandardButton& getOpenFolderButton() noexcept { return openFolderButton; }
    StandardButton& getImportButton() noexcept { return importButton; }
    juce::Label& getSaveErrorLabel() noexcept { return saveErrorLabel; }
    const std::optional<juce::String>& getSelectedName() const noexcept { return selectedName; }

private:
    void showUserList (bool user);
    void enterCreateMode();
    void saveFromNameEditor();
    void load (bool eraseLoops);
    void openPresetsFolder();
    void importPresets();
    bool inCreateMode() const;
    void setUpActionButton (StandardButton&, const juce::String& text, std::function<void()> onClick, bool visible);

    PellitonV1AudioProcessor& processor;
    PresetListComponent userList;
    juce::Viewport userViewport;
    StandardButton userTab;
    PageSwitcherButtonLookAndFeel userTabLookAndFeel;
    PresetListComponent stockList;
    juce::Viewport stockViewport;
    StandardButton stockTab;
    PageSwitcherButtonLookAndFeel stockTabLookAndFeel;
    juce::Label titleLabel;
    StandardButton loadButton;
    StandardButton loadEraseButton;
    StandardButton createButton;
    juce::TextEditor nameEditor;
    StandardButton saveButton;
    StandardButton cancelButton;
    StandardButton openFolderButton;
    StandardButton importButton;
    // Tells why a name was refused instead of losing it silently.
    juce::Label saveErrorLabel;
    MenuButtonLookAndFeel menuButtonLookAndFeel;
    std::optional<juce::String> selectedName;
    std::optional<juce::String> selectedXml;
    UiPalette palette;
    UiMetrics metrics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
