#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/AppLookAndFeel.h"
#include "ui/ButtonFontLookAndFeels.h"
#include "ui/DecayKnobLookAndFeel.h"
#include "ui/LiveButtonLookAndFeel.h"
#include "ui/LooperGridDots.h"
#include "ui/LooperNumRollerKnobLookAndFeel.h"
#include "ui/MiniOverflowMenu.h"
#include "ui/OverflowMenu.h"
#include "ui/PresetsComponent.h"
#include "ui/SemitoneRollerKnobLookAndFeel.h"
#include "ui/SharedTypefaceLookAndFeel.h"
#include "ui/StandardButton.h"
#include "ui/StandardImageButton.h"
#include "ui/StandardKnob.h"
#include "ui/StandardKnobLookAndFeel.h"
#include "ui/StaticLayerCache.h"
#include "ui/ThresholdKnobLookAndFeel.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

#include <array>
#include <memory>

class PellitonV1AudioProcessor;

// The editor's main panel, always laid out and painted at 768 x 580; the editor scales it.
// Six large knobs in two columns, the looper grid between them, the pitch roller, Reverse button
// and looper-count roller below it (or, in performance mode, six large buttons), and the gear.
// The editor's 83 ms refresh is its polling point: once the processor is prepared, it reads the
// loop records and the UI flags, moves the grid's dots and repaints only what changed since the
// refresh before. A paint draws what the last refresh found over a cached image of what never
// moves, so drawing any part again gives the same pixels; it also follows the UI flags and the
// performance row, as the refresh does.
class ResizableComponent : public juce::Component
{
public:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    ResizableComponent (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~ResizableComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The editor's 83 ms refresh (nothing before the processor is prepared).
    void refresh();

    // Which settings overlay kind is in use: wide at every editor size but the smallest.
    void setWideMenu (bool wide);
    bool isWideMenu() const noexcept { return wideMenu; }

    juce::Rectangle<float> getGridCellBounds (int column, int row) const noexcept;

    // Shows the settings overlay of the kind in use, over the whole panel.
    void showSettingsOverlay();
    void toggleReverse();
    void updateReverseButtonColours();
    void updatePerformanceControls();

    // "Infinite (never decay)" at the knob's maximum, else "7.25 seconds".
    static juce::String holdTimeText (const juce::Slider& knob, double value);

    AppLookAndFeel& getAppLookAndFeel() noexcept { return appLookAndFeel; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }

    // The controls, for the editor's tests.
    StandardKnob& getThresholdKnob() noexcept { return thresholdKnob; }
    StandardKnob& getLoopSizeKnob() noexcept { return loopSizeKnob; }
    StandardKnob& getMacroLoopSizeKnob() noexcept { return macroLoopSizeKnob; }
    StandardKnob& getSyncedLoopSizeKnob() noexcept { return syncedLoopSizeKnob; }
    StandardKnob& getMacroSyncedLoopSizeKnob() noexcept { return macroSyncedLoopSizeKnob; }
    StandardKnob& getJitterKnob() noexcept { return jitterKnob; }
    StandardKnob& getLooperCountKnob() noexcept { return looperCountKnob; }
    StandardKnob& getHoldKnob() noexcept { return holdKnob; }
    StandardKnob& getMacroHoldKnob() noexcept { return macroHoldKnob; }
    StandardKnob& getDryKnob() noexcept { return dryKnob; }
    StandardKnob& getWetKnob() noexcept { return wetKnob; }
    StandardKnob& getPitchKnob() noexcept { return pitchKnob; }
    StandardButton& getReverseButton() noexcept { return reverseButton; }
    StandardImageButton& getOctaveUpButton() noexcept { return octaveUpButton; }
    StandardImageButton& getOctaveDownButton() noexcept { return octaveDownButton; }
    StandardImageButton& getLiveReverseButton() noexcept { return liveReverseButton; }
    StandardImageButton& getRecordButton() noexcept { return recordButton; }
    StandardImageButton& getPlayButton() noexcept { return playButton; }
    StandardImageButton& getPauseButton() noexcept { return pauseButton; }
    StandardImageButton& getGearButton() noexcept { return gearButton; }
    PresetsComponent& getPresetsComponent() noexcept { return presetsComponent; }
    OverflowMenu& getOverflowMenu() noexcept { return overflowMenu; }
    MiniOverflowMenu& getMiniOverflowMenu() noexcept { return miniOverflowMenu; }
    juce::Label& getThresholdLabel() noexcept { return thresholdLabel; }
    juce::Label& getLoopSizeLabel() noexcept { return loopSizeLabel; }
    juce::Label& getJitterLabel() noexcept { return jitterLabel; }
    juce::Label& getHoldLabel() noexcept { return holdLabel; }
    juce::Label& getDryLabel() noexcept { return dryLabel; }
    juce::Label& getWetLabel() noexcept { return wetLabel; }
    bool isPerformanceShown() const noexcept { return performanceShown; }
    bool isRecordingRemembered() const noexcept { return recordingWasOn; }

private:
    enum class TooltipSide
    {
        left,
        right
    };

    void setUpKnob (StandardKnob&, std::unique_ptr<Attachment>&, const char* parameterId, juce::LookAndFeel&,
                    juce::Slider::SliderStyle, const juce::String& tooltip, const juce::String& suffix, TooltipSide);
    void setUpLabel (juce::Label&, const juce::String& text);
    void setUpPerformanceButton (StandardImageButton&, LiveButtonLookAndFeel&, std::function<void()> onClick);
    void showChosenLoopSizeAndHoldKnobs();
    void paintStaticLayer (juce::Graphics&);
    void paintDot (juce::Graphics&, const LooperGridDots::Dot&);
    void paintBanner (juce::Graphics&);
    juce::Rectangle<int> getBannerArea() const;
    // Whether a settings overlay or the preset browser lies over the panel.
    bool isCovered() const;
    void repaintUncut (juce::Rectangle<int> area);
    void growOverCutComponents (const juce::Component& parent, juce::Rectangle<int>& area) const;
    void followProcessorFlags();
    void applyPitchKnobFlags();
    void refreshGrid();
    void refreshBanner();
    void refreshLiveDisplays();

    bool isOn (const char* parameterId) const;
    int roundedPitch() const;
    void shiftOctave (int direction);
    void toggleRecording();
    void requestPause();
    void requestResume();

    // What the refresh last gave a performance button. Images, opacities and enablement are set
    // only when they change: each change repaints the button, and the repaint runs the panel's
    // paint again, so setting them on every paint would keep the panel repainting without end.
    // The button's look enables it whenever it draws it; only a change of the wanted state
    // disables it again.
    struct PerformanceLook
    {
        bool lit = false;
        bool toggle = false;
        bool imagesSet = false;
        bool enabled = true;
        bool enablementSet = false;
    };
    void showPerformanceButton (StandardImageButton&, PerformanceLook&, const juce::Image&, bool lit, bool toggle);
    static void setClickable (StandardImageButton&, PerformanceLook&, bool clickable);

    // Held first and released last: the process-wide default that gives every text the embedded
    // typeface stays installed while any editor's components exist.
    juce::SharedResourcePointer<SharedTypefaceLookAndFeel> sharedTypefaceDefault;

    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::AudioProcessorValueTreeState& parameterState;
    PellitonV1AudioProcessor& processor;
    UiPalette palette;
    UiMetrics metrics;
    bool wideMenu = true;
    int gridColumns = 11;
    int gridRows = 13;
    std::array<bool, 6> dotDrawn {};
    std::array<juce::Point<int>, 6> lastCell {};
    int recorderIndex = 5;

    juce::Label titleLabel;

    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<Attachment> thresholdAttachment;
    StandardKnob loopSizeKnob;
    std::unique_ptr<Attachment> loopSizeAttachment;
    StandardKnob macroLoopSizeKnob;
    std::unique_ptr<Attachment> macroLoopSizeAttachment;
    StandardKnob syncedLoopSizeKnob;
    std::unique_ptr<Attachment> syncedLoopSizeAttachment;
    StandardKnob macroSyncedLoopSizeKnob;
    std::unique_ptr<Attachment> macroSyncedLoopSizeAttachment;
    juce::Label loopSizeLabel;
    StandardKnob jitterKnob;
    juce::Label jitterLabel;
    std::unique_ptr<Attachment> jitterAttachment;
    juce::String jitterTooltip { "Jitter randomly shortens loops. The higher the value is, the shorter the loops can be." };
    juce::String macroJitterTooltip { "Jitter randomly shortens loops. The higher the value is, the shorter all loops will be." };
    StandardKnob looperCountKnob;
    std::unique_ptr<Attachment> looperCountAttachment;
    StandardKnob holdKnob;
    std::unique_ptr<Attachment> holdAttachment;
    StandardKnob macroHoldKnob;
    std::unique_ptr<Attachment> macroHoldAttachment;
    juce::Label holdLabel;
    StandardKnob dryKnob;
    juce::Label dryLabel;
    std::unique_ptr<Attachment> dryAttachment;
    StandardKnob wetKnob;
    juce::Label wetLabel;
    std::unique_ptr<Attachment> wetAttachment;
    StandardKnob pitchKnob;
    std::unique_ptr<Attachment> pitchAttachment;

    StandardButton reverseButton;

    StandardImageButton octaveUpButton;
    LiveButtonLookAndFeel octaveUpLookAndFeel;
    StandardImageButton octaveDownButton;
    LiveButtonLookAndFeel octaveDownLookAndFeel;
    StandardImageButton liveReverseButton;
    LiveButtonLookAndFeel liveReverseLookAndFeel;
    StandardImageButton recordButton;
    LiveButtonLookAndFeel recordLookAndFeel;
    StandardImageButton playButton;
    LiveButtonLookAndFeel playLookAndFeel;
    StandardImageButton pauseButton;
    LiveButtonLookAndFeel pauseLookAndFeel;
    PerformanceLook octaveUpLook, octaveDownLook, liveReverseLook, recordLook, playLook, pauseLook;

    bool performanceShown = false;
    bool pausedSeen = false;
    bool recordingWasOn = false;
    int bannerCountdown = 0;
    bool bannerShown = false;

    // The renderer draws a shape's pixels along the right edge of the area it paints a shade
    // different from a full repaint. So no area repainted here cuts a shape: areas reach this far
    // past the dots drawn in them, and grow over the banner and the controls they would cut.
    static constexpr int repaintMargin = 2;

    // What the last refresh found: the grid's dots, whether the banner shows, and what the
    // controls drawn from the processor's live state showed.
    StaticLayerCache staticLayer;
    LooperGridDots::Picture gridPicture;
    bool bannerVisible = false;
    ThresholdKnobLookAndFeel::LevelDisc shownLevelDisc;
    bool shownInfiniteHold = false;
    juce::String shownSemitones;
    LooperNumRollerKnobLookAndFeel::DotColours shownLooperDots {};

    StandardImageButton gearButton;
    PresetsComponent presetsComponent;

    juce::Image backgroundImage;
    juce::Image logoImage;
    juce::Image fullLogoImage;
    juce::Image gearImage;
    juce::Image octaveDownImage;
    juce::Image octaveUpImage;
    juce::Image reverseImage;
    juce::Image recordImage;
    juce::Image pauseImage;
    juce::Image playImage;

    AppLookAndFeel appLookAndFeel;
    StandardKnobLookAndFeel standardKnobLookAndFeel;
    ThresholdKnobLookAndFeel thresholdKnobLookAndFeel;
    DecayKnobLookAndFeel decayKnobLookAndFeel;
    LooperNumRollerKnobLookAndFeel looperNumLookAndFeel;
    SemitoneRollerKnobLookAndFeel semitoneLookAndFeel;
    ResizableButtonLookAndFeel resizableButtonLookAndFeel;

    // Both kinds are kept; the one in use is shown by the gear (each owns its look-and-feels).
    OverflowMenu overflowMenu;
    MiniOverflowMenu miniOverflowMenu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
