/*
 * The panel's main view builds every knob, label and button, binds the knobs to the parameter
 * state and the buttons to processor actions, and places them all from the shared metrics. A
 * periodic refresh, which does nothing until the processor is prepared, redraws the looper grid
 * dots, follows the flags the processor raises in its uiFlags, runs the update banner and repaints
 * live knob displays when their shown value changes. The flags go both ways: this view raises
 * some, such as a pause request, and takes others with an exchange so each is handled once. Paint
 * draws a cached static layer, then the grid picture that the last refresh built, then the banner.
 * Repaints go through repaintUncut, which grows an area until no visible child or banner is only
 * partly inside it.
 */
#include "ui/ResizableComponent.h"

#include "processor/PellitonV1AudioProcessor.h"

#include <UiBinaryData.h>

#include <cmath>
#include <limits>

namespace
{
// Decodes through JUCE's image cache; data that cannot be decoded gives an invalid image, which
// the paint code checks before drawing.
juce::Image embeddedImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// Raises or clears one of the flags shared with the processor.
void setFlag (std::atomic<std::uint8_t>& flag, bool value) noexcept
{
    UiFlags::set (flag, value);
}

bool takeFlag (std::atomic<std::uint8_t>& flag) noexcept
{
    // Reading and clearing in one exchange means a flag raised between a separate read and clear
    // could not be lost; the result tells whether it was raised.
    return flag.exchange (0, std::memory_order_relaxed) != 0;
}

// The update banner's text box, centred at the top; its dark box, 10 narrower on each side,
// hangs from 8 above the top edge.
juce::Rectangle<int> bannerTextBox (const UiMetrics& metrics) noexcept
{
    // Example: with a width of 800 the box spans x 250 to 550 and is three label heights tall from
    // the top edge.
    return { metrics.width / 2 - 150, 0, 300, 3 * metrics.labelHeight };
}

juce::Rectangle<int> bannerBox (const UiMetrics& metrics) noexcept
{
    // withTop keeps the bottom, so the box grows 8 upward past the edge, and reduced trims 10 from
    // each side: 300 wide becomes 280.
    return bannerTextBox (metrics).withTop (-8).reduced (10, 0);
}

// Each string is drawn as its own row by paintBanner.
const juce::StringArray bannerLines { "New version available!", "Download from the settings menu." };
} // namespace

