/*
 * Tests the editor's main panel through an EditorFixture: which knobs and buttons show in each
 * mode, how they bind to parameters, their text and layout, and the flag handshake with the
 * processor. The processor signals the UI by raising atomic flags in uiFlags. Once the processor
 * is prepared, a paint of the panel reads those flags, updates the controls and clears the flags
 * it consumed. Most tests therefore change a parameter or flag, call render, and only then check.
 * Flags that an audio block would change are set by hand with UiFlags::set. The performance-row
 * tests also follow a pause memory that decides whether recording comes back after a resume.
 */
#include "tests/ui/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
// Converts the real value to the parameter's normalised range and sets it with host notification,
// so attached knobs and the processor's listeners see the change as they would from automation.
void setParameter (PellitonV1AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float parameterValue (PellitonV1AudioProcessor& processor, const char* id)
{
    // Reads the raw value in the parameter's own units, as the knob shows it, not the normalised
    // one.
    return processor.getParameterState().getRawParameterValue (id)->load();
}

bool flagSet (const std::atomic<std::uint8_t>& flag)
{
    return UiFlags::get (flag);
}

// Mean brightness of a performance button as drawn: a lit icon is drawn at full opacity, a dim
// one at half.
float drawnBrightness (juce::Component& button)
{
    const auto image = render (button);
    double sum = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();

    // The mean covers every pixel, transparent ones included. A brighter icon raises it without
    // the icon having to be located.
    return (float) (sum / (image.getWidth() * image.getHeight()));
}
} // namespace

// Exactly one loop-size knob and one hold knob show, chosen by tempo sync and macro mode, with
// the jitter tooltip of the mode; at construction, and again when the processor flags a change.
TEST (MainPanelControls, ShowsTheLoopSizeAndHoldKnobsOfTheModes)
{
    struct Case
    {
        bool synced, macro;
        int loopSizeIndex; // loop size, macro, synced, macro synced
        bool macroHold;
    };

    // The loop-size knob index is synced * 2 + macro, so synced without macro picks knob 2. The
    // macro hold knob shows exactly when macro mode is on.
    const Case cases[] = { { false, false, 0, false }, { false, true, 1, true }, { true, false, 2, false }, { true, true, 3, true } };
    const juce::String plainJitter ("Jitter randomly shortens loops. The higher the value is, the shorter the loops can be.");
    const juce::String macroJitter ("Jitter randomly shortens loops. The higher the value is, the shorter all loops will be.");

    // When the check runs is passed in, so a failure names the construction pass or the flag pass.
    const auto check = [&] (ResizableComponent& panel, const Case& c, const char* when) {
        StandardKnob* sizes[] = { &panel.getLoopSizeKnob(), &panel.getMacroLoopSizeKnob(), &panel.getSyncedLoopSizeKnob(),
                                  &panel.getMacroSyncedLoopSizeKnob() };

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (sizes[i]->isVisible(), i == c.loopSizeIndex) << when << " synced " << c.synced << " macro " << c.macro << " knob " << i;

        EXPECT_EQ (panel.getHoldKnob().isVisible(), ! c.macroHold) << when;
        EXPECT_EQ (panel.getMacroHoldKnob().isVisible(), c.macroHold) << when;
        EXPECT_EQ (panel.getJitterKnob().getTooltip(), c.macro ? macroJitter : plainJitter) << when;
        EXPECT_TRUE (panel.getLoopSizeLabel().isVisible());
        EXPECT_TRUE (panel.getHoldLabel().isVisible());
    };

    for (const auto& c : cases)
    {
        // A new fixture for each case, with the parameters set before openEditor, tests the choice
        // made while the panel is built, not one made later.
        EditorFixture fixture;
        setParameter (fixture.processor, "tempoSynced", c.synced ? 1.0f : 0.0f);
        setParameter (fixture.processor, "macroMode", c.macro ? 1.0f : 0.0f);
        fixture.openEditor();
        check (fixture.editor->getPanel(), c, "at construction");
    }

    // Prepared, the processor's listener raises the flag; the next paint re-chooses and clears it.
    EditorFixture fixture;
    fixture.openEditor();
    // Preparation comes after the editor opens. From here on, parameter changes raise flags that
    // paints consume.
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    // The first render consumes the flags that a newly built panel leaves raised, so each later
    // render reacts only to the case's own change.
    render (panel);

    for (const auto& c : cases)
    {
        fixture.processor.setBoolParameter ("tempoSynced", c.synced);
        fixture.processor.setBoolParameter ("macroMode", c.macro);
        render (panel);
        check (panel, c, "after the flag");
        // Each prepared paint that re-chooses the knobs also clears the dirty flag.
        EXPECT_FALSE (flagSet (fixture.processor.uiFlags.loopSizeKnobsDirty));
    }
}

