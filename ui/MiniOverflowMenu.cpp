/*
 * Builds the narrow settings overlay from the shared SettingsOverlay controls, spread over five
 * pages whose children are placed in each page's own coordinates. The constructor sets larger
 * value text for the knobs, names every section and description, and assigns each control to a
 * page. resized puts the title and the pages in a 320-wide column at x 416 and lays out every page
 * with fixed offsets; each control is meant to appear on exactly one page.
 */
#include "ui/MiniOverflowMenu.h"

#include <array>

MiniOverflowMenu::MiniOverflowMenu (PellitonV1AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state,
                                    PresetsComponent& presets)
    : SettingsOverlay (processorToEdit, state, presets, 5, "Time units:\nSeconds", "Time units:\n% of loop")
{
    // Values drawn at half size need the larger text.
    for (auto* knobStyle : std::initializer_list<NumberRollerKnobLookAndFeel*> { &secondsLookAndFeel, &percentageLookAndFeel,
                                                                                &frequencyLookAndFeel })
        knobStyle->valueTextHeight = (float) metrics.smallTextHeight;

    buildControls (&buttonLookAndFeel);

    setUpSection (beatSyncingRow.section, "Beat syncing");
    setUpDescription (beatSyncingRow.description, "Loopers can be free-running or synced.");
    setUpSection (macroLooperRow.section, "Macro-looper mode");
    // Each \n fixes a row break for the 320-pixel column; the description labels below are sized
    // to fit these row counts.
    setUpDescription (macroLooperRow.description, "In macro-looper mode, loops can be\nup to 60 seconds long.");
    setUpSection (performanceRow.section, "Performance mode");
    setUpDescription (performanceRow.description, "Enables a button-based UI for a focus\non live performance.");
    setUpSection (autoStopRow.section, "Auto-stop loopers");
    setUpDescription (autoStopRow.description, "Loopers will be automatically stopped\nwhen DAW transport stops.");
    setUpSection (randomSkipRow.section, "Random skip");
    setUpDescription (randomSkipRow.description, "The chance that each looper skips over\nthe current loop.");
    setUpSection (crossfadeRow.section, "Crossfade length");
    setUpDescription (crossfadeRow.description, "Length of the crossfade that occurs at\nthe start and end of each loop. This will\nonly affect new loops.");
    setUpSection (fadeRow.section, "Fade length");
    setUpDescription (fadeRow.description, "Length of the fade in and out for loops\nentering or exiting.");
    setUpSection (highpassSection, "High-pass (wet only)");
    setUpSection (lowpassSection, "Low-pass (wet only)");
    setUpSection (quantizationRow.section, "Pitch quantization");
    setUpDescription (quantizationRow.description, "Pitch options can be restricted for\nsimpler modulation and control.");
    setUpSection (tooltipsSection, "Tooltips");

    using Controls = std::initializer_list<juce::Component*>;
    // A list's place in the array is its page's index: the fade controls go on page index 3, the
    // tooltip switch on index 4.
    const std::array<Controls, 5> pageControls {
        Controls { &presetsButton, &beatSyncingRow.section, &beatSyncingRow.description, &beatSyncingButton,
                   &macroLooperRow.section, &macroLooperRow.description, &macroLooperButton },
        Controls { &performanceRow.section, &performanceRow.description, &performanceButton, &autoStopRow.section,
                   &autoStopRow.description, &autoStopButton },
        Controls { &randomSkipRow.section, &randomSkipRow.description, &randomSkipKnob, &crossfadeRow.section,
                   &crossfadeRow.description, &crossfadeKnob },
        Controls { &fadeRow.section, &fadeRow.description, &percentageFadeKnob, &timeUnitsButton, &highpassSection,
                   &highpassKnob, &lowpassSection, &lowpassKnob },
        Controls { &quantizationRow.section, &quantizationRow.description, &quantizationButton, &tooltipsSection,
                   &tooltipsButton }
    };

    for (size_t i = 0; i < pageControls.size(); ++i)
        for (auto* control : pageControls[i])
            pages[i]->addAndMakeVisible (control);

    // Added hidden, in the same bounds as the percentage fade knob (see resized).
    pages[3]->addChildComponent (secondsFadeKnob);
}

