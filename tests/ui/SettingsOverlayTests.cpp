/*
 * Tests the settings overlay in both its wide and narrow forms, running each through the same
 * steps by looping over the overlayKinds table. Each test opens an editor through EditorFixture
 * and drives the overlay directly, through parameter writes, onClick, mouseDown, keyPressed and
 * setPage. It then reads results back from parameters, the settings file, visibility, page state
 * and rendered pixels. A render makes the overlay repaint from the current parameters, and button
 * states are judged by comparing their colours with one shared palette. Tests that change
 * parameters build a fresh fixture for each kind, so one kind's writes cannot leak into the
 * other's checks.
 */
#include "tests/ui/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace velmarin::test
{
namespace
{
namespace id = ParameterIds;

// Takes a value in the parameter's own range and maps it to 0..1 before writing it. Because the
// write goes through setValueNotifyingHost, attached listeners see it just as they would a host
// change.
void setParameter (PellitonV1AudioProcessor& processor, const char* parameterId, float value)
{
    auto* parameter = processor.getParameterState().getParameter (parameterId);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Selects a choice by its label rather than its index, so the cases below read as the user sees
// them. A fatal ASSERT here returns only from this helper, so the calling test goes on with the
// parameter unchanged.
void setChoice (PellitonV1AudioProcessor& processor, const char* parameterId, const juce::String& label)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (parameterId));
    ASSERT_NE (choice, nullptr);
    const auto index = choice->choices.indexOf (label);
    ASSERT_GE (index, 0) << label;
    // The choice index is written as a plain value and setParameter maps it to 0..1. For example,
    // "Restart" is index 2 of four transport labels.
    setParameter (processor, parameterId, (float) index);
}

juce::String choiceLabel (PellitonV1AudioProcessor& processor, const char* parameterId)
{
    return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (parameterId))
        ->getCurrentChoiceName();
}

// A raw boolean parameter holds 0 or 1, so the 0.5 threshold separates the two cleanly.
bool isOn (PellitonV1AudioProcessor& processor, const char* parameterId)
{
    return processor.getParameterState().getRawParameterValue (parameterId)->load() >= 0.5f;
}

// A single palette instance is shared by the colour checks and the pixel test, so expected colours
// come from the same source the overlay is compared against.
const UiPalette palette;

// "On" is a cream button with dark text, "off" the reverse.
bool showsOn (juce::Button& button)
{
    return button.findColour (juce::TextButton::buttonColourId) == palette.cream
           && button.findColour (juce::TextButton::textColourOffId) == palette.dark;
}

// Both colours must match. A button with one colour from each state counts as neither on nor off.
bool showsOff (juce::Button& button)
{
    return button.findColour (juce::TextButton::buttonColourId) == palette.dark
           && button.findColour (juce::TextButton::textColourOffId) == palette.cream;
}

// The overlays are made by the panel; both kinds are checked through the same steps.
struct OverlayKind
{
    // Used only to label failure messages.
    const char* name;
    // Fetches this kind of overlay from the panel, so every test reaches both overlays through the
    // same loop.
    SettingsOverlay& (*get) (ResizableComponent&);
    // The page count the navigation test expects from the overlay.
    int pageCount;
    // The time-units button texts differ between kinds because the narrow kind puts its label on a
    // separate line.
    juce::String secondsText, percentageText;
};

const OverlayKind overlayKinds[] = {
    { "wide", [] (ResizableComponent& panel) -> SettingsOverlay& { return panel.getOverflowMenu(); }, 3, "Seconds",
      "Percentage of loop length" },
    { "narrow", [] (ResizableComponent& panel) -> SettingsOverlay& { return panel.getMiniOverflowMenu(); }, 5,
      "Time units:\nSeconds", "Time units:\n% of loop" },
};

// The paint test below treats a paint as the moment the overlay reads its parameters. Rendering
// into an image makes that paint happen without a window.
void refresh (juce::Component& overlay)
{
    render (overlay);
}
} // namespace