// Each knob carries its parameter id, moves with its parameter and moves it; labels and tooltips
// read as the musician sees them.
TEST (MainPanelControls, KnobsAreBoundToTheirParametersBothWays)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();

    struct Case
    {
        StandardKnob* knob;
        const char* id;
        float fromParameter, fromKnob;
        const char* tooltipStart;
    };

    // fromParameter and fromKnob differ in each row, so each direction must actually move the
    // value, not just leave it where it was.
    const Case cases[] = {
        { &panel.getThresholdKnob(), "thresholdVolumeDb", -30.0f, -12.0f, "Threshold is the volume" },
        { &panel.getLoopSizeKnob(), "looperBufferLengthSeconds", 2.0f, 0.5f, "Looper size is the size of each loop. It ranges from 100ms to 3 seconds." },
        { &panel.getMacroLoopSizeKnob(), "macroLooperBufferLengthSeconds", 20.0f, 40.0f, "Looper size is the size of each loop. It ranges from 100ms to 60 seconds." },
        { &panel.getSyncedLoopSizeKnob(), "looperBufferLengthSynced", 2.0f, 3.0f, "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from 64th" },
        { &panel.getMacroSyncedLoopSizeKnob(), "macroLooperBufferLengthSynced", 2.0f, 3.0f, "Looper size (beat synced) is the size of each loop relative to the current BPM. It ranges from quarter" },
        { &panel.getJitterKnob(), "slopCoefficient", 40.0f, 10.0f, "Jitter randomly shortens loops." },
        { &panel.getLooperCountKnob(), "looperBufferNumber", 2.0f, 4.0f, "This is the number of active loopers. It ranges from 1 to 5." },
        { &panel.getHoldKnob(), "decayRateSeconds", 3.0f, 7.25f, "Hold time is how long loops will be held before fading out." },
        { &panel.getMacroHoldKnob(), "macroDecayRateSeconds", 30.0f, 12.5f, "Hold time is how long loops will be held before fading out." },
        { &panel.getDryKnob(), "dryVolumePercent", 25.0f, 80.0f, "Dry volume is the level of your unaffected input signal." },
        { &panel.getWetKnob(), "wetVolumePercent", 60.0f, 30.0f, "Wet volume is the level of the looped audio." },
        { &panel.getPitchKnob(), "semitonePlayback", 7.0f, -5.0f, "This is the playback pitch of all loopers." },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.knob->getProperties()["paramId"].toString(), c.id);
        EXPECT_TRUE (c.knob->getTooltip().startsWith (c.tooltipStart)) << c.id << ": " << c.knob->getTooltip();
        EXPECT_EQ (c.knob->getTextBoxPosition(), juce::Slider::NoTextBox) << c.id;

        setParameter (fixture.processor, c.id, c.fromParameter);
        // The knob follows the parameter immediately, with no paint needed.
        EXPECT_NEAR (c.knob->getValue(), c.fromParameter, 1e-4) << c.id;
        // A synchronous notification makes the binding write the parameter before the next line
        // reads it back.
        c.knob->setValue (c.fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (parameterValue (fixture.processor, c.id), c.fromKnob, 1e-4) << c.id;
    }

    // The pitch tooltip is checked in full, beyond the prefix that the loop checks.
    EXPECT_EQ (panel.getPitchKnob().getTooltip(),
               "This is the playback pitch of all loopers. It ranges from minus one octave to plus octave. This can be "
               "restricted by the \"Pitch quantization\" setting in the Settings menu.");
    EXPECT_EQ (panel.getReverseButton().getTooltip(), "This toggles reverse playback for all loopers.");
    EXPECT_EQ (panel.getReverseButton().getProperties()["paramId"].toString(), "reversePlayback");
    EXPECT_EQ (panel.getReverseButton().getButtonText(), "Reverse");
    EXPECT_EQ (panel.getThresholdKnob().getTextValueSuffix(), " db");
    EXPECT_EQ (panel.getLooperCountKnob().getTextValueSuffix(), " loopers");
    // The looper count knob steps in whole loopers from 1 to 5.
    EXPECT_EQ (panel.getLooperCountKnob().getMinimum(), 1.0);
    EXPECT_EQ (panel.getLooperCountKnob().getMaximum(), 5.0);
    EXPECT_EQ (panel.getLooperCountKnob().getInterval(), 1.0);

    struct LabelCase
    {
        juce::Label* label;
        const char* text;
    };

    for (const auto& l : { LabelCase { &panel.getThresholdLabel(), "Threshold" }, LabelCase { &panel.getLoopSizeLabel(), "Looper size" },
                           LabelCase { &panel.getJitterLabel(), "Jitter" }, LabelCase { &panel.getHoldLabel(), "Hold time" },
                           LabelCase { &panel.getDryLabel(), "Dry volume" }, LabelCase { &panel.getWetLabel(), "Wet volume" } })
    {
        // The Looper size and Hold time labels each serve whichever of their knobs is shown, so
        // they stay visible in every mode.
        EXPECT_EQ (l.label->getText(), l.text);
        EXPECT_TRUE (l.label->isVisible());
    }
}

