/*
 * Builds the wide settings overlay on top of SettingsOverlay. The shared controls are set up once,
 * then spread over three pages with their section titles and descriptions, plus a manual link and
 * a download button beside the title. resized() fixes each control's bounds inside its page after
 * placePageControls positions the page area. Each refresh() advances the "Downloading" dots and
 * then calls followDownload(), which also runs on every paint. followDownload() reads the
 * processor's update state to reveal the button and to switch its text and click action between
 * retrying and opening the folder.
 */
#include "ui/OverflowMenu.h"
#include "ui/ArrowClearance.h"
#include "ui/PlainEscape.h"

#include "processor/PellitonV1AudioProcessor.h"

namespace
{
// The current button text is compared against doneText and failedText to apply each end state only
// once, so these strings also mark the state.
const juce::String downloadText { "Download update" };
const juce::String doneText { "Done! Open folder" };
const juce::String failedText { "Failed! Retry?" };
} // namespace

// Three pages are requested here, so pages[0] to pages[2] below exist.
OverflowMenu::OverflowMenu (PellitonV1AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state,
                            PresetsComponent& presets)
    : SettingsOverlay (processorToEdit, state, presets, 3, "Seconds", "Percentage of loop length")
{
    // The controls are set up before any of them is placed on a page below.
    buildControls (nullptr);
    // Escape reaches the overlay when it is shown, before any of its controls is clicked.
    setWantsKeyboardFocus (true);

    // Page 0 holds the presets button and the three toggles, each with a section title and a
    // description; the explicit line breaks fit the 320-pixel-wide description boxes set in
    // resized().
    auto& page0 = *pages[0];
    setUpSection (beatSyncingRow.section, "Beat syncing");
    setUpDescription (beatSyncingRow.description, "Loopers can be free-running or synced to\ntempo.");
    setUpSection (macroLooperRow.section, "Macro-looper mode");
    setUpDescription (macroLooperRow.description, "In macro-looper mode, loops can be up to\n60 seconds long. Warning: existing loops will\nbe destroyed when switching between modes.");
    setUpSection (autoStopRow.section, "Auto-stop loopers");
    setUpDescription (autoStopRow.description, "Loopers will be automatically stopped\nwhen DAW transport stops.");

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &presetsButton, &beatSyncingRow.section, &beatSyncingButton, &beatSyncingRow.description, &macroLooperRow.section,
             &macroLooperButton, &macroLooperRow.description, &autoStopRow.section, &autoStopButton, &autoStopRow.description })
        page0.addAndMakeVisible (control);

    // Page 1 holds the knobs and filters; only percentageFadeKnob of the two fade knobs is made
    // visible here.
    auto& page1 = *pages[1];
    setUpSection (randomSkipRow.section, "Random skip");
    setUpDescription (randomSkipRow.description, "The chance that each looper skips over\nthe current loop.");
    setUpSection (crossfadeRow.section, "Crossfade length");
    setUpDescription (crossfadeRow.description, "Length of the crossfade that occurs at\nthe start and end of each loop. This will\nonly affect new loops.");
    setUpSection (fadeRow.section, "Fade length");
    setUpSection (timeUnitsSection, "Time units");
    setUpDescription (fadeRow.description, "Length of the fade in and out for loops\nentering or exiting.");
    setUpSection (highpassSection, "High-pass (wet)");
    setUpSection (lowpassSection, "Low-pass (wet)");

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &randomSkipRow.section, &randomSkipKnob, &randomSkipRow.description, &crossfadeRow.section, &crossfadeKnob,
             &crossfadeRow.description, &fadeRow.section, &percentageFadeKnob, &timeUnitsSection, &timeUnitsButton,
             &fadeRow.description, &highpassSection, &highpassKnob, &lowpassSection, &lowpassKnob })
        page1.addAndMakeVisible (control);

    // Added hidden. resized() gives it the same bounds as percentageFadeKnob, so showing it while
    // the other is visible would stack the two.
    page1.addChildComponent (secondsFadeKnob);

    auto& page2 = *pages[2];
    setUpSection (performanceRow.section, "Performance mode");
    setUpDescription (performanceRow.description, "Enables a button-based UI for a focus on\nperformance.");
    setUpSection (quantizationRow.section, "Pitch quantization");
    setUpDescription (quantizationRow.description, "Pitch options can be restricted for simpler\nmodulation and control.");
    setUpSection (tooltipsSection, "Tooltips");

    manualLink.setButtonText ("Manual");
    manualLink.setJustificationType (juce::Justification::centred);
    manualLink.setColour (juce::HyperlinkButton::textColourId, palette.gold);
    // Clears any tooltip on the link, so hovering it shows no text.
    manualLink.setTooltip ({});
    // The link keeps no address of its own (so the button itself launches nothing): the opener
    // below decides how the manual opens.
    manualLink.onClick = [this] {
        // openManual is public and can be reassigned or cleared; when it is null, a click does
        // nothing.
        if (openManual != nullptr)
            openManual (juce::URL (manualAddress));
    };

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &performanceRow.section, &performanceButton, &performanceRow.description, &quantizationRow.section,
             &quantizationButton, &quantizationRow.description, &tooltipsSection, &tooltipsButton, &manualLink })
        page2.addAndMakeVisible (control);

    // The download button belongs to the overlay itself, not to a page, and starts hidden until
    // followDownload sees an available update. Its look-and-feel is detached again in the
    // destructor.
    downloadButton.setLookAndFeel (&menuButtonLookAndFeel);
    downloadButton.setButtonText (downloadText);
    // Until a download ends, a click asks for a folder; followDownload later swaps this handler.
    downloadButton.onClick = [this] { retryDownload(); };
    addChildComponent (downloadButton);

    // Default platform actions. Every caller checks them for null before use, so each can be
    // reassigned or cleared.
    openManual = [] (const juce::URL& address) { address.launchInDefaultBrowser(); };
    openFolder = [] (const juce::File& folder) { folder.startAsProcess ({}); };
    // The chooser is kept in folderChooser so it outlives this lambda while launchAsync runs; each
    // call replaces the previous one. It starts on the desktop when that directory exists,
    // otherwise with no initial location.
    chooseFolder = [this] (std::function<void (const juce::File&)> done) {
        auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        folderChooser = std::make_shared<juce::FileChooser> ("Choose destination folder to save.",
                                                             desktop.isDirectory() ? desktop : juce::File(), "*", true);
        // A dismissed dialog yields juce::File(), which retryDownload's callback rejects with its
        // isDirectory check.
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [done] (const juce::FileChooser& chooser) { done (chooser.getResult()); });
    };
}