MiniOverflowMenu::~MiniOverflowMenu()
{
    // Clears the style of these buttons so none still refers to a look-and-feel while members are
    // destroyed.
    for (auto* button : { &beatSyncingButton, &macroLooperButton, &autoStopButton, &performanceButton, &timeUnitsButton,
                          &quantizationButton, &tooltipsButton })
        button->setLookAndFeel (nullptr);
}

void MiniOverflowMenu::resized()
{
    title.setBounds (416, 32, 320, metrics.titleHeight);
    title.setFont (juce::Font ((float) metrics.titleHeight));
    // Page controls occupy the column from y 88, 435 tall; the tallest page below ends at y 400
    // inside it.
    placePageControls (416, 88, 320, 435);

    // Fonts are set here rather than once, at every resize.
    const juce::Font sectionFont ((float) metrics.largeTextHeight);
    const juce::Font descriptionFont ((float) metrics.smallTextHeight);

    for (auto* label : { &beatSyncingRow.section, &macroLooperRow.section, &autoStopRow.section, &randomSkipRow.section,
                         &crossfadeRow.section, &fadeRow.section, &highpassSection, &lowpassSection, &performanceRow.section,
                         &quantizationRow.section, &tooltipsSection })
        label->setFont (sectionFont);

    for (auto* label : { &beatSyncingRow.description, &macroLooperRow.description, &autoStopRow.description,
                         &randomSkipRow.description, &crossfadeRow.description, &fadeRow.description,
                         &performanceRow.description, &quantizationRow.description })
        label->setFont (descriptionFont);

    // Each page's coordinates start at 0, 0; the presets button tops page 0.
    presetsButton.setBounds (0, 0, 320, 32);
    beatSyncingRow.section.setBounds (0, 48, 320, 32);
    // Description heights follow their row counts: 48 for the one-line beat-syncing text, 64 for
    // two lines, 96 for the three-line crossfade text.
    beatSyncingRow.description.setBounds (0, 88, 320, 48);
    beatSyncingButton.setBounds (0, 136, 320, 64);
    macroLooperRow.section.setBounds (0, 232, 320, 32);
    macroLooperRow.description.setBounds (0, 272, 320, 64);
    macroLooperButton.setBounds (0, 336, 320, 64);

    performanceRow.section.setBounds (0, 0, 320, 32);
    performanceRow.description.setBounds (0, 40, 320, 64);
    performanceButton.setBounds (0, 104, 320, 64);
    autoStopRow.section.setBounds (0, 200, 320, 32);
    autoStopRow.description.setBounds (0, 240, 320, 64);
    autoStopButton.setBounds (0, 304, 320, 64);

    randomSkipRow.section.setBounds (0, 0, 320, 32);
    randomSkipRow.description.setBounds (0, 40, 320, 64);
    randomSkipKnob.setBounds (0, 104, 320, 64);
    crossfadeRow.section.setBounds (0, 200, 320, 32);
    crossfadeRow.description.setBounds (0, 240, 320, 96);
    crossfadeKnob.setBounds (0, 336, 320, 64);

    fadeRow.section.setBounds (0, 0, 320, 32);
    fadeRow.description.setBounds (0, 40, 320, 64);
    // The two fade knobs share the left half; the time-units button takes the right half after a
    // 4-pixel gap.
    secondsFadeKnob.setBounds (0, 104, 158, 64);
    percentageFadeKnob.setBounds (0, 104, 158, 64);
    timeUnitsButton.setBounds (162, 104, 158, 64);
    highpassSection.setBounds (0, 184, 320, 32);
    highpassKnob.setBounds (0, 224, 320, 64);
    lowpassSection.setBounds (0, 304, 320, 32);
    lowpassKnob.setBounds (0, 344, 320, 64);

    quantizationRow.section.setBounds (0, 0, 320, 32);
    quantizationRow.description.setBounds (0, 40, 320, 64);
    quantizationButton.setBounds (0, 104, 320, 64);
    tooltipsSection.setBounds (0, 200, 320, 32);
    tooltipsButton.setBounds (0, 240, 320, 64);
}