// Every image and style is made once here; the wide and the mini settings overlays both receive
// the same presets browser.
ResizableComponent::ResizableComponent (PellitonV1AudioProcessor& processorToShow, juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      processor (processorToShow),
      presetsComponent (processorToShow),
      backgroundImage (embeddedImage (UiBinaryData::velmarin_background_768_580_png, UiBinaryData::velmarin_background_768_580_pngSize)),
      logoImage (embeddedImage (UiBinaryData::TOL_VLM_Logo_70h_png, UiBinaryData::TOL_VLM_Logo_70h_pngSize)),
      fullLogoImage (embeddedImage (UiBinaryData::TOL_VLM_logo_full_size_png, UiBinaryData::TOL_VLM_logo_full_size_pngSize)),
      gearImage (embeddedImage (UiBinaryData::icon_gear_png, UiBinaryData::icon_gear_pngSize)),
      octaveDownImage (embeddedImage (UiBinaryData::icon_octave_down_360_png, UiBinaryData::icon_octave_down_360_pngSize)),
      octaveUpImage (embeddedImage (UiBinaryData::icon_octave_up_360_png, UiBinaryData::icon_octave_up_360_pngSize)),
      reverseImage (embeddedImage (UiBinaryData::icon_reverse_600_png, UiBinaryData::icon_reverse_600_pngSize)),
      recordImage (embeddedImage (UiBinaryData::icon_record_600_png, UiBinaryData::icon_record_600_pngSize)),
      pauseImage (embeddedImage (UiBinaryData::icon_pause_600_png, UiBinaryData::icon_pause_600_pngSize)),
      playImage (embeddedImage (UiBinaryData::icon_play_600_png, UiBinaryData::icon_play_600_pngSize)),
      thresholdKnobLookAndFeel (processorToShow),
      decayKnobLookAndFeel (processorToShow),
      looperNumLookAndFeel (processorToShow),
      semitoneLookAndFeel (processorToShow),
      overflowMenu (processorToShow, state, presetsComponent),
      miniOverflowMenu (processorToShow, state, presetsComponent)
{
    // Non-opaque, so whatever the style leaves unpainted in the tooltip shows the panel behind it.
    tooltipWindow.setOpaque (false);

    // This panel's style is its own: instances in one host never share tooltip settings.
    setLookAndFeel (&appLookAndFeel);
    tooltipWindow.setLookAndFeel (&appLookAndFeel);
    // Seeded from the processor's setting; followProcessorFlags applies it again on each refresh
    // and paint.
    appLookAndFeel.setTooltipsShown (processor.areTooltipsEnabled());

    // The layout in resized works from the metrics, so the size here is the one it expects.
    setSize (metrics.width, metrics.height);
    // Added hidden; it covers the panel only when shown.
    addChildComponent (presetsComponent);

    for (SettingsOverlay* overlay : std::initializer_list<SettingsOverlay*> { &overflowMenu, &miniOverflowMenu })
    {
        // A tooltip switch made in either overlay takes effect at once, without waiting for a
        // refresh.
        overlay->onTooltipsChanged = [this] (bool shown) { appLookAndFeel.setTooltipsShown (shown); };
        addChildComponent (*overlay);
    }

    titleLabel.setText ("Velmarin", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);

    namespace id = ParameterIds;
    // The rotary style answers both drag directions; the roller answers only vertical drags.
    constexpr auto rotary = juce::Slider::RotaryHorizontalVerticalDrag;
    constexpr auto roller = juce::Slider::RotaryVerticalDrag;

    setUpKnob (thresholdKnob, thresholdAttachment, id::thresholdVolumeDb, thresholdKnobLookAndFeel, rotary,
               "Threshold is the volume that your input signal must reach to trigger recording. Set this level right below the "
               "volume of the input you want to record.",
               " db", TooltipSide::right);
    addAndMakeVisible (thresholdKnob);
    setUpLabel (thresholdLabel, "Threshold");

    setUpKnob (loopSizeKnob, loopSizeAttachment, id::looperBufferLengthSeconds, standardKnobLookAndFeel, rotary,
               "Looper size is the size of each loop. It ranges from 100ms to 3 seconds.", " seconds", TooltipSide::right);
    setUpKnob (macroLoopSizeKnob, macroLoopSizeAttachment, id::macroLooperBufferLengthSeconds, standardKnobLookAndFeel, rotary,
               "Looper size is the size of each loop. It ranges from 100ms to 60 seconds.", " seconds", TooltipSide::right);
    setUpKnob (syncedLoopSizeKnob, syncedLoopSizeAttachment, id::looperBufferLengthSynced, standardKnobLookAndFeel, rotary,
               "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from 64th notes to "
               "whole notes.",
               {}, TooltipSide::right);
    setUpKnob (macroSyncedLoopSizeKnob, macroSyncedLoopSizeAttachment, id::macroLooperBufferLengthSynced, standardKnobLookAndFeel,
               rotary,
               "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from quarter notes to "
               "eight bars.",
               {}, TooltipSide::right);

    // The four loop-size knobs share one place and only one of them is shown, chosen by
    // showChosenLoopSizeAndHoldKnobs.
    for (auto* knob : { &loopSizeKnob, &macroLoopSizeKnob, &syncedLoopSizeKnob, &macroSyncedLoopSizeKnob })
    {
        // A size change of the knob being dragged reallocates once, when the drag ends.
        knob->onMouseUp = [this] { processor.reallocateLoopBuffers(); };
        addChildComponent (*knob);
    }

    setUpLabel (loopSizeLabel, "Looper size");

    setUpKnob (jitterKnob, jitterAttachment, id::slopCoefficient, standardKnobLookAndFeel, rotary, jitterTooltip, "%",
               TooltipSide::right);
    addAndMakeVisible (jitterKnob);
    setUpLabel (jitterLabel, "Jitter");

    setUpKnob (looperCountKnob, looperCountAttachment, id::looperBufferNumber, looperNumLookAndFeel, roller,
               "This is the number of active loopers. It ranges from 1 to 5.", " loopers", TooltipSide::left);
    // Whole steps from 1 to 5, so the knob only yields whole looper counts.
    looperCountKnob.setRange (1.0, 5.0, 1.0);
    addChildComponent (looperCountKnob);

    const juce::String holdTooltip ("Hold time is how long loops will be held before fading out. At maximum value, loops will be "
                                    "held forever.");
    setUpKnob (holdKnob, holdAttachment, id::decayRateSeconds, decayKnobLookAndFeel, rotary, holdTooltip, {}, TooltipSide::left);
    setUpKnob (macroHoldKnob, macroHoldAttachment, id::macroDecayRateSeconds, decayKnobLookAndFeel, rotary, holdTooltip, {},
               TooltipSide::left);

    // After the attachments, which install the parameter's own text function.
    for (auto* knob : { &holdKnob, &macroHoldKnob })
    {
        // The function reads the knob's own maximum and decimals, so each knob formats against its
        // own range; updateText shows the new text straight away.
        knob->textFromValueFunction = [knob] (double value) { return holdTimeText (*knob, value); };
        knob->updateText();
        addChildComponent (*knob);
    }

    setUpLabel (holdLabel, "Hold time");

    setUpKnob (dryKnob, dryAttachment, id::dryVolumePercent, standardKnobLookAndFeel, rotary,
               "Dry volume is the level of your unaffected input signal. This level will not affect recording or the volume "
               "threshold.",
               "%", TooltipSide::left);
    addAndMakeVisible (dryKnob);
    setUpLabel (dryLabel, "Dry volume");

    setUpKnob (wetKnob, wetAttachment, id::wetVolumePercent, standardKnobLookAndFeel, rotary,
               "Wet volume is the level of the looped audio.", "%", TooltipSide::left);
    addAndMakeVisible (wetKnob);
    setUpLabel (wetLabel, "Wet volume");

    setUpKnob (pitchKnob, pitchAttachment, id::semitonePlayback, semitoneLookAndFeel, roller,
               "This is the playback pitch of all loopers. It ranges from minus one octave to plus octave. This can be restricted "
               "by the \"Pitch quantization\" setting in the Settings menu.",
               {}, TooltipSide::left);
    // Unlike the other knobs, this one shows no value popup.
    pitchKnob.setPopupDisplayEnabled (false, false, this, 2000);
    addChildComponent (pitchKnob);

    // Before the first refresh: one loop-size and one hold knob, and the centre row controls
    // visible exactly when the performance buttons are not.
    showChosenLoopSizeAndHoldKnobs();
    pitchKnob.setVisible (! performanceShown);
    looperCountKnob.setVisible (! performanceShown);

    // The link's enable and disable flags are edges: an editor opened while linked would
    // otherwise show a pitch knob the sequencer overrides.
    pitchKnob.setEnabled (! processor.isLinkUp());

    // The reverse button uses its own style, which resized tells whether the panel is wide.
    reverseButton.setLookAndFeel (&resizableButtonLookAndFeel);
    reverseButton.setTooltipWithWindow ("This toggles reverse playback for all loopers.", &tooltipWindow);
    reverseButton.onMouseEnter = [this] { appLookAndFeel.setTooltipOnLeft(); };
    reverseButton.setButtonText ("Reverse");
    reverseButton.onClick = [this] { toggleReverse(); };
    // Tagged with its parameter the same way setUpKnob tags each knob.
    reverseButton.getProperties().set ("paramId", id::reversePlayback);
    updateReverseButtonColours();
    addChildComponent (reverseButton);
    reverseButton.setVisible (! performanceShown);

    // One image for all three states, at opacity 1, 0.9 and 0.8 for normal, hover and pressed,
    // with no overlay colour.
    gearButton.setImages (false, true, true, gearImage, 1.0f, juce::Colours::transparentBlack, gearImage, 0.9f,
                          juce::Colours::transparentBlack, gearImage, 0.8f, juce::Colours::transparentBlack, 0.0f);
    gearButton.onClick = [this] { showSettingsOverlay(); };
    addAndMakeVisible (gearButton);

    // Each performance button runs one action; the play and pause pair act through request flags
    // that the processor reads.
    setUpPerformanceButton (octaveUpButton, octaveUpLookAndFeel, [this] { shiftOctave (1); });
    setUpPerformanceButton (octaveDownButton, octaveDownLookAndFeel, [this] { shiftOctave (-1); });
    setUpPerformanceButton (liveReverseButton, liveReverseLookAndFeel, [this] { toggleReverse(); });
    setUpPerformanceButton (recordButton, recordLookAndFeel, [this] { toggleRecording(); });
    setUpPerformanceButton (playButton, playLookAndFeel, [this] { requestResume(); });
    setUpPerformanceButton (pauseButton, pauseLookAndFeel, [this] { requestPause(); });

    // The first prepared paint shows the processor's current state.
    setFlag (processor.uiFlags.reverseDirty, true);
    setFlag (processor.uiFlags.loopSizeKnobsDirty, true);
}

// Each style pointer is cleared before the styles it points to go away, since JUCE asserts when a
// look-and-feel is deleted while a component still uses it.
ResizableComponent::~ResizableComponent()
{
    for (auto* knob : { &thresholdKnob, &loopSizeKnob, &macroLoopSizeKnob, &syncedLoopSizeKnob, &macroSyncedLoopSizeKnob,
                        &jitterKnob, &looperCountKnob, &holdKnob, &macroHoldKnob, &dryKnob, &wetKnob, &pitchKnob })
        knob->setLookAndFeel (nullptr);

    reverseButton.setLookAndFeel (nullptr);

    for (auto* button : { &octaveUpButton, &octaveDownButton, &liveReverseButton, &recordButton, &playButton, &pauseButton })
        button->setLookAndFeel (nullptr);

    // Attachments are dropped while their knobs still exist, so they can detach from live sliders.
    for (auto* attachment : { &thresholdAttachment, &loopSizeAttachment, &macroLoopSizeAttachment, &syncedLoopSizeAttachment,
                              &macroSyncedLoopSizeAttachment, &jitterAttachment, &looperCountAttachment, &holdAttachment,
                              &macroHoldAttachment, &dryAttachment, &wetAttachment, &pitchAttachment })
        attachment->reset();

    // The panel's own style goes last, after every child has let go of its style.
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Sets the knob's style, tooltip, drag mode and popup, then binds it to its parameter.
void ResizableComponent::setUpKnob (StandardKnob& knob, std::unique_ptr<Attachment>& attachment, const char* parameterId,
                                    juce::LookAndFeel& knobStyle, juce::Slider::SliderStyle style, const juce::String& tooltip,
                                    const juce::String& suffix, TooltipSide side)
{
    knob.setLookAndFeel (&knobStyle);
    knob.setTooltipWithWindow (tooltip, &tooltipWindow);
    // The shared tooltip style is told which side to open on each time the pointer enters this
    // knob.
    knob.onMouseEnter = [this, side] {
        if (side == TooltipSide::left)
            appLookAndFeel.setTooltipOnLeft();
        else
            appLookAndFeel.setTooltipOnRight();
    };
    knob.setSliderStyle (style);
    // No text box: values appear only in the popup or through the knob's own look-and-feel.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 90, 0);
    // The value bubble shows while dragging and, after 2000 ms of hovering, also on hover.
    knob.setPopupDisplayEnabled (true, false, this, 2000);
    knob.setTextValueSuffix (suffix);
    // The attachment takes the parameter's range and value and installs its own text function,
    // which is why the hold knobs replace that function only afterwards.
    attachment = std::make_unique<Attachment> (parameterState, parameterId, knob);
    knob.getProperties().set ("paramId", parameterId);
}

void ResizableComponent::setUpLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (label);
}

// Performance buttons start hidden unless performance mode is already shown;
// updatePerformanceControls keeps them in step after that.
void ResizableComponent::setUpPerformanceButton (StandardImageButton& button, LiveButtonLookAndFeel& buttonStyle,
                                                 std::function<void()> onClick)
{
    button.setLookAndFeel (&buttonStyle);
    button.onClick = std::move (onClick);
    addChildComponent (button);
    button.setVisible (performanceShown);
}

// Turns a hold value into text, with the knob's maximum meaning no decay at all.
juce::String ResizableComponent::holdTimeText (const juce::Slider& knob, double value)
{
    const auto maximum = knob.getMaximum();
    const auto difference = std::abs (value - maximum);

    // The maximum is matched within rounding: an absolute test for values near zero, and otherwise
    // an epsilon scaled by the larger magnitude. Example: with a maximum of 60, a value of 60.0
    // gives "Infinite (never decay)".
    if (difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (value), std::abs (maximum)))
        return "Infinite (never decay)";

    const auto decimals = knob.getNumDecimalPlacesToDisplay();
    // Example: 59.5 with one decimal gives "59.5 seconds"; 2.6 with no decimals rounds to "3
    // seconds".
    const auto number = decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
    return number + " seconds";
}

