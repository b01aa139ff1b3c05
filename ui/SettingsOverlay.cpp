/*
 * Builds and runs the settings overlay shared by the wide and the narrow layouts. The constructor
 * makes the empty pages and the page arrows. A subclass then calls buildControls, which ties each
 * button to a processor action and each knob to its parameter through an attachment, and places
 * the controls on the pages. Buttons change their look only in refreshButtons, which reads the
 * parameters and the processor on every paint and on the editor's refresh. An action therefore
 * only changes the processor, and the next paint or refresh shows the result.
 */
#include "ui/SettingsOverlay.h"

#include "processor/PellitonV1AudioProcessor.h"
#include "ui/ArrowClearance.h"
#include "ui/PresetsComponent.h"

#include <UiBinaryData.h>

namespace id = ParameterIds;

namespace
{
// Where the status line (the link, or the instance id) is written.
const juce::Rectangle<int> statusArea (388, 4, 200, 12);
} // namespace

juce::String formatInstanceId (int id)
{
    // The low 24 bits, which is also the non-negative remainder modulo 2^24 for negative ids.
    const auto low = (std::uint32_t) id & 0xFFFFFFu;
    // toHexString adds no leading zeros, so the padding is what makes 255 read "0000FF"; -1 reads
    // "FFFFFF" because all 24 low bits are set.
    return juce::String::toHexString ((int) low).toUpperCase().paddedLeft ('0', 6);
}

SettingsOverlay::SettingsOverlay (PellitonV1AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state,
                                  PresetsComponent& presets, int pageCount, const juce::String& secondsText,
                                  const juce::String& percentageText)
    : processor (processorToEdit),
      parameterState (state),
      presetsBrowser (presets),
      secondsUnitText (secondsText),
      percentageUnitText (percentageText),
      leftArrowImage (juce::ImageCache::getFromMemory (UiBinaryData::icon_arrow_left_png, UiBinaryData::icon_arrow_left_pngSize)),
      rightArrowImage (juce::ImageCache::getFromMemory (UiBinaryData::icon_arrow_right_png, UiBinaryData::icon_arrow_right_pngSize))
{
    // The default check asks the processor each time it is called; it can be replaced after
    // construction.
    isLinkUp = [this] { return processor.isLinkUp(); };

    // The page count is fixed here, and setPage and both arrows check against it.
    for (int i = 0; i < pageCount; ++i)
        pages.push_back (std::make_unique<juce::Component>());

    title.setText ("Additional Controls", juce::dontSendNotification);
    title.setJustificationType (juce::Justification::left);
    title.setColour (juce::Label::textColourId, palette.gold);
    addAndMakeVisible (title);

    const auto setUpArrow = [this] (StandardImageButton& button, const juce::Image& image) {
        button.setImages (false, true, true, image, 1.0f, juce::Colours::transparentWhite, image, 0.9f,
                          juce::Colours::transparentWhite, image, 0.8f, juce::Colours::transparentWhite, 0.0f);
        addAndMakeVisible (button);
    };
    setUpArrow (nextPageButton, rightArrowImage);
    // The guard stops the arrow on the last page; setPage also updates whether each arrow is
    // enabled.
    nextPageButton.onClick = [this] {
        if (page != getPageCount() - 1)
            setPage (page + 1);
    };
    setUpArrow (previousPageButton, leftArrowImage);
    // Page 0 shows first, so there is no earlier page to go back to.
    previousPageButton.setEnabled (false);
    previousPageButton.onClick = [this] {
        if (page != 0)
            setPage (page - 1);
    };

    // addChildComponent adds each page hidden; only page 0 is then shown, which matches the
    // starting value of page.
    for (size_t i = 0; i < pages.size(); ++i)
    {
        addChildComponent (*pages[i]);
        pages[i]->setVisible (i == 0);
    }
}

