#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ConfigNames.h"
#include "ui/DescriptionLabel.h"
#include "ui/MenuButtonLookAndFeel.h"
#include "ui/RollerKnobLookAndFeel.h"
#include "ui/StandardButton.h"
#include "ui/StandardImageButton.h"
#include "ui/StandardKnob.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

#include <functional>
#include <memory>
#include <vector>

class PellitonV1AudioProcessor;
class PresetsComponent;

// The instance id as the settings overlays show it: its low 24 bits as six upper-case hex digits.
juce::String formatInstanceId (int id);

// What the wide and the narrow settings overlays share: the rows of settings, their actions, the
// paint-time refresh from the parameters, page navigation and closing by a click in the left half.
// Each kind lays the rows out over its own pages.
class SettingsOverlay : public juce::Component
{
public:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    ~SettingsOverlay() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The editor's refresh while the overlay shows: the buttons follow the parameters and the
    // status line the link, repainting only what changed.
    virtual void refresh();

    // Shows page n; a page outside the overlay's range is ignored.
    void setPage (int n);
    int getPage() const noexcept { return page; }
    int getPageCount() const noexcept { return (int) pages.size(); }

    // Called after the tooltips switch was written, with its new state.
    std::function<void (bool)> onTooltipsChanged;
    // Whether the companion's link is up; the processor's state unless replaced (tests).
    std::function<bool()> isLinkUp;

    // The controls, for the editor's tests.
    StandardImageButton& getNextPageButton() noexcept { return nextPageButton; }
    StandardImageButton& getPreviousPageButton() noexcept { return previousPageButton; }
    StandardButton& getPresetsButton() noexcept { return presetsButton; }
    juce::Label& getTitle() noexcept { return title; }
    StandardButton& getBeatSyncingButton() noexcept { return beatSyncingButton; }
    StandardButton& getMacroLooperButton() noexcept { return macroLooperButton; }
    StandardButton& getAutoStopButton() noexcept { return autoStopButton; }
    StandardButton& getPerformanceButton() noexcept { return performanceButton; }
    StandardButton& getTimeUnitsButton() noexcept { return timeUnitsButton; }
    StandardButton& getQuantizationButton() noexcept { return quantizationButton; }
    StandardButton& getTooltipsButton() noexcept { return tooltipsButton; }
    StandardKnob& getCrossfadeKnob() noexcept { return crossfadeKnob; }
    StandardKnob& getRandomSkipKnob() noexcept { return randomSkipKnob; }
    StandardKnob& getSecondsFadeKnob() noexcept { return secondsFadeKnob; }
    StandardKnob& getPercentageFadeKnob() noexcept { return percentageFadeKnob; }
    StandardKnob& getHighpassKnob() noexcept { return highpassKnob; }
    StandardKnob& getLowpassKnob() noexcept { return lowpassKnob; }
    juce::Component& getPageComponent (int n) { return *pages[(size_t) n]; }

    // The status line: the link while it is up, else this instance's id.
    juce::String statusText() const;

protected:
    SettingsOverlay (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&, PresetsComponent&, int pageCount,
                     const juce::String& secondsUnitText, const juce::String& percentageUnitText);

    struct Row
    {
        juce::Label section;
        DescriptionLabel description;
    };

    // Builds every row and knob; the subclass adds them to its pages and lays them out.
    void buildControls (juce::LookAndFeel* toggleStyle);
    void setUpSection (juce::Label&, const juce::String& text);
    void setUpDescription (juce::Label&, const juce::String& text);
    void setUpKnob (StandardKnob&, std::unique_ptr<Attachment>&, const char* parameterId, NumberRollerKnobLookAndFeel&);
    void placePageControls (int x, int y, int width, int height);

    // Paint steps shared by both kinds: the dimmed left half, the dark right half, the version
    // and the status line; then the buttons follow the parameters.
    void paintBackdrop (juce::Graphics&);
    void refreshButtons();
    void refreshTransportButton();
    void refreshQuantizationButton();
    void refreshTooltipsButton();
    void setOnColours (juce::Button&);
    void setOffColours (juce::Button&);
    juce::String choiceLabel (const char* parameterId) const;
    bool isOn (const char* parameterId) const;

    void toggleTooltips();

    PellitonV1AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    std::vector<std::unique_ptr<juce::Component>> pages;
    int page = 0;
    StandardImageButton nextPageButton;
    StandardImageButton previousPageButton;
    PresetsComponent& presetsBrowser;
    StandardButton presetsButton;
    juce::Label title;

    Row beatSyncingRow;
    StandardButton beatSyncingButton;
    const juce::String freeRunningText { "Free-running loops" }, tempoSyncedText { "Tempo-synced loops" };
    Row macroLooperRow;
    StandardButton macroLooperButton;
    Row autoStopRow;
    StandardButton autoStopButton;
    const juce::String doNothingText { "Do nothing" }, pauseLoopsText { "Pause loops" },
        pauseAndRestartText { "Pause and restart loops" }, stopAndDestroyText { "Stop and destroy loops" };
    Row performanceRow;
    StandardButton performanceButton;
    Row crossfadeRow;
    StandardKnob crossfadeKnob;
    std::unique_ptr<Attachment> crossfadeAttachment;
    Row randomSkipRow;
    StandardKnob randomSkipKnob;
    std::unique_ptr<Attachment> randomSkipAttachment;
    Row fadeRow;
    StandardKnob secondsFadeKnob;
    std::unique_ptr<Attachment> secondsFadeAttachment;
    StandardKnob percentageFadeKnob;
    std::unique_ptr<Attachment> percentageFadeAttachment;
    StandardButton timeUnitsButton;
    const juce::String secondsUnitText, percentageUnitText;
    juce::Label highpassSection;
    StandardKnob highpassKnob;
    std::unique_ptr<Attachment> highpassAttachment;
    juce::Label lowpassSection;
    StandardKnob lowpassKnob;
    std::unique_ptr<Attachment> lowpassAttachment;
    Row quantizationRow;
    StandardButton quantizationButton;
    const juce::String noneText { "None" }, octavesText { "Octaves" }, octavesAndFifthsText { "Octaves and fifths" };
    juce::Label tooltipsSection;
    StandardButton tooltipsButton;

    UiPalette palette;
    UiMetrics metrics;
    ConfigNames settingsNames;
    juce::String shownStatus;

    SecondsRollerKnobLookAndFeel secondsLookAndFeel;
    PercentageRollerKnobLookAndFeel percentageLookAndFeel;
    FrequencyRollerKnobLookAndFeel frequencyLookAndFeel;
    MenuButtonLookAndFeel menuButtonLookAndFeel;

    juce::Image leftArrowImage;
    juce::Image rightArrowImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsOverlay)
};