TEST (SettingsOverlay, FormatsTheInstanceIdAsSixHexDigits)
{
    // Only the low 24 bits are shown, as upper-case hex. 0x1ABCDEF drops bit 24 and gives ABCDEF.
    // -1 has every low bit set and gives FFFFFF. INT_MIN has its low 24 bits clear and gives
    // 000000. -0x1000001 is 0xFEFFFFFF in two's complement and gives FFFFFF.
    const std::pair<int, const char*> cases[] = { { 0, "000000" },       { 0xABCDEF, "ABCDEF" }, { 0x1ABCDEF, "ABCDEF" },
                                                  { -1, "FFFFFF" },      { 1, "000001" },        { 0xFFFFFF, "FFFFFF" },
                                                  { 0x1000000, "000000" }, { INT_MIN, "000000" }, { -0x1000001, "FFFFFF" } };

    for (const auto& [instanceId, expected] : cases)
        EXPECT_EQ (formatInstanceId (instanceId), juce::String (expected)) << instanceId;
}

// Every paint reads the parameters afresh, whoever changed them: texts, colours and the fade knob.
TEST (SettingsOverlay, EveryPaintShowsTheParametersOnBothKinds)
{
    // Holds the inputs first, then the texts and on-states expected after a repaint.
    struct Case
    {
        bool synced, macro, live;
        const char* transport;
        const char* fadeMode;
        const char* quantization;
        bool tooltips;
        // Expected
        const char* beatText;
        const char* autoStopText;
        bool autoStopOn;
        const char* quantizationText;
        bool quantizationOn;
    };

    // Across the four rows, each boolean takes both values, each transport choice appears once and
    // both fade modes appear. Auto-stop reads as off only for "No transport control", and
    // quantization only for "None".
    const Case cases[] = {
        { false, false, false, "No transport control", "Percentage", "None", false, "Free-running loops", "Do nothing", false, "None", false },
        { true, true, true, "Pause", "Seconds", "Octaves", true, "Tempo-synced loops", "Pause loops", true, "Octaves", true },
        { true, false, false, "Restart", "Percentage", "Octaves and fifths", true, "Tempo-synced loops", "Pause and restart loops", true, "Octaves and fifths", true },
        { false, true, true, "Stop", "Seconds", "None", false, "Free-running loops", "Stop and destroy loops", true, "None", false },
    };

    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& processor = fixture.processor;
        auto& overlay = kind.get (fixture.editor->getPanel());

        for (const auto& c : cases)
        {
            // Attached to each expectation so a failure names the kind and the case.
            const auto context = juce::String (kind.name) + " " + c.transport + " " + c.fadeMode;
            setParameter (processor, id::tempoSynced, c.synced ? 1.0f : 0.0f);
            setParameter (processor, id::macroMode, c.macro ? 1.0f : 0.0f);
            setParameter (processor, id::liveMode, c.live ? 1.0f : 0.0f);
            setChoice (processor, id::transportControl, c.transport);
            setChoice (processor, id::fadeTimeMode, c.fadeMode);
            setChoice (processor, id::quantization, c.quantization);
            // The tooltips switch is set on the processor directly, not through the overlay, to
            // show the overlay follows changes made elsewhere.
            processor.setTooltipsSwitch (c.tooltips);

            refresh (overlay);

            EXPECT_EQ (overlay.getBeatSyncingButton().getButtonText(), juce::String (c.beatText)) << context;
            EXPECT_EQ (showsOn (overlay.getBeatSyncingButton()), c.synced) << context;
            EXPECT_EQ (showsOff (overlay.getBeatSyncingButton()), ! c.synced) << context;
            EXPECT_EQ (overlay.getMacroLooperButton().getButtonText(), juce::String (c.macro ? "Enabled" : "Disabled")) << context;
            EXPECT_EQ (showsOn (overlay.getMacroLooperButton()), c.macro) << context;
            EXPECT_EQ (overlay.getPerformanceButton().getButtonText(), juce::String (c.live ? "Enabled" : "Disabled")) << context;
            EXPECT_EQ (showsOn (overlay.getPerformanceButton()), c.live) << context;
            EXPECT_EQ (overlay.getAutoStopButton().getButtonText(), juce::String (c.autoStopText)) << context;
            EXPECT_EQ (showsOn (overlay.getAutoStopButton()), c.autoStopOn) << context;
            EXPECT_EQ (showsOff (overlay.getAutoStopButton()), ! c.autoStopOn) << context;
            EXPECT_EQ (overlay.getQuantizationButton().getButtonText(), juce::String (c.quantizationText)) << context;
            EXPECT_EQ (showsOn (overlay.getQuantizationButton()), c.quantizationOn) << context;
            EXPECT_EQ (overlay.getTooltipsButton().getButtonText(), juce::String (c.tooltips ? "Enabled" : "Disabled")) << context;
            EXPECT_EQ (showsOn (overlay.getTooltipsButton()), c.tooltips) << context;

            const auto seconds = juce::String (c.fadeMode) == "Seconds";
            EXPECT_EQ (overlay.getTimeUnitsButton().getButtonText(), seconds ? kind.secondsText : kind.percentageText) << context;
            // Whatever the mode, the units button keeps the off colours, so only its text shows
            // the mode.
            EXPECT_TRUE (showsOff (overlay.getTimeUnitsButton())) << context << ": the units button keeps its colours";
            // Exactly one fade knob is visible: the seconds knob in Seconds mode, the percentage
            // knob otherwise.
            EXPECT_EQ (overlay.getSecondsFadeKnob().isVisible(), seconds) << context;
            EXPECT_EQ (overlay.getPercentageFadeKnob().isVisible(), ! seconds) << context;
        }
    }
}