SettingsOverlay::~SettingsOverlay()
{
    // The look-and-feels are members declared after the controls, so they are destroyed first;
    // every control drops its look-and-feel here while those objects still exist.
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &presetsButton, &beatSyncingButton, &macroLooperButton, &autoStopButton, &performanceButton, &timeUnitsButton,
             &quantizationButton, &tooltipsButton, &crossfadeKnob, &randomSkipKnob, &secondsFadeKnob, &percentageFadeKnob,
             &highpassKnob, &lowpassKnob })
        control->setLookAndFeel (nullptr);

    // Detaches each knob from its parameter here, in the destructor's body, before any member is
    // destroyed.
    for (auto* attachment : { &crossfadeAttachment, &randomSkipAttachment, &secondsFadeAttachment, &percentageFadeAttachment,
                              &highpassAttachment, &lowpassAttachment })
        attachment->reset();
}

void SettingsOverlay::buildControls (juce::LookAndFeel* toggleStyle)
{
    // With a null style the toggles keep their inherited look-and-feel.
    for (auto* button : { &beatSyncingButton, &macroLooperButton, &autoStopButton, &performanceButton, &timeUnitsButton,
                          &quantizationButton, &tooltipsButton })
        if (toggleStyle != nullptr)
            button->setLookAndFeel (toggleStyle);

    presetsButton.setLookAndFeel (&menuButtonLookAndFeel);
    presetsButton.setButtonText ("Presets");
    setOffColours (presetsButton);
    // The overlay hides itself and the presets browser takes its place.
    presetsButton.onClick = [this] {
        setVisible (false);
        presetsBrowser.showAndRefresh();
    };

    // These starting texts last only until the first paint, when refreshButtons sets text and
    // colours from the parameters' current values.
    beatSyncingButton.setButtonText (freeRunningText);
    // Tempo sync and macro mode change what the loop-size knobs show, so both actions flag those
    // knobs as needing an update.
    beatSyncingButton.onClick = [this] {
        processor.toggleTempoSynced();
        UiFlags::set (processor.uiFlags.loopSizeKnobsDirty, true);
    };
    macroLooperButton.setButtonText ("Enabled");
    macroLooperButton.onClick = [this] {
        processor.toggleMacroMode();
        UiFlags::set (processor.uiFlags.loopSizeKnobsDirty, true);
    };
    autoStopButton.setButtonText (pauseLoopsText);
    // The transport setting moves through its options in turn; the button's text follows at the
    // next refresh.
    autoStopButton.onClick = [this] { processor.cycleTransportControl(); };
    performanceButton.setButtonText ("Disabled");
    performanceButton.onClick = [this] { processor.toggleLiveMode(); };
    timeUnitsButton.setButtonText (percentageUnitText);
    setOffColours (timeUnitsButton);
    timeUnitsButton.onClick = [this] { processor.toggleFadeTimeMode(); };
    quantizationButton.setButtonText (noneText);
    quantizationButton.onClick = [this] { processor.cycleQuantization(); };
    // Tooltips are a processor switch, not a parameter, so they are read from the processor here
    // and in refreshTooltipsButton.
    tooltipsButton.setButtonText (processor.areTooltipsEnabled() ? "Enabled" : "Disabled");
    tooltipsButton.onClick = [this] { toggleTooltips(); };
    refreshTooltipsButton();

    // The seconds and percentage styles are each shared by two knobs, and the frequency style by
    // both filter knobs.
    setUpKnob (crossfadeKnob, crossfadeAttachment, id::crossfadeWindow, secondsLookAndFeel);
    setUpKnob (randomSkipKnob, randomSkipAttachment, id::randomSkipPercentage, percentageLookAndFeel);
    randomSkipKnob.setTextValueSuffix ("%");
    setUpKnob (secondsFadeKnob, secondsFadeAttachment, id::fadeTimeSeconds, secondsLookAndFeel);
    setUpKnob (percentageFadeKnob, percentageFadeAttachment, id::fadeTimePercentage, percentageLookAndFeel);
    setUpKnob (highpassKnob, highpassAttachment, id::highpassFrequency, frequencyLookAndFeel);
    setUpKnob (lowpassKnob, lowpassAttachment, id::lowpassFrequency, frequencyLookAndFeel);
}

void SettingsOverlay::setUpSection (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::left);
    label.setColour (juce::Label::textColourId, palette.cream);
    // Its text ends short of the control that may follow it on the row, squeezed if it must be.
    label.setBorderSize ({ 0, 0, 0, arrowTextGap });
}

void SettingsOverlay::setUpDescription (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::topLeft);
    label.setColour (juce::Label::textColourId, palette.cream);
    // An empty border lets the description start flush with the label's bounds.
    label.setBorderSize ({});
}