// Switches between the wide and the mini settings overlay; resized runs even when the kind is
// unchanged, so fonts and style widths are always applied again.
void ResizableComponent::setWideMenu (bool wide)
{
    if (wide != wideMenu)
    {
        // An open overlay stays open across the change of kind, on the new kind.
        auto& previous = wideMenu ? static_cast<SettingsOverlay&> (overflowMenu) : miniOverflowMenu;
        const auto wasShown = previous.isVisible();
        previous.setVisible (false);
        wideMenu = wide;

        if (wasShown)
            showSettingsOverlay();
    }

    resized();
}

void ResizableComponent::showSettingsOverlay()
{
    // The overlay for the current kind is shown on top and given focus.
    auto& overlay = wideMenu ? static_cast<SettingsOverlay&> (overflowMenu) : miniOverflowMenu;
    overlay.setVisible (true);
    overlay.toFront (true);
}

// Out-of-range cells are clamped to the edge cells instead of failing.
juce::Rectangle<float> ResizableComponent::getGridCellBounds (int column, int row) const noexcept
{
    column = juce::jlimit (0, gridColumns - 1, column);
    row = juce::jlimit (0, gridRows - 1, row);

    // Column 5 sits on the panel's middle. Example: with a pitch of 20, a dot size of 8 and a
    // width of 800, column 5 gives 0 + 6 + 400 - 10 = 396, a dot spanning 396 to 404 centred on
    // 400; column 6 starts at 416.
    const auto x = metrics.gridPitch * (column - 5) + (metrics.gridPitch - metrics.dotSize) / 2 + metrics.width / 2
                   - metrics.gridPitch / 2;
    const auto y = row * metrics.gridPitch + metrics.gridTop;
    return { (float) x, (float) y, (float) metrics.dotSize, (float) metrics.dotSize };
}