// The hold knobs say "Infinite (never decay)" at their own maximum, seconds with two decimals below.
TEST (MainPanelControls, HoldKnobsWriteTheHoldTime)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();

    struct Case
    {
        StandardKnob* knob;
        double value;
        const char* text;
    };

    // The hold knob's maximum is 15 and the macro hold's is 60. Only the maximum itself reads as
    // infinite, so 14.99 still reads as seconds. 15 on the macro knob is below its maximum and
    // reads 15.00 seconds.
    for (const auto& c : { Case { &panel.getHoldKnob(), 15.0, "Infinite (never decay)" }, Case { &panel.getHoldKnob(), 7.25, "7.25 seconds" },
                           Case { &panel.getHoldKnob(), 14.99, "14.99 seconds" }, Case { &panel.getHoldKnob(), 1.0, "1.00 seconds" },
                           Case { &panel.getMacroHoldKnob(), 60.0, "Infinite (never decay)" },
                           Case { &panel.getMacroHoldKnob(), 15.0, "15.00 seconds" } })
        EXPECT_EQ (c.knob->getTextFromValue (c.value), c.text) << c.value;

    juce::Slider wholeSeconds;
    // A whole-second interval drops the decimals, and this slider's own maximum of 10 reads as
    // infinite. The infinite case therefore depends on the slider passed in, not on a fixed
    // number.
    wholeSeconds.setRange (0.0, 10.0, 1.0);
    EXPECT_EQ (ResizableComponent::holdTimeText (wholeSeconds, 3.0), "3 seconds");
    EXPECT_EQ (ResizableComponent::holdTimeText (wholeSeconds, 10.0), "Infinite (never decay)");
}