void SettingsOverlay::setUpKnob (StandardKnob& knob, std::unique_ptr<Attachment>& attachment, const char* parameterId,
                                 NumberRollerKnobLookAndFeel& knobStyle)
{
    knob.setLookAndFeel (&knobStyle);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // With no text box, the value is shown only by the knob's look-and-feel inside the roller.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 90, 0);
    knob.setPopupDisplayEnabled (false, false, this, 2000);
    // The new attachment replaces any earlier one in the same slot, which detaches that one.
    attachment = std::make_unique<Attachment> (parameterState, parameterId, knob);
    knob.getProperties().set ("paramId", parameterId);
}

void SettingsOverlay::placePageControls (int x, int y, int width, int height)
{
    // Every page gets the same area; only the visible one is seen.
    for (auto& pageComponent : pages)
        pageComponent->setBounds (x, y, width, height);

    // Fixed positions: the two 160-pixel arrows sit side by side from x = 416 to x = 736.
    previousPageButton.setBounds (416, 528, 160, 32);
    nextPageButton.setBounds (576, 528, 160, 32);
}

void SettingsOverlay::setPage (int n)
{
    // With three pages, setPage (3) or setPage (-1) changes nothing, not even the current page.
    if (n < 0 || n >= getPageCount())
        return;

    page = n;

    // Hiding every page first leaves exactly one page visible, whatever state the pages were in.
    for (auto& pageComponent : pages)
        pageComponent->setVisible (false);

    pages[(size_t) n]->setVisible (true);
    // toFront (true) also asks for keyboard focus for the page.
    pages[(size_t) n]->toFront (true);
    // With three pages, n = 2 disables the next arrow and enables the previous one.
    nextPageButton.setEnabled (n != getPageCount() - 1);
    previousPageButton.setEnabled (n != 0);
}

void SettingsOverlay::mouseDown (const juce::MouseEvent& event)
{
    // Clicks left of the midpoint close the overlay. At a width of 800 the limit is 400; x is
    // rounded first, so a click at 399.6 counts as 400 and the overlay stays open.
    if (juce::roundToInt (event.position.x) < metrics.width - metrics.width / 2)
        setVisible (false);
}

juce::String SettingsOverlay::statusText() const
{
    return isLinkUp() ? juce::String ("Connected to Quorbel") : formatInstanceId (processor.getInstanceId());
}

void SettingsOverlay::paint (juce::Graphics& g)
{
    // The backdrop is painted before the buttons are refreshed; each button that changes repaints
    // itself.
    paintBackdrop (g);
    refreshButtons();
}

void SettingsOverlay::refresh()
{
    // The status is compared with the last text shown, and only its small rectangle is repainted
    // when it changes, not the whole overlay.
    refreshButtons();

    if (auto status = statusText(); status != shownStatus)
    {
        shownStatus = std::move (status);
        repaint (statusArea);
    }
}

void SettingsOverlay::paintBackdrop (juce::Graphics& g)
{
    const auto half = metrics.width / 2;
    // Alphas out of 255: the left half is dimmed lightly at 38. The right half gets dark at 217,
    // then half-opaque black on top.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 38));
    g.fillRect (0, 0, half, metrics.height);
    g.setColour (palette.dark.withAlpha ((juce::uint8) 217));
    g.fillRect (half, 0, metrics.width - half, metrics.height);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
    g.fillRect (half, 0, metrics.width - half, metrics.height);

    g.setColour (palette.cream.withAlpha ((juce::uint8) 128));
    g.setFont (16.0f);
    // The version is right-aligned in a 76-pixel box ending at x = 764.
    g.drawText ("v" + juce::String (UpdateState::currentVersion), 688, 4, 76, 12, juce::Justification::topRight, true);
    // Drawn from statusText at paint time, so it can be newer than shownStatus.
    g.drawText (statusText(), statusArea, juce::Justification::topLeft, true);
}

bool SettingsOverlay::isOn (const char* parameterId) const
{
    // An unknown id gives no value and reads as off; a value of 0.5 or more reads as on, so a 0/1
    // toggle is on at 1.
    if (auto* value = parameterState.getRawParameterValue (parameterId))
        return value->load() >= 0.5f;

    return false;
}