void ResizableComponent::resized()
{
    // The title sits in the bottom bar, inset from the left by half the bar's spare height and 14
    // up from the bottom edge.
    titleLabel.setBounds ((metrics.bottomBarHeight - metrics.titleHeight) / 2, metrics.height - metrics.titleHeight - 14,
                          metrics.width / 2, metrics.titleHeight);
    titleLabel.setFont (metrics.titleFont.withExtraKerningFactor (-0.01f));

    // At half size the whole panel is drawn at half scale: larger label text keeps it legible.
    const juce::Font labelFont ((float) (wideMenu ? metrics.labelHeight : metrics.smallTextHeight));

    for (auto* label : { &thresholdLabel, &loopSizeLabel, &jitterLabel, &holdLabel, &dryLabel, &wetLabel })
        label->setFont (labelFont);

    const auto knobSize = metrics.knobSize;
    // Knobs are square; each label is as wide as its knob and sits directly under it.
    const auto placeKnob = [knobSize] (juce::Component& knob, int x, int y) { knob.setBounds (x, y, knobSize, knobSize); };
    const auto placeLabel = [this, knobSize] (juce::Label& label, int x, int y) {
        label.setBounds (x, y, knobSize, metrics.labelHeight);
    };

    const auto left = metrics.margin;
    placeKnob (thresholdKnob, left, metrics.topRowY);
    placeLabel (thresholdLabel, left, metrics.topRowY + knobSize);

    // All four loop-size knobs take the same square.
    for (auto* knob : { &loopSizeKnob, &macroLoopSizeKnob, &syncedLoopSizeKnob, &macroSyncedLoopSizeKnob })
        placeKnob (*knob, left, metrics.middleRowY);

    placeLabel (loopSizeLabel, left, metrics.middleRowY + knobSize);
    placeKnob (jitterKnob, left, metrics.lowerRowY);
    placeLabel (jitterLabel, left, metrics.lowerRowY + knobSize);

    const auto right = metrics.rightColumnX;
    placeKnob (holdKnob, right, metrics.topRowY);
    // Both hold knobs share one square; only one is shown at a time.
    placeKnob (macroHoldKnob, right, metrics.topRowY);
    placeLabel (holdLabel, right, metrics.topRowY + knobSize);
    placeKnob (dryKnob, right, metrics.middleRowY);
    placeLabel (dryLabel, right, metrics.middleRowY + knobSize);
    placeKnob (wetKnob, right, metrics.lowerRowY);
    placeLabel (wetLabel, right, metrics.lowerRowY + knobSize);

    // Three items across the centre column with 8 at each end and 4 between them, 24 in all.
    // Example: a centre width of 300 gives items 92 wide at offsets 8, 104 and 200.
    const auto itemWidth = (metrics.centreWidth - 24) / 3;
    const auto itemHeight = metrics.controlHeight + 4;
    // The items' bottom edge sits 2 above gridBottom plus gridTop.
    const auto rowY = metrics.gridBottom + (metrics.gridTop - itemHeight) - 2;
    const auto rowX = metrics.centreX + 8;
    pitchKnob.setBounds (rowX, rowY, itemWidth, itemHeight);
    // The semitone and reverse styles draw differently at each panel size, so they follow wideMenu
    // here.
    semitoneLookAndFeel.setWide (wideMenu);
    reverseButton.setBounds (rowX + itemWidth + 4, rowY, itemWidth, itemHeight);
    resizableButtonLookAndFeel.wide = wideMenu;
    looperCountKnob.setBounds (rowX + 2 * itemWidth + 8, rowY, itemWidth, itemHeight);

    // Six 60-square buttons on a 64 pitch, 380 wide from centreX + 2, in the order octave down,
    // octave up, reverse, record, play, pause.
    const auto performanceY = metrics.gridBottom + metrics.gridTop - 36;
    auto performanceX = metrics.centreX + 2;

    for (auto* button : { &octaveDownButton, &octaveUpButton, &liveReverseButton, &recordButton, &playButton, &pauseButton })
    {
        button->setBounds (performanceX, performanceY, 60, 60);
        performanceX += 64;
    }

    // The gear alone is placed from the actual width, in the top-right corner.
    gearButton.setBounds (getWidth() - 36, 0, 36, 36);
    // The browser and both overlays cover the whole panel.
    presetsComponent.setBounds (0, 0, metrics.width, metrics.height);
    overflowMenu.setBounds (0, 0, metrics.width, metrics.height);
    miniOverflowMenu.setBounds (0, 0, metrics.width, metrics.height);
}