// The buttons act on the parameters; the two loop-size actions also ask the panel to re-choose
// its knobs. Before any preparation they start no resizing thread.
TEST (SettingsOverlay, ButtonsActOnTheParametersOnBothKinds)
{
    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& processor = fixture.processor;
        auto& overlay = kind.get (fixture.editor->getPanel());
        const auto context = kind.name;

        for (const auto* parameterId : { id::tempoSynced, id::macroMode })
        {
            auto& button = parameterId == id::tempoSynced ? overlay.getBeatSyncingButton() : overlay.getMacroLooperButton();

            // Two clicks per parameter test both directions of the toggle and leave the parameter
            // where it started.
            for (int click = 0; click < 2; ++click)
            {
                const auto before = isOn (processor, parameterId);
                // The dirty flag is cleared before each click, so the check below can only pass if
                // this click set it.
                processor.uiFlags.loopSizeKnobsDirty.store (0);
                button.onClick();
                EXPECT_NE (isOn (processor, parameterId), before) << context << " " << parameterId;
                EXPECT_TRUE (UiFlags::get (processor.uiFlags.loopSizeKnobsDirty)) << context << " " << parameterId;
                // The fixture never calls prepareToPlay, so a loop-size change must not start a
                // resizing thread.
                EXPECT_EQ (processor.getResizingThread(), nullptr) << context << ": unprepared, no thread or buffers";
            }
        }

        const auto performanceBefore = isOn (processor, id::liveMode);
        overlay.getPerformanceButton().onClick();
        EXPECT_NE (isOn (processor, id::liveMode), performanceBefore) << context;

        const auto fadeBefore = choiceLabel (processor, id::fadeTimeMode);
        overlay.getTimeUnitsButton().onClick();
        EXPECT_NE (choiceLabel (processor, id::fadeTimeMode), fadeBefore) << context;
        // A second click restores the first label, so the time-units button acts as a two-way
        // toggle.
        overlay.getTimeUnitsButton().onClick();
        EXPECT_EQ (choiceLabel (processor, id::fadeTimeMode), fadeBefore) << context;

        // Auto-stop and quantization step through every choice and wrap around.
        const std::pair<const char*, std::vector<juce::String>> cycles[] = {
            { id::transportControl, { "No transport control", "Pause", "Restart", "Stop" } },
            { id::quantization, { "None", "Octaves", "Octaves and fifths" } },
        };

        for (const auto& [parameterId, labels] : cycles)
        {
            auto& button = juce::String (parameterId) == id::transportControl ? overlay.getAutoStopButton()
                                                                               : overlay.getQuantizationButton();
            // Each cycle starts from the first label, so step s expects labels[s % size]. For
            // transport, steps 1 to 4 give Pause, Restart, Stop, then wrap back to "No transport
            // control".
            setChoice (processor, parameterId, labels.front());

            for (size_t step = 1; step <= labels.size(); ++step)
            {
                button.onClick();
                EXPECT_EQ (choiceLabel (processor, parameterId), labels[step % labels.size()]) << context << " step " << step;
            }
        }
    }
}