TEST (MainPanelControls, LaysOutTheColumnsTheBottomRowAndTheGear)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();

    struct Case
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    // Each column is a 128 knob with a 20-high label below it, at x 32 and 608. The bottom row
    // holds three 120 by 28 controls, 124 apart. The 36-square gear sits in the corner, ending at
    // 768.
    for (const auto& c : { Case { &panel.getThresholdKnob(), { 32, 32, 128, 128 } }, Case { &panel.getThresholdLabel(), { 32, 160, 128, 20 } },
                           Case { &panel.getMacroSyncedLoopSizeKnob(), { 32, 192, 128, 128 } },
                           Case { &panel.getJitterLabel(), { 32, 480, 128, 20 } }, Case { &panel.getMacroHoldKnob(), { 608, 32, 128, 128 } },
                           Case { &panel.getHoldLabel(), { 608, 160, 128, 20 } }, Case { &panel.getWetKnob(), { 608, 352, 128, 128 } },
                           Case { &panel.getPitchKnob(), { 200, 450, 120, 28 } }, Case { &panel.getReverseButton(), { 324, 450, 120, 28 } },
                           Case { &panel.getLooperCountKnob(), { 448, 450, 120, 28 } },
                           Case { &panel.getOctaveDownButton(), { 194, 444, 60, 60 } }, Case { &panel.getOctaveUpButton(), { 258, 444, 60, 60 } },
                           Case { &panel.getPauseButton(), { 514, 444, 60, 60 } }, Case { &panel.getGearButton(), { 732, 0, 36, 36 } } })
        EXPECT_EQ (c.component->getBounds(), c.bounds);

    EXPECT_FLOAT_EQ (panel.getDryLabel().getFont().getHeight(), 20.0f);
    // 384 by 290 is exactly half of 768 by 580. Switching to it must select the half-size layout.
    fixture.editor->setSize (384, 290);
    EXPECT_FALSE (panel.isWideMenu());
    // At half size the label's text gets larger while the label itself stays 20 high.
    EXPECT_FLOAT_EQ (panel.getDryLabel().getFont().getHeight(), 24.0f) << "larger text in the half-size layout";
    EXPECT_EQ (panel.getDryLabel().getHeight(), 20);
    // Returning to full size restores the 20 font, so the switch goes both ways.
    fixture.editor->setSize (768, 580);
    EXPECT_FLOAT_EQ (panel.getDryLabel().getFont().getHeight(), 20.0f);
}

// The Reverse button flips the parameter and is recoloured by the next prepared paint: cream
// with dark text while reverse is on.
TEST (MainPanelControls, ReverseTogglesAndRecolours)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    auto& reverse = panel.getReverseButton();
    const UiPalette palette;

    // The first paint consumes the flag the new panel raised and colours the button dark, because
    // reverse is off.
    render (panel);
    EXPECT_EQ (reverse.findColour (juce::TextButton::buttonColourId), palette.dark);

    for (const bool expected : { true, false })
    {
        // Each click flips the parameter and raises reverseDirty. The colours change only at the
        // following render.
        reverse.onClick();
        EXPECT_EQ (parameterValue (fixture.processor, "reversePlayback") >= 0.5f, expected);
        EXPECT_TRUE (flagSet (fixture.processor.uiFlags.reverseDirty));
        render (panel);
        EXPECT_FALSE (flagSet (fixture.processor.uiFlags.reverseDirty));
        EXPECT_EQ (reverse.findColour (juce::TextButton::buttonColourId), expected ? palette.cream : palette.dark);
        EXPECT_EQ (reverse.findColour (juce::TextButton::textColourOffId), expected ? palette.dark : palette.cream);
    }

    // A change from elsewhere (automation) recolours it too.
    setParameter (fixture.processor, "reversePlayback", 1.0f);
    const auto image = render (panel);
    EXPECT_EQ (reverse.findColour (juce::TextButton::buttonColourId), palette.cream);
    // (384, 454) lies inside the Reverse button's bounds, from 324 to 444 and 450 to 478.
    EXPECT_GT (image.getPixelAt (384, 454).getBrightness(), 0.8f) << "the button's cream face";
}