OverflowMenu::~OverflowMenu()
{
    // Detached so the button never refers to a look-and-feel object once that object is gone.
    downloadButton.setLookAndFeel (nullptr);
}

void OverflowMenu::resized()
{
    // With the button shown, the title takes the left half of the 320-pixel column (160);
    // otherwise it takes the whole width.
    const auto downloadShown = downloadButton.isVisible();
    title.setBounds (416, 32, downloadShown ? 160 : 320, 32);
    title.setFont (juce::Font ((float) metrics.largeTextHeight));
    // The button covers the right 65% of the column: x = 416 + 112 = 528 and width 208. It sits 4
    // pixels higher than the title.
    downloadButton.setBounds (416 + (int) (320 * 0.35), 32 - 4, (int) (320 * 0.65), 32);

    // The title's box reaches into the download button's: its text ends short of the button,
    // squeezed there if it must be.
    auto border = titleBorder;

    // With the button shown, the title spans 416 to 576 and the button starts at 528. The right
    // border therefore becomes at least 48 + arrowTextGap, which keeps the text left of the
    // button. The border always starts from the stored titleBorder, so the change never builds up
    // over repeated layouts.
    if (downloadShown)
        border.setRight (juce::jmax (border.getRight(), title.getRight() - downloadButton.getX() + arrowTextGap));

    title.setBorderSize (border);
    // The page area is 320 x 435 at (416, 80). Every bound set below is relative to the page that
    // holds the control.
    placePageControls (416, 80, 320, 435);

    // Every layout reapplies the section and description fonts from metrics.
    const juce::Font sectionFont ((float) metrics.smallTextHeight);
    const juce::Font descriptionFont ((float) metrics.labelHeight);

    for (auto* label : { &beatSyncingRow.section, &macroLooperRow.section, &autoStopRow.section, &randomSkipRow.section,
                         &crossfadeRow.section, &fadeRow.section, &timeUnitsSection, &highpassSection, &lowpassSection,
                         &performanceRow.section, &quantizationRow.section, &tooltipsSection })
        label->setFont (sectionFont);

    for (auto* label : { &beatSyncingRow.description, &macroLooperRow.description, &autoStopRow.description,
                         &randomSkipRow.description, &crossfadeRow.description, &fadeRow.description,
                         &performanceRow.description, &quantizationRow.description })
        label->setFont (descriptionFont);

    manualLink.setFont (juce::Font ((float) metrics.mediumTextHeight), false, juce::Justification::centred);

    // Page 0 rows: a 160-wide title, a 152-wide toggle at x 168, and the description at full width
    // below.
    presetsButton.setBounds (0, 0, 320, 32);
    beatSyncingRow.section.setBounds (0, 48, 160, 32);
    beatSyncingButton.setBounds (168, 48, 152, 32);
    beatSyncingRow.description.setBounds (0, 88, 320, 64);
    macroLooperRow.section.setBounds (0, 152, 160, 32);
    macroLooperButton.setBounds (168, 152, 152, 32);
    macroLooperRow.description.setBounds (0, 192, 320, 64);
    autoStopRow.section.setBounds (0, 280, 160, 32);
    autoStopButton.setBounds (168, 280, 152, 32);
    autoStopRow.description.setBounds (0, 320, 320, 64);

    // Page 1: each knob takes the right half from x 160; both fade knobs share one slot.
    randomSkipRow.section.setBounds (0, 0, 160, 32);
    randomSkipKnob.setBounds (160, 0, 160, 32);
    randomSkipRow.description.setBounds (0, 40, 320, 56);
    crossfadeRow.section.setBounds (0, 96, 160, 32);
    crossfadeKnob.setBounds (160, 96, 160, 32);
    crossfadeRow.description.setBounds (0, 136, 320, 96);
    fadeRow.section.setBounds (0, 216, 160, 32);
    secondsFadeKnob.setBounds (160, 216, 160, 32);
    percentageFadeKnob.setBounds (160, 216, 160, 32);
    timeUnitsSection.setBounds (0, 256, 160, 32);
    timeUnitsButton.setBounds (160, 256, 160, 32);
    fadeRow.description.setBounds (0, 296, 320, 64);
    highpassSection.setBounds (0, 352, 160, 32);
    highpassKnob.setBounds (160, 352, 160, 32);
    lowpassSection.setBounds (0, 392, 160, 32);
    lowpassKnob.setBounds (160, 392, 160, 32);

    // Page 2: the quantization and tooltips buttons start at x 160, unlike the performance toggle
    // at 168.
    performanceRow.section.setBounds (0, 0, 160, 32);
    performanceButton.setBounds (168, 0, 152, 32);
    performanceRow.description.setBounds (0, 40, 320, 64);
    quantizationRow.section.setBounds (0, 104, 160, 32);
    quantizationButton.setBounds (160, 104, 160, 32);
    quantizationRow.description.setBounds (0, 144, 320, 64);
    tooltipsSection.setBounds (0, 200, 160, 32);
    tooltipsButton.setBounds (160, 200, 160, 32);
    manualLink.setBounds (0, 264, 320, 32);
}