juce::String SettingsOverlay::choiceLabel (const char* parameterId) const
{
    // An unknown id, or a parameter that is not a choice, gives an empty label.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameterState.getParameter (parameterId)))
        return choice->getCurrentChoiceName();

    return {};
}

void SettingsOverlay::setOnColours (juce::Button& button)
{
    button.setColour (juce::TextButton::buttonColourId, palette.cream);
    button.setColour (juce::TextButton::textColourOffId, palette.dark);
}

void SettingsOverlay::setOffColours (juce::Button& button)
{
    button.setColour (juce::TextButton::buttonColourId, palette.dark);
    button.setColour (juce::TextButton::textColourOffId, palette.cream);
}

// Each setter below changes nothing when the value is already there, so the refresh does not
// make the overlay repaint itself without end.
void SettingsOverlay::refreshButtons()
{
    // Text and colours are always set together, so a toggle never shows on-text with off-colours.
    const auto showToggle = [this] (juce::Button& button, bool on, const juce::String& onText, const juce::String& offText) {
        button.setButtonText (on ? onText : offText);
        on ? setOnColours (button) : setOffColours (button);
    };

    showToggle (beatSyncingButton, isOn (id::tempoSynced), tempoSyncedText, freeRunningText);
    showToggle (macroLooperButton, isOn (id::macroMode), "Enabled", "Disabled");
    refreshTransportButton();
    showToggle (performanceButton, isOn (id::liveMode), "Enabled", "Disabled");

    // Only one fade knob is visible at a time, chosen by the fade-time mode's current choice name.
    const auto seconds = choiceLabel (id::fadeTimeMode) == processor.secondsLabel;
    timeUnitsButton.setButtonText (seconds ? secondsUnitText : percentageUnitText);
    secondsFadeKnob.setVisible (seconds);
    percentageFadeKnob.setVisible (! seconds);

    refreshQuantizationButton();
    refreshTooltipsButton();
}

void SettingsOverlay::refreshTransportButton()
{
    const auto label = choiceLabel (id::transportControl);

    // Doing nothing is the only transport choice shown with off colours; the other three use on
    // colours.
    if (label == processor.noTransportControlLabel)
    {
        autoStopButton.setButtonText (doNothingText);
        setOffColours (autoStopButton);
        return;
    }

    const juce::String* text = label == processor.pauseLabel     ? &pauseLoopsText
                               : label == processor.restartLabel ? &pauseAndRestartText
                               : label == processor.stopLabel    ? &stopAndDestroyText
                                                                 : nullptr;
    // A label that matches none of the four choices leaves the button's text and colours as they
    // were.
    if (text == nullptr)
        return;

    autoStopButton.setButtonText (*text);
    setOnColours (autoStopButton);
}

void SettingsOverlay::refreshQuantizationButton()
{
    const auto label = choiceLabel (id::quantization);

    // As with transport, a label that matches none of the three leaves the button unchanged.
    if (label == processor.noneLabel)
    {
        quantizationButton.setButtonText (noneText);
        setOffColours (quantizationButton);
    }
    else if (label == processor.octavesLabel || label == processor.octavesAndFifthsLabel)
    {
        quantizationButton.setButtonText (label == processor.octavesLabel ? octavesText : octavesAndFifthsText);
        setOnColours (quantizationButton);
    }
}

void SettingsOverlay::refreshTooltipsButton()
{
    const auto on = processor.areTooltipsEnabled();
    tooltipsButton.setButtonText (on ? "Enabled" : "Disabled");
    on ? setOnColours (tooltipsButton) : setOffColours (tooltipsButton);
}

void SettingsOverlay::toggleTooltips()
{
    // The new state is the opposite of the one the processor reports now.
    const auto wanted = ! processor.areTooltipsEnabled();

    // A switch the settings file did not take stays as it was.
    if (! settingsNames.setTooltipsEnabled (wanted))
        return;

    // The processor changes only after the settings file has taken the new value, so the two stay
    // in step.
    processor.setTooltipsSwitch (wanted);

    // The callback is optional and gets the new state.
    if (onTooltipsChanged != nullptr)
        onTooltipsChanged (wanted);

    // The repaint runs paint, whose refresh updates the tooltips button's text and colours.
    repaint();
}