// The switch is written to the settings file, then followed by the processor, the button and the
// panel's tooltips.
TEST (SettingsOverlay, TheTooltipsSwitchIsWrittenToTheSettingsFile)
{
    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& processor = fixture.processor;
        auto& overlay = kind.get (fixture.editor->getPanel());
        const auto context = kind.name;

        // Both values are taken before the first click, so the first pass expects the switch
        // flipped and the second expects it back where it began.
        for (const auto expected : { ! processor.areTooltipsEnabled(), processor.areTooltipsEnabled() })
        {
            overlay.getTooltipsButton().onClick();
            EXPECT_EQ (processor.areTooltipsEnabled(), expected) << context;

            // The file is re-read after every click, so each toggle must be written out at once,
            // not only on close.
            const auto document = juce::XmlDocument::parse (settingsFile (fixture.home));
            // A failed ASSERT here ends the whole test, including the loop over kinds.
            ASSERT_NE (document, nullptr) << context;
            const auto* tooltips = document->getChildByName ("tooltips");
            ASSERT_NE (tooltips, nullptr) << context;
            EXPECT_EQ (tooltips->getStringAttribute ("attr"), juce::String (expected ? "1" : "0")) << context;
            // The panel's look-and-feel follows the switch without waiting for a repaint. Only the
            // button needs the refresh below.
            EXPECT_EQ (fixture.editor->getPanel().getAppLookAndFeel().areTooltipsShown(), expected) << context;

            refresh (overlay);
            EXPECT_EQ (overlay.getTooltipsButton().getButtonText(), juce::String (expected ? "Enabled" : "Disabled")) << context;
            EXPECT_EQ (showsOn (overlay.getTooltipsButton()), expected) << context;
        }
    }
}

// Arrows walk the pages and stop at both ends; out-of-range pages are ignored; the page survives
// hiding.
TEST (SettingsOverlay, PageNavigationStopsAtBothEnds)
{
    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& overlay = kind.get (fixture.editor->getPanel());
        const auto context = kind.name;
        ASSERT_EQ (overlay.getPageCount(), kind.pageCount) << context;

        // Checks the page index and that only that page is visible. Previous is disabled only on
        // page 0 and next only on the last page.
        const auto expectShown = [&] (int shown) {
            EXPECT_EQ (overlay.getPage(), shown) << context;
            for (int i = 0; i < kind.pageCount; ++i)
                EXPECT_EQ (overlay.getPageComponent (i).isVisible(), i == shown) << context << " page " << i;
            EXPECT_EQ (overlay.getPreviousPageButton().isEnabled(), shown != 0) << context;
            EXPECT_EQ (overlay.getNextPageButton().isEnabled(), shown != kind.pageCount - 1) << context;
        };

        expectShown (0);
        // Going back from page 0 does nothing.
        overlay.getPreviousPageButton().onClick();
        expectShown (0);

        for (int n = 1; n < kind.pageCount; ++n)
        {
            overlay.getNextPageButton().onClick();
            expectShown (n);
        }

        overlay.getNextPageButton().onClick();
        expectShown (kind.pageCount - 1);
        // Out-of-range pages on either side are ignored and leave the current page in place.
        overlay.setPage (kind.pageCount);
        expectShown (kind.pageCount - 1);
        overlay.setPage (-1);
        expectShown (kind.pageCount - 1);

        overlay.getPreviousPageButton().onClick();
        expectShown (kind.pageCount - 2);

        // Hiding between two openings must keep page 1. Reopening does not reset to the first
        // page.
        overlay.setPage (1);
        fixture.editor->getPanel().showSettingsOverlay();
        overlay.setVisible (false);
        fixture.editor->getPanel().showSettingsOverlay();
        expectShown (1);
    }
}