// Only a plain Escape hides the overlay and is consumed. Every other key, including Escape with a
// modifier, returns false and is passed on.
bool OverflowMenu::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        setVisible (false);
        return true;
    }

    return false;
}

// followDownload runs on paint as well as on refresh, so the button follows the update state
// whenever the overlay is redrawn.
void OverflowMenu::paint (juce::Graphics& g)
{
    SettingsOverlay::paint (g);
    followDownload();
}

// The order matters here: the dot step runs before the state check, so a finished download
// replaces the dots in the same refresh.
void OverflowMenu::refresh()
{
    SettingsOverlay::refresh();
    stepDownloadText();
    followDownload();
}

// The text changes only when the countdown reaches zero. The countdown then restarts at
// downloadStepPeriod / 2 = 6, which gives one step every six refreshes.
void OverflowMenu::stepDownloadText()
{
    if (--downloadCountdown > 0)
        return;

    // The text cycles through one, two and three dots; any other text, such as "Download update",
    // becomes "Downloading." first. When no download is running, the countdown still restarts but
    // the text stays as it is.
    if (processor.getUpdateState().downloadStatus.load() == UpdateState::downloadRunning)
    {
        const auto text = downloadButton.getButtonText();
        downloadButton.setButtonText (text == "Downloading." ? "Downloading.." : text == "Downloading.." ? "Downloading..." : "Downloading.");
    }

    downloadCountdown = downloadStepPeriod / 2;
}