//==============================================================================
bool ResizableComponent::isOn (const char* parameterId) const
{
    // A missing parameter reads as off; any value at or above 0.5 counts as on.
    const auto* value = parameterState.getRawParameterValue (parameterId);
    return value != nullptr && value->load (std::memory_order_relaxed) >= 0.5f;
}

int ResizableComponent::roundedPitch() const
{
    const auto* value = parameterState.getRawParameterValue (ParameterIds::semitonePlayback);
    // Rounded to the nearest whole semitone; a missing parameter reads as 0.
    return value != nullptr ? (int) std::nearbyint (value->load (std::memory_order_relaxed)) : 0;
}

// Exactly one loop-size knob is shown for each pair of synced and macro settings; for example,
// synced and macro together show only the macro synced knob. Macro mode also picks the macro hold
// knob and the macro jitter tooltip.
void ResizableComponent::showChosenLoopSizeAndHoldKnobs()
{
    const auto synced = isOn (ParameterIds::tempoSynced);
    const auto macro = isOn (ParameterIds::macroMode);

    loopSizeKnob.setVisible (! synced && ! macro);
    macroLoopSizeKnob.setVisible (macro && ! synced);
    syncedLoopSizeKnob.setVisible (synced && ! macro);
    macroSyncedLoopSizeKnob.setVisible (synced && macro);
    holdKnob.setVisible (! macro);
    macroHoldKnob.setVisible (macro);
    jitterKnob.setTooltipWithWindow (macro ? macroJitterTooltip : jitterTooltip, &tooltipWindow);
}

void ResizableComponent::updateReverseButtonColours()
{
    const auto reverse = isOn (ParameterIds::reversePlayback);
    // On, the button is cream with dark text; off, dark with cream text.
    reverseButton.setColour (juce::TextButton::buttonColourId, reverse ? palette.cream : palette.dark);
    reverseButton.setColour (juce::TextButton::textColourOffId, reverse ? palette.dark : palette.cream);
}

void ResizableComponent::toggleReverse()
{
    processor.setBoolParameter (ParameterIds::reversePlayback, ! isOn (ParameterIds::reversePlayback));
    // The flag makes the next refresh or paint recolour the reverse button.
    setFlag (processor.uiFlags.reverseDirty, true);
}

void ResizableComponent::shiftOctave (int direction)
{
    // The processor ignores a pitch outside one octave either way.
    processor.setSemitones (roundedPitch() + 12 * direction);
}

void ResizableComponent::toggleRecording()
{
    // The user's own choice wins over a recording switched off by a pause.
    recordingWasOn = false;
    processor.setBoolParameter (ParameterIds::recordingEnabled, ! isOn (ParameterIds::recordingEnabled));
}

void ResizableComponent::requestResume()
{
    // Raised only when not already set, so a pending request is left as it is.
    if (! UiFlags::get (processor.uiFlags.resumeRequested))
        setFlag (processor.uiFlags.resumeRequested, true);
}