// The performance row replaces pitch, Reverse and looper count in performance mode; the octave
// buttons are clickable only toward the centre and lit on the side the pitch is on.
TEST (MainPanelControls, OctaveButtonsFollowThePitch)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();

    EXPECT_FALSE (panel.getOctaveUpButton().isVisible()) << "hidden until performance mode";
    fixture.processor.setBoolParameter ("liveMode", true);
    render (panel);
    saveSnapshot (render (panel), "panel-performance");
    EXPECT_TRUE (panel.isPerformanceShown());

    for (auto* control : { static_cast<juce::Component*> (&panel.getOctaveUpButton()), static_cast<juce::Component*> (&panel.getPauseButton()) })
        EXPECT_TRUE (control->isVisible());

    for (auto* control : { static_cast<juce::Component*> (&panel.getPitchKnob()), static_cast<juce::Component*> (&panel.getReverseButton()),
                           static_cast<juce::Component*> (&panel.getLooperCountKnob()) })
        EXPECT_FALSE (control->isVisible());

    struct Case
    {
        int pitch;
        bool upClickable, upLit, downClickable, downLit;
    };

    float litBrightness = 0.0f, dimBrightness = 0.0f;

    // A button can be clicked only if one octave in its direction stays within -12 to +12. The lit
    // side is the pitch's sign. At 5, up would reach 17 and is refused, while down gives -7. At 0
    // neither button is lit.
    for (const auto& c : { Case { 12, false, true, true, false }, Case { 0, true, false, true, false }, Case { -12, true, false, false, true },
                           Case { 5, false, true, true, false } })
    {
        setParameter (fixture.processor, "semitonePlayback", (float) c.pitch);
        render (panel);
        EXPECT_EQ (panel.getOctaveUpButton().clickable, c.upClickable) << c.pitch;
        EXPECT_EQ (panel.getOctaveDownButton().clickable, c.downClickable) << c.pitch;
        const auto up = drawnBrightness (panel.getOctaveUpButton());
        const auto down = drawnBrightness (panel.getOctaveDownButton());

        // Keeps the brightnesses of a case where up is lit and down is dim, for the final
        // comparison. The last such case is pitch 5.
        if (c.upLit)
            litBrightness = up, dimBrightness = down;

        if (c.upLit || c.downLit)
            EXPECT_GT (c.upLit ? up - down : down - up, 0.005f) << c.pitch << ": the lit icon is drawn brighter";
        else
            EXPECT_NEAR (up, down, 0.001f) << c.pitch;
    }

    EXPECT_GT (litBrightness, dimBrightness);

    // From +12 the up click is refused and each down click moves one octave, 12 to 0 to -12.
    setParameter (fixture.processor, "semitonePlayback", 12.0f);
    render (panel);
    panel.getOctaveUpButton().onClick();
    EXPECT_EQ (parameterValue (fixture.processor, "semitonePlayback"), 12.0f) << "+24 is refused";
    panel.getOctaveDownButton().onClick();
    EXPECT_EQ (parameterValue (fixture.processor, "semitonePlayback"), 0.0f);
    panel.getOctaveDownButton().onClick();
    EXPECT_EQ (parameterValue (fixture.processor, "semitonePlayback"), -12.0f);

    // Leaving performance mode brings back the pitch knob and the Reverse button.
    fixture.processor.setBoolParameter ("liveMode", false);
    render (panel);
    EXPECT_FALSE (panel.getOctaveUpButton().isVisible());
    EXPECT_TRUE (panel.getPitchKnob().isVisible());
    EXPECT_TRUE (panel.getReverseButton().isVisible());
}

