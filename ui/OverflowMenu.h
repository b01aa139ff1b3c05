#pragma once

#include "ui/SettingsOverlay.h"

// The wide settings overlay: three pages over the right half of the panel, with the manual link,
// the installer download and Escape to close.
class OverflowMenu : public SettingsOverlay
{
public:
    // The manual's one address.
    static constexpr const char* manualAddress = "https://tolvanesound.com/velmarin/docs/manual.md";

    OverflowMenu (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&, PresetsComponent&);
    ~OverflowMenu() override;

    void paint (juce::Graphics&) override;
    void refresh() override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    void retryDownload();
    void openDownloadFolder();

    // Platform stand-ins, replaceable by tests. The folder chooser calls back with the chosen
    // folder, or with juce::File() when it was dismissed without one.
    std::function<void (std::function<void (const juce::File&)>)> chooseFolder;
    std::function<void (const juce::File&)> openFolder;
    std::function<void (const juce::URL&)> openManual;

    StandardButton& getDownloadButton() noexcept { return downloadButton; }
    juce::HyperlinkButton& getManualLink() noexcept { return manualLink; }

private:
    // "Downloading." to "Downloading..." in steps, one every sixth refresh while it runs.
    void stepDownloadText();
    // The button shows once an update exists, and reports how the download ended.
    void followDownload();

    const juce::BorderSize<int> titleBorder { title.getBorderSize() };
    juce::Label timeUnitsSection;
    StandardButton downloadButton;
    juce::HyperlinkButton manualLink;
    int downloadStepPeriod = 12;
    int downloadCountdown = 6;
    std::shared_ptr<juce::FileChooser> folderChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverflowMenu)
};