void ResizableComponent::requestPause()
{
    // The look-and-feel enables the button whenever it draws it, so a click can arrive while the
    // loopers are paused; acting on it would forget that recording was on before the pause.
    if (UiFlags::get (processor.uiFlags.loopersPaused) || UiFlags::get (processor.uiFlags.pauseRequested))
        return;

    // The request is raised before recording is switched off; the saved state lets
    // updatePerformanceControls turn recording back on when the pause ends.
    setFlag (processor.uiFlags.pauseRequested, true);
    recordingWasOn = isOn (ParameterIds::recordingEnabled);

    if (recordingWasOn)
        processor.setBoolParameter (ParameterIds::recordingEnabled, false);
}

//==============================================================================
void ResizableComponent::applyPitchKnobFlags()
{
    auto& uiFlags = processor.uiFlags;

    // Enabling is taken before disabling, so when both were raised since the last look the knob
    // ends disabled.
    if (takeFlag (uiFlags.enablePitchKnob))
        pitchKnob.setEnabled (true);

    if (takeFlag (uiFlags.disablePitchKnob))
        pitchKnob.setEnabled (false);
}

// The clickable field is always updated, but setEnabled runs only on a change; enablementSet makes
// the first call apply whatever the cached value is.
void ResizableComponent::setClickable (StandardImageButton& button, PerformanceLook& look, bool clickable)
{
    button.clickable = clickable;

    if (look.enablementSet && look.enabled == clickable)
        return;

    look.enabled = clickable;
    look.enablementSet = true;
    button.setEnabled (clickable);
}

void ResizableComponent::showPerformanceButton (StandardImageButton& button, PerformanceLook& look, const juce::Image& image,
                                                bool lit, bool toggle)
{
    // The images are set again only when the lit or toggle state changes, or on the first call.
    if (look.imagesSet && look.lit == lit && look.toggle == toggle)
        return;

    look.lit = lit;
    look.toggle = toggle;
    look.imagesSet = true;
    const auto none = juce::Colours::transparentBlack;
    // Opacities for normal, hover and pressed: lit toggles 1, 0.9 and 0.8; lit non-toggles stay at
    // 1; unlit buttons 0.5, 0.6 and 0.7.
    const auto normal = lit ? 1.0f : 0.5f;
    const auto over = lit ? (toggle ? 0.9f : 1.0f) : 0.6f;
    const auto down = lit ? (toggle ? 0.8f : 1.0f) : 0.7f;
    button.setImages (false, true, true, image, normal, none, image, over, none, image, down, none, 0.0f);
}

void ResizableComponent::updatePerformanceControls()
{
    auto& uiFlags = processor.uiFlags;
    const auto live = isOn (ParameterIds::liveMode);

    if (live != performanceShown)
    {
        performanceShown = live;

        // On entering performance mode the current pause state is taken as already seen, so a
        // pause present on entry is not treated as a pause ending.
        if (live)
            pausedSeen = UiFlags::get (uiFlags.loopersPaused);
    }

    // Visibility is changed only where it differs, so a refresh with no change sets nothing.
    for (auto* button : { &octaveUpButton, &octaveDownButton, &liveReverseButton, &recordButton, &playButton, &pauseButton })
        if (button->isVisible() != performanceShown)
            button->setVisible (performanceShown);

    // The centre row's pitch knob, reverse button and looper count are shown exactly when the
    // performance buttons are hidden.
    for (auto* control : { static_cast<juce::Component*> (&pitchKnob), static_cast<juce::Component*> (&reverseButton),
                           static_cast<juce::Component*> (&looperCountKnob) })
        if (control->isVisible() == performanceShown)
            control->setVisible (! performanceShown);

    if (! performanceShown)
        return;

    const auto pitch = roundedPitch();
    // Octave up is clickable at or below 0 and lit above it; octave down is the mirror. Example:
    // at 12 only down is clickable and up is lit; at 0 both are clickable and neither is lit.
    setClickable (octaveUpButton, octaveUpLook, pitch <= 0);
    showPerformanceButton (octaveUpButton, octaveUpLook, octaveUpImage, pitch > 0, false);
    setClickable (octaveDownButton, octaveDownLook, pitch >= 0);
    showPerformanceButton (octaveDownButton, octaveDownLook, octaveDownImage, pitch < 0, false);
    showPerformanceButton (liveReverseButton, liveReverseLook, reverseImage, isOn (ParameterIds::reversePlayback), true);
    showPerformanceButton (recordButton, recordLook, recordImage, isOn (ParameterIds::recordingEnabled), true);

    const auto paused = UiFlags::get (uiFlags.loopersPaused);

    // Only a change in the pause state counts; the recording restore below runs on the change to
    // unpaused.
    if (paused != pausedSeen)
    {
        pausedSeen = paused;

        if (! paused && recordingWasOn)
        {
            // Acted on once: a later host stop and start must not undo the user's own switch-off.
            recordingWasOn = false;

            if (! isOn (ParameterIds::recordingEnabled))
                processor.toggleRecordingEnabled();
        }
    }

    // Play is clickable while paused and lit while running; pause is the reverse.
    setClickable (playButton, playLook, pausedSeen);
    showPerformanceButton (playButton, playLook, playImage, ! pausedSeen, false);
    setClickable (pauseButton, pauseLook, ! pausedSeen);
    showPerformanceButton (pauseButton, pauseLook, pauseImage, pausedSeen, false);
}

//==============================================================================
void ResizableComponent::paintDot (juce::Graphics& g, const LooperGridDots::Dot& dot)
{
    // The dot's opacity becomes the alpha of the gold fill.
    g.setColour (UiPalette::withAlphaByte (palette.gold, LooperGridDots::alphaByte (dot.opacity)));
    g.fillEllipse (getGridCellBounds (dot.cell.x, dot.cell.y));
}