// Pause switches recording off and remembers it; the resume after that pause switches it back
// on once. Pause clicks while paused are ignored, and the memory never outlives the resume or
// the musician's own switch.
TEST (MainPanelControls, PausePlayAndRecordingFlow)
{
    EditorFixture fixture;
    auto& processor = fixture.processor;
    auto& flags = processor.uiFlags;
    fixture.openEditor();
    processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    processor.setBoolParameter ("liveMode", true);
    processor.setBoolParameter ("recordingEnabled", true);
    render (panel);

    EXPECT_TRUE (panel.getPauseButton().clickable);
    EXPECT_FALSE (panel.getPlayButton().clickable);

    // Pause raises the request for the audio block, switches recording off at once and remembers
    // that it was on.
    panel.getPauseButton().onClick();
    EXPECT_TRUE (flagSet (flags.pauseRequested));
    EXPECT_LT (parameterValue (processor, "recordingEnabled"), 0.5f);
    EXPECT_TRUE (panel.isRecordingRemembered());

    // The request is still pending, so the memory stays as it was.
    panel.getPauseButton().onClick();
    EXPECT_TRUE (panel.isRecordingRemembered()) << "a second click before the block changes nothing";

    // The audio block pauses the loopers.
    UiFlags::set (flags.pauseRequested, false);
    UiFlags::set (flags.loopersPaused, true);
    render (panel);
    EXPECT_TRUE (panel.getPlayButton().clickable);
    EXPECT_FALSE (panel.getPauseButton().clickable);

    // The look-and-feel re-enabled the pause button while drawing it; its click is ignored.
    render (panel.getPauseButton());
    EXPECT_TRUE (panel.getPauseButton().isEnabled());
    panel.getPauseButton().onClick();
    EXPECT_FALSE (flagSet (flags.pauseRequested));
    EXPECT_TRUE (panel.isRecordingRemembered());

    // Play raises the resume request. The recording memory is applied only when a paint sees the
    // loopers unpaused.
    panel.getPlayButton().onClick();
    EXPECT_TRUE (flagSet (flags.resumeRequested));

    // The audio block resumes: recording comes back on, once.
    UiFlags::set (flags.resumeRequested, false);
    UiFlags::set (flags.loopersPaused, false);
    render (panel);
    EXPECT_GE (parameterValue (processor, "recordingEnabled"), 0.5f);
    EXPECT_FALSE (panel.isRecordingRemembered());

    // The musician switches recording off; a host stop and start later leaves it off.
    panel.getRecordButton().onClick();
    EXPECT_LT (parameterValue (processor, "recordingEnabled"), 0.5f);
    // A host stop and start follows, shown by the paused flag going up and then down with a paint
    // after each.
    UiFlags::set (flags.loopersPaused, true);
    render (panel);
    UiFlags::set (flags.loopersPaused, false);
    render (panel);
    EXPECT_LT (parameterValue (processor, "recordingEnabled"), 0.5f);

    // A pause remembered, then recording switched by hand while paused: the resume keeps the hand's choice.
    processor.setBoolParameter ("recordingEnabled", true);
    panel.getPauseButton().onClick();
    UiFlags::set (flags.pauseRequested, false);
    UiFlags::set (flags.loopersPaused, true);
    render (panel);
    // Two hand clicks while paused put recording on and then off. The hand's choice replaces the
    // remembered pause.
    panel.getRecordButton().onClick();
    panel.getRecordButton().onClick();
    EXPECT_LT (parameterValue (processor, "recordingEnabled"), 0.5f) << "on, then off again by hand";
    UiFlags::set (flags.loopersPaused, false);
    render (panel);
    EXPECT_LT (parameterValue (processor, "recordingEnabled"), 0.5f);
}

// Entering performance mode while paused: play clickable and dim, pause not clickable and lit.
TEST (MainPanelControls, PerformanceModeEnteredWhilePaused)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    // The loopers are paused before performance mode is entered, so the row's first paint must
    // already show the paused state.
    UiFlags::set (fixture.processor.uiFlags.loopersPaused, true);
    fixture.processor.setBoolParameter ("liveMode", true);
    render (panel);

    EXPECT_TRUE (panel.getPlayButton().clickable);
    EXPECT_FALSE (panel.getPauseButton().clickable);
    // The lit pause icon draws brighter than the dim play icon.
    EXPECT_GT (drawnBrightness (panel.getPauseButton()), drawnBrightness (panel.getPlayButton()));
}