void OverflowMenu::followDownload()
{
    auto& update = processor.getUpdateState();
    const auto status = update.downloadStatus.load();

    // The button is revealed at most once, because the visibility check stops resized() from being
    // called again. The title changes to "Controls" to suit its shorter 160-pixel box. resized()
    // must run because the title width and border depend on whether the button shows.
    if (! downloadButton.isVisible() && update.updateAvailable.load (std::memory_order_acquire))
    {
        downloadButton.setVisible (true);
        title.setText ("Controls", juce::dontSendNotification);
        resized();
    }

    // The text check applies each end state once instead of reassigning the handler on every
    // paint. "Done" re-enables the button and makes a click open the folder; "Failed" re-enables
    // it for another attempt.
    if (status == UpdateState::downloadDone && downloadButton.getButtonText() != doneText)
    {
        downloadButton.setButtonText (doneText);
        downloadButton.setEnabled (true);
        downloadButton.onClick = [this] { openDownloadFolder(); };
    }
    else if (status == UpdateState::downloadFailed && downloadButton.getButtonText() != failedText)
    {
        downloadButton.setButtonText (failedText);
        downloadButton.setEnabled (true);
        downloadButton.onClick = [this] { retryDownload(); };
    }
}

void OverflowMenu::retryDownload()
{
    auto& update = processor.getUpdateState();

    // Without an available update or a folder chooser, the click is ignored and the button stays
    // enabled.
    if (! update.updateAvailable.load (std::memory_order_acquire) || chooseFolder == nullptr)
        return;

    // The button is disabled while the chooser is open, so a second click cannot start another
    // download. The dismissed path below re-enables it; after a folder is chosen, it waits for
    // followDownload.
    downloadButton.setEnabled (false);

    // The chooser answers asynchronously. The SafePointer becomes null if the overlay is deleted
    // first, and the callback then does nothing.
    juce::Component::SafePointer<OverflowMenu> safeThis (this);
    chooseFolder ([safeThis] (const juce::File& chosen) {
        if (safeThis == nullptr)
            return;

        auto& state = safeThis->processor.getUpdateState();

        // A dismissed chooser starts nothing: the button must be usable again.
        if (! chosen.isDirectory())
        {
            safeThis->downloadButton.setEnabled (true);
            return;
        }

        // Passes the update state, the windows installer address and the chosen folder to
        // onDownloadFolderChosen. The button stays disabled until followDownload sees the download
        // end as done or failed.
        onDownloadFolderChosen (state, installerAddresses (state).windows, chosen);
    });
}

void OverflowMenu::openDownloadFolder()
{
    // Opens the folder recorded in the update state. It does nothing if the path is empty or
    // relative, if the folder no longer exists, or if no opener is set.
    const auto& path = processor.getUpdateState().downloadFolder;

    // juce::File takes only absolute paths; anything else names no folder to open.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File folder (path);

    if (folder.isDirectory() && openFolder != nullptr)
        openFolder (folder);
}