void ResizableComponent::refreshGrid()
{
    const auto reverse = isOn (ParameterIds::reversePlayback);
    // The grid passed to the dot logic: its column and row counts and a ratio taken from the
    // metrics.
    const LooperGridDots::Grid grid { gridColumns, gridRows, (float) (metrics.gridBottom - metrics.gridPitch) / (float) metrics.gridPitch };
    auto* looperCount = parameterState.getRawParameterValue (ParameterIds::looperBufferNumber);
    LooperGridDots::Picture picture;

    const auto addDots = [&picture] (const LooperGridDots::Frame& frame) {
        if (frame.dot)
            picture.add (*frame.dot);

        if (frame.trailingDot)
            picture.add (*frame.trailingDot);
    };

    // The count is read again before each slot: it may change meanwhile.
    for (int i = 0; i < juce::roundToInt (looperCount->load (std::memory_order_relaxed)) && i < PellitonV1AudioProcessor::numSlots; ++i)
    {
        auto* looper = processor.getLooper (i);

        if (looper == nullptr)
            continue;

        // Each slot's drawn flag and last cell are handed in and written back, so the dot logic
        // can continue from the previous refresh.
        LooperGridDots::Track track { dotDrawn[(size_t) i], lastCell[(size_t) i] };
        const auto frame = LooperGridDots::slotFrame (LooperGridDots::viewOf (*looper), reverse, track, grid);
        dotDrawn[(size_t) i] = track.dotDrawn;
        lastCell[(size_t) i] = track.lastCell;
        addDots (frame);

        // The looper's promoted flag is cleared only when its frame asks for it.
        if (frame.clearPromoted)
            looper->promoted.store (false, std::memory_order_relaxed);
    }

    if (auto* recorder = processor.getRecorder())
    {
        // The recorder's track is kept in the same arrays under recorderIndex.
        const auto entry = (size_t) recorderIndex;
        LooperGridDots::Track track { dotDrawn[entry], lastCell[entry] };
        addDots (LooperGridDots::recorderFrame (LooperGridDots::viewOf (*recorder), reverse, track, grid));
        dotDrawn[entry] = track.dotDrawn;
        lastCell[entry] = track.lastCell;
    }

    // Only cells whose dots differ between the previous and the new picture are repainted, each
    // grown by repaintMargin.
    for (const auto cell : LooperGridDots::changedCells (gridPicture, picture, grid))
        repaintUncut (getGridCellBounds (cell.x, cell.y).expanded ((float) repaintMargin).getSmallestIntegerContainer());

    // Kept for the next comparison and for paint, which draws it.
    gridPicture = picture;
}

juce::Rectangle<int> ResizableComponent::getBannerArea() const
{
    // The box hangs from above the top edge; the text box is the wider of the two.
    return bannerTextBox (metrics).getUnion (bannerBox (metrics)).expanded (repaintMargin).getIntersection (getLocalBounds());
}

// Repaints an area grown until no visible child or banner is only partly inside it.
void ResizableComponent::repaintUncut (juce::Rectangle<int> area)
{
    const auto banner = getBannerArea();

    // Each pass can only add the banner or a child's bounds, and stops once a pass adds nothing.
    for (;;)
    {
        auto grown = area;

        // A visible banner that the area touches is repainted whole.
        if (bannerVisible && grown.intersects (banner))
            grown = grown.getUnion (banner);

        growOverCutComponents (*this, grown);

        if (grown == area)
            break;

        area = grown;
    }

    repaint (area);
}

// Grows the area to cover every visible child it cuts, looking inside children that enclose it.
void ResizableComponent::growOverCutComponents (const juce::Component& parent, juce::Rectangle<int>& area) const
{
    for (auto* child : parent.getChildren())
    {
        if (! child->isVisible())
            continue;

        // Converted into this component's space, so the test also holds for children nested inside
        // an overlay.
        const auto bounds = getLocalArea (child, child->getLocalBounds());

        // Children outside the area, or already wholly inside it, need nothing.
        if (! bounds.intersects (area) || area.contains (bounds))
            continue;

        // A component around the whole area (an overlay, one of its pages) paints only fills and
        // text there, which come out the same however they are cut; its controls may not.
        if (bounds.contains (area))
            growOverCutComponents (*child, area);
        else
            area = area.getUnion (bounds);
    }
}

void ResizableComponent::refreshBanner()
{
    // A countdown starts only when an update is available, none is running and the banner has not
    // been shown yet.
    if (processor.getUpdateState().updateAvailable.load (std::memory_order_relaxed) && bannerCountdown <= 0 && ! bannerShown)
        bannerCountdown = 120;

    // Shown by 120 refreshes, about ten seconds, once per panel.
    const auto visible = bannerCountdown > 0;

    // visible is read before the decrement, so the banner stays up for all 120 refreshes; at zero
    // bannerShown keeps it from starting again.
    if (visible && --bannerCountdown == 0)
        bannerShown = true;

    // Only a change of visibility repaints the banner's area.
    if (visible != bannerVisible)
    {
        repaintUncut (getBannerArea());
        bannerVisible = visible;
    }
}