// A paint must not schedule another: once the row shows the state, further paints change no
// button (a change repaints the button, and that repaint runs the panel's paint again), even
// though the buttons' look enables every button it draws.
TEST (MainPanelControls, RepeatedPaintsLeaveThePerformanceRowAlone)
{
    // A cache attached to each button that counts its repaint requests, leaving out those caused
    // by its own paint.
    struct CountingCache : juce::CachedComponentImage
    {
        explicit CountingCache (juce::Component& c) : owner (c) {}

        // Stands in for the buttons' look, which enables the button as it draws it.
        void paint (juce::Graphics&) override
        {
            // The drawing flag brackets setEnabled, so the repaint that enabling triggers is not
            // counted.
            drawing = true;
            owner.setEnabled (true);
            drawing = false;
        }

        // In JUCE a false return stops the repaint at this cache. It is counted but never reaches
        // the parent, so it cannot start another panel paint.
        bool invalidateAll() override { return count(); }
        bool invalidate (const juce::Rectangle<int>&) override { return count(); }
        void releaseResources() override {}

        bool count()
        {
            if (! drawing)
                ++repaints;
            return false;
        }

        juce::Component& owner;
        bool drawing = false;
        int repaints = 0;
    };

    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    fixture.processor.setBoolParameter ("liveMode", true);
    setParameter (fixture.processor, "semitonePlayback", 12.0f); // octave up and play disabled by the refresh

    StandardImageButton* buttons[] = { &panel.getOctaveUpButton(), &panel.getOctaveDownButton(), &panel.getLiveReverseButton(),
                                       &panel.getRecordButton(), &panel.getPlayButton(), &panel.getPauseButton() };
    std::vector<CountingCache*> caches;

    for (auto* button : buttons)
    {
        auto cache = std::make_unique<CountingCache> (*button);
        caches.push_back (cache.get());
        // The button takes ownership of the cache. The raw pointers kept in caches stay valid
        // until the caches are detached at the end.
        button->setCachedComponentImage (cache.release());
    }

    // Two renders let the row settle first: pitch +12 disables octave up and play, which repaints
    // them. Only after that are the counts reset.
    render (panel);
    render (panel);

    for (auto* cache : caches)
        cache->repaints = 0;

    for (int paint = 0; paint < 5; ++paint)
        render (panel);

    // Five steady paints must request no repaint of any button.
    for (size_t i = 0; i < caches.size(); ++i)
        EXPECT_EQ (caches[i]->repaints, 0) << "button " << i;

    EXPECT_FALSE (panel.getOctaveUpButton().clickable);
    EXPECT_FALSE (panel.getPlayButton().clickable);

    // A real change repaints the buttons it concerns.
    setParameter (fixture.processor, "semitonePlayback", 0.0f);
    render (panel);
    // Moving from +12 to 0 makes octave up clickable again, so its cache, the first in the list,
    // sees a repaint.
    EXPECT_GT (caches[0]->repaints, 0);
    EXPECT_TRUE (panel.getOctaveUpButton().clickable);

    // Passing nullptr removes each cache and deletes it, so the button does not keep the cache
    // beyond the test.
    for (auto* button : buttons)
        button->setCachedComponentImage (nullptr);
}

// The pitch knob follows the link: the flags from the link callbacks are consumed by the paint
// (disable wins when both arrive), and a new panel starts from the link's current state.
TEST (MainPanelControls, PitchKnobFollowsTheLink)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();
    auto& flags = fixture.processor.uiFlags;
    EXPECT_TRUE (panel.getPitchKnob().isEnabled());

    UiFlags::set (flags.disablePitchKnob, true);
    render (panel);
    // The paint applies the disable and clears its flag.
    EXPECT_FALSE (panel.getPitchKnob().isEnabled());
    EXPECT_FALSE (flagSet (flags.disablePitchKnob));

    UiFlags::set (flags.enablePitchKnob, true);
    render (panel);
    EXPECT_TRUE (panel.getPitchKnob().isEnabled());

    // With both flags raised, one paint leaves the knob disabled and clears the enable flag too.
    UiFlags::set (flags.enablePitchKnob, true);
    UiFlags::set (flags.disablePitchKnob, true);
    render (panel);
    EXPECT_FALSE (panel.getPitchKnob().isEnabled());
    EXPECT_FALSE (flagSet (flags.enablePitchKnob));

    // The disable edge was consumed by the old panel; a new one asks the link (down here).
    fixture.closeEditor();
    fixture.openEditor();
    // The new panel reads the link's state directly: the knob is enabled only while the link is
    // down.
    EXPECT_EQ (fixture.editor->getPanel().getPitchKnob().isEnabled(), ! fixture.processor.isLinkUp());
}

// Before preparation nothing is consumed: the flags wait for the first prepared paint.
TEST (MainPanelControls, AnUnpreparedPanelLeavesTheFlagsAlone)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& flags = fixture.processor.uiFlags;
    // No prepareToPlay has run, so this paint must neither apply nor clear any flag.
    UiFlags::set (flags.disablePitchKnob, true);
    EXPECT_TRUE (flagSet (flags.reverseDirty)) << "raised by the new panel";
    EXPECT_TRUE (flagSet (flags.loopSizeKnobsDirty));

    render (fixture.editor->getPanel());
    EXPECT_TRUE (flagSet (flags.reverseDirty));
    EXPECT_TRUE (flagSet (flags.loopSizeKnobsDirty));
    EXPECT_TRUE (flagSet (flags.disablePitchKnob));
    // The pending disable leaves the knob enabled until a prepared paint consumes it.
    EXPECT_TRUE (fixture.editor->getPanel().getPitchKnob().isEnabled());
}
} // namespace velmarin::test