// A click left of x 384 (after rounding) closes either kind; Escape closes only the wide one, and
// only without shift, ctrl or alt.
TEST (SettingsOverlay, ClosesByAClickInTheLeftHalfAndByEscape)
{
    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& overlay = kind.get (fixture.editor->getPanel());
        const auto context = kind.name;

        // The x position is rounded before comparison with 384. 383.4 rounds to 383 and closes,
        // while 383.5 rounds to 384 and does not.
        for (const auto& [x, closes] : { std::pair { 0.0f, true }, std::pair { 383.0f, true }, std::pair { 383.4f, true },
                                         std::pair { 383.5f, false }, std::pair { 384.0f, false }, std::pair { 700.0f, false } })
        {
            // Re-shown on each pass, so every click starts from an open overlay.
            overlay.setVisible (true);
            const juce::Point<float> position { x, 300.0f };
            overlay.mouseDown (mouseEvent (overlay, position, position, false));
            EXPECT_EQ (overlay.isVisible(), ! closes) << context << " x " << x;
        }
    }

    EditorFixture fixture;
    fixture.openEditor();
    auto& wide = fixture.editor->getPanel().getOverflowMenu();
    auto& narrow = fixture.editor->getPanel().getMiniOverflowMenu();

    // Plain Escape is the only key that closes. Escape with any modifier, a letter and Return are
    // all refused.
    const std::pair<juce::KeyPress, bool> keys[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('q'), false },
        { juce::KeyPress (juce::KeyPress::returnKey), false },
    };

    for (const auto& [key, closes] : keys)
    {
        wide.setVisible (true);
        // keyPressed returns true only when the key was taken, which here means the wide overlay
        // closed.
        EXPECT_EQ (wide.keyPressed (key), closes) << key.getTextDescription();
        EXPECT_EQ (wide.isVisible(), ! closes) << key.getTextDescription();

        narrow.setVisible (true);
        // The narrow kind takes no keys at all and stays open.
        EXPECT_FALSE (narrow.keyPressed (key)) << key.getTextDescription();
        EXPECT_TRUE (narrow.isVisible()) << key.getTextDescription();
    }
}

// The status line shows the link while it is up and this instance's id otherwise.
TEST (SettingsOverlay, TheStatusLineShowsTheLinkOrTheInstanceId)
{
    EditorFixture fixture;
    fixture.openEditor();

    for (const auto& kind : overlayKinds)
    {
        auto& overlay = kind.get (fixture.editor->getPanel());
        // With no link, the status shows this instance's id in the six-digit form tested at the
        // top of the file.
        EXPECT_EQ (overlay.statusText(), formatInstanceId (fixture.processor.getInstanceId())) << kind.name;
        EXPECT_EQ (overlay.statusText().length(), 6) << kind.name;

        // Replacing the link check with a lambda puts the overlay in the linked state without a
        // real connection.
        overlay.isLinkUp = [] { return true; };
        EXPECT_EQ (overlay.statusText(), juce::String ("Connected to Quorbel")) << kind.name;
        EXPECT_FALSE (overlay.statusText().contains (formatInstanceId (fixture.processor.getInstanceId()))) << kind.name;
    }
}

// The gear opens the kind in use; the overlay stays open when the editor crosses to half size,
// as the narrow kind, and back.
TEST (SettingsOverlay, TheGearOpensTheKindInUseAndItSurvivesAChangeOfScale)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& editor = *fixture.editor;
    auto& panel = editor.getPanel();

    // At full size, the gear opens the wide kind, covering the whole 768 by 580 panel.
    editor.setSize (768, 580);
    EXPECT_FALSE (panel.getOverflowMenu().isVisible());
    panel.getGearButton().onClick();
    EXPECT_TRUE (panel.getOverflowMenu().isVisible());
    EXPECT_FALSE (panel.getMiniOverflowMenu().isVisible());
    EXPECT_EQ (panel.getOverflowMenu().getBounds(), juce::Rectangle<int> (0, 0, 768, 580));

    // At half size the panel switches to the narrow kind and moves the open state across. The
    // bounds stay 768 by 580, so they are in the panel's own coordinates, not the editor's.
    editor.setSize (384, 290);
    EXPECT_FALSE (panel.isWideMenu());
    EXPECT_FALSE (panel.getOverflowMenu().isVisible());
    EXPECT_TRUE (panel.getMiniOverflowMenu().isVisible());
    EXPECT_EQ (panel.getMiniOverflowMenu().getBounds(), juce::Rectangle<int> (0, 0, 768, 580));

    // Going above full size brings the wide kind back, still open.
    editor.setSize (1536, 1160);
    EXPECT_TRUE (panel.getOverflowMenu().isVisible());
    EXPECT_FALSE (panel.getMiniOverflowMenu().isVisible());

    // A closed overlay stays closed across the change.
    panel.getOverflowMenu().setVisible (false);
    // A crossing does not open an overlay that was closed. Only the gear does.
    editor.setSize (384, 290);
    EXPECT_FALSE (panel.getOverflowMenu().isVisible());
    EXPECT_FALSE (panel.getMiniOverflowMenu().isVisible());
    panel.getGearButton().onClick();
    EXPECT_TRUE (panel.getMiniOverflowMenu().isVisible());
}