void ResizableComponent::refreshLiveDisplays()
{
    // Knobs repaint themselves when their values change; these show the processor's own state.
    if (const auto disc = thresholdKnobLookAndFeel.levelDisc (thresholdKnob.getWidth(), thresholdKnob.getHeight()); disc != shownLevelDisc)
    {
        shownLevelDisc = disc;
        repaintUncut (thresholdKnob.getBounds());
    }

    if (const auto infinite = decayKnobLookAndFeel.showsInfinite(); infinite != shownInfiniteHold)
    {
        shownInfiniteHold = infinite;
        repaintUncut (holdKnob.getBounds());
    }

    if (auto semitones = semitoneLookAndFeel.shownText(); semitones != shownSemitones)
    {
        shownSemitones = std::move (semitones);
        repaintUncut (pitchKnob.getBounds());
    }

    const auto looperCount = (int) looperCountKnob.getValue();
    // The blink advances on every refresh; the knob repaints only when its dot colours change.
    looperNumLookAndFeel.advanceBlink (looperCount);

    if (const auto dots = looperNumLookAndFeel.dotColours (looperCount); dots != shownLooperDots)
    {
        shownLooperDots = dots;
        repaintUncut (looperCountKnob.getBounds());
    }
}

void ResizableComponent::followProcessorFlags()
{
    auto& uiFlags = processor.uiFlags;

    // Each flag is taken once, so its work runs only after the processor raised it again.
    if (takeFlag (uiFlags.reverseDirty))
        updateReverseButtonColours();

    if (takeFlag (uiFlags.loopSizeKnobsDirty))
        showChosenLoopSizeAndHoldKnobs();

    applyPitchKnobFlags();
    updatePerformanceControls();
    // The tooltip setting is read again each time, with no flag.
    appLookAndFeel.setTooltipsShown (processor.areTooltipsEnabled());
}

void ResizableComponent::refresh()
{
    // Before the processor is prepared there is no looper state to show.
    if (! processor.isPrepared())
        return;

    // The grid goes first; the open overlays refresh last, after the panel's own state.
    refreshGrid();
    followProcessorFlags();
    refreshBanner();
    refreshLiveDisplays();

    for (SettingsOverlay* overlay : std::initializer_list<SettingsOverlay*> { &overflowMenu, &miniOverflowMenu })
        if (overlay->isVisible())
            overlay->refresh();
}

void ResizableComponent::paintStaticLayer (juce::Graphics& g)
{
    // High-quality resampling for the scaled logo.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);

    // A darker centre column, stopping above the bottom bar.
    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0x40));
    g.fillRect (metrics.centreX, 0, metrics.centreWidth, metrics.height - metrics.bottomBarHeight);

    g.setColour (palette.dark);
    g.fillRect (0, metrics.height - metrics.bottomBarHeight, metrics.width, metrics.bottomBarHeight + 1);

    // The box takes its size from the small logo, right-aligned half a margin from the edge and
    // centred in the bottom bar; the full-size logo is scaled into it.
    const juce::Rectangle<int> logoBox (metrics.width - metrics.margin / 2 - logoImage.getWidth(),
                                        metrics.height - metrics.bottomBarHeight + (metrics.bottomBarHeight - logoImage.getHeight()) / 2,
                                        logoImage.getWidth(), logoImage.getHeight());

    if (fullLogoImage.isValid())
        g.drawImage (fullLogoImage, logoBox.toFloat());

    g.setColour (palette.creamAlpha30);

    // Faint cream marks every grid cell; the gold dots from refreshGrid are drawn over them.
    for (int column = 0; column < gridColumns; ++column)
        for (int row = 0; row < gridRows; ++row)
            g.fillEllipse (getGridCellBounds (column, row));
}

void ResizableComponent::paintBanner (juce::Graphics& g)
{
    g.setColour (UiPalette::withAlphaByte (juce::Colours::black, 0xBF));
    g.fillRoundedRectangle (bannerBox (metrics).toFloat(), 6.0f);
    g.setColour (palette.cream);
    g.setFont (metrics.labelFont);

    // One row per line, centred in the text box and squeezed to stay inside the dark box: fitted
    // text rewraps a text holding a line break into as many rows as it likes, up to the window's
    // top edge.
    const auto lineHeight = metrics.labelHeight;
    // Two label-height rows, centred in the text box and half a margin narrower than the dark box.
    auto rows = bannerTextBox (metrics).withSizeKeepingCentre (bannerBox (metrics).getWidth() - metrics.margin / 2,
                                                               bannerLines.size() * lineHeight);

    for (const auto& line : bannerLines)
        g.drawFittedText (line, rows.removeFromTop (lineHeight), juce::Justification::centred, 1);
}

void ResizableComponent::paint (juce::Graphics& g)
{
    // The static layer is drawn through staticLayer, with paintStaticLayer as its painter.
    staticLayer.paint (g, getLocalBounds(), [this] (juce::Graphics& layer) { paintStaticLayer (layer); });

    if (! processor.isPrepared())
        return;

    for (const auto& dot : gridPicture)
        paintDot (g, dot);

    // The same as the refresh: a paint shows the flags' effect even between two refreshes.
    followProcessorFlags();

    // The banner gives way to what covers the panel: half under it, its text would run into the
    // overlay's own top line.
    if (bannerVisible && ! isCovered())
        paintBanner (g);
}

bool ResizableComponent::isCovered() const
{
    // Covered when either settings overlay or the preset browser is visible.
    return overflowMenu.isVisible() || miniOverflowMenu.isVisible() || presetsComponent.isVisible();
}