// Presets hides the overlay and opens the browser.
TEST (SettingsOverlay, PresetsOpensTheBrowser)
{
    for (const auto& kind : overlayKinds)
    {
        EditorFixture fixture;
        fixture.openEditor();
        auto& panel = fixture.editor->getPanel();
        auto& overlay = kind.get (panel);
        overlay.setVisible (true);

        // One click both closes the overlay and shows the preset browser.
        overlay.getPresetsButton().onClick();
        EXPECT_FALSE (overlay.isVisible()) << kind.name;
        EXPECT_TRUE (panel.getPresetsComponent().isVisible()) << kind.name;
    }
}

// The overlay's pixels: the left half dimmed, the right half darkened.
TEST (SettingsOverlay, DimsTheLeftHalfAndDarkensTheRightHalf)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();

    for (const auto& kind : overlayKinds)
    {
        auto& overlay = kind.get (panel);
        // Pages are saved from last to first, so page 0 is showing when the pixels are checked
        // below.
        for (int n = overlay.getPageCount() - 1; n >= 0; --n)
        {
            overlay.setPage (n);
            // Each snapshot is named by kind and page, for example settings-overlay-narrow-4.
            saveSnapshot (render (overlay), juce::String ("settings-overlay-") + kind.name + "-" + juce::String (n));
        }

        const auto image = render (overlay);

        // Black at 38 over nothing, and dark at 217 covered by black at 128.
        EXPECT_TRUE (coloursNear (image.getPixelAt (100, 300), juce::Colours::black.withAlpha ((juce::uint8) 38), 2)) << kind.name;
        // Models the right half as the dark panel colour at alpha 217 with black at alpha 128
        // painted over it, checked within 3.
        const auto expectedRight = palette.dark.withAlpha ((juce::uint8) 217).overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 128));
        EXPECT_TRUE (coloursNear (image.getPixelAt (390, 570), expectedRight, 3)) << kind.name;
    }
}
} // namespace velmarin::test

namespace velmarin::test
{
// A description's hand-broken lines each keep one row, so the last line is still inside the label.
TEST (SettingsOverlay, DescriptionsKeepTheirLinesInsideTheLabel)
{
    // Three hand-broken lines at 20 px in a 64 px high box leave room for only three rows. If a
    // long line were rewrapped into an extra row, the last line would fall outside the label.
    DescriptionLabel label;
    label.setText ("In macro-looper mode, loops can be up to\n60 seconds long. Warning: existing loops will\nbe destroyed when switching between modes.",
                   juce::dontSendNotification);
    label.setFont (juce::Font (20.0f));
    // No border and top-left placement make each text row start at y = row * 20, which the checks
    // below rely on.
    label.setBorderSize ({});
    label.setJustificationType (juce::Justification::topLeft);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setBounds (0, 0, 320, 64);

    const auto image = render (label);
    // Counts pixels above alpha 128 within a band of rows, so faint anti-aliased edges are not
    // counted.
    const auto inkInRows = [&image] (int top, int bottom) {
        int ink = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
        return ink;
    };

    // Each row holds a whole hand-broken line: ink from near the left edge to beyond x 240.
    for (int row = 0; row < 3; ++row)
    {
        int rightmost = -1;
        // The band skips 2 px at the top and bottom of each 20 px row. For row 1 it spans y 22 to
        // 17 + 20 = 37, keeping neighbouring rows' descenders and ascenders out.
        for (int y = row * 20 + 2; y < row * 20 + 18; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                    rightmost = juce::jmax (rightmost, x);

        // More than 100 inked pixels shows the row holds text, not just stray edges.
        EXPECT_GT (inkInRows (row * 20 + 2, row * 20 + 18), 100) << "row " << row;
        // Ink past x = 240 of the 320 px width shows the row carries a whole long line, not a
        // short fragment left by rewrapping.
        EXPECT_GT (rightmost, 240) << "row " << row;
    }
}
} // namespace velmarin::test
