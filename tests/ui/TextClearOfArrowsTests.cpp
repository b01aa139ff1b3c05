// Texts drawn beside an arrow keep clear of it at every editor scale: the menu rows' ">" at their
// left, the rollers' up and down chevrons at their right. Ink is measured on what the controls'
// own look-and-feels draw, in the embedded typeface, scaled as the editor scales its panel.

#include "tests/ui/EditorTestSupport.h"
#include "ui/MenuButtonLookAndFeel.h"
#include "ui/RollerKnobLookAndFeel.h"
#include "ui/SemitoneRollerKnobLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velmarin::test
{
namespace
{
constexpr float editorScales[] = { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };

juce::Image drawScaled (float scale, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) area.getWidth() * scale),
                       (int) std::ceil ((float) area.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return image;
}

// The columns (first, last) holding a pixel that passes `isInk` within rows [top, bottom), or
// nothing when there is none.
std::optional<juce::Range<int>> inkColumns (const juce::Image& image, const std::function<bool (int x, int y)>& isInk,
                                            int top = 0, int bottom = -1)
{
    if (bottom < 0)
        bottom = image.getHeight();

    std::optional<juce::Range<int>> columns;

    for (int y = juce::jmax (0, top); y < juce::jmin (bottom, image.getHeight()); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isInk (x, y))
                columns = columns ? columns->getUnionWith ({ x, x }) : juce::Range<int> (x, x);

    return columns;
}

std::optional<juce::Range<int>> opaqueColumns (const juce::Image& image)
{
    return inkColumns (image, [&image] (int x, int y) { return image.getPixelAt (x, y).getAlpha() > 0; });
}

// A roller of the same shape with no value written: only its box and chevrons.
struct ChevronsOnly : RollerKnobLookAndFeel
{
    void drawValue (juce::Graphics&, int, int, int, int, float) override {}
};

std::string describe (const juce::String& text, float scale)
{
    return ("\"" + text + "\" at scale " + juce::String (scale)).toStdString();
}
} // namespace

// The ">" of every menu row (preset browser actions, the overlays' Presets rows, the download
// button in each of its states) ends at least one clear pixel column before its text begins.
TEST (TextClearOfArrows, MenuRowTextsStayRightOfTheirChevron)
{
    EditorFixture fixture;
    fixture.openEditor();
    auto& panel = fixture.editor->getPanel();
    auto& browser = panel.getPresetsComponent();
    auto& download = panel.getOverflowMenu().getDownloadButton();

    std::vector<std::pair<juce::TextButton*, juce::String>> rows;

    for (auto* button : { &browser.getLoadButton(), &browser.getLoadEraseButton(), &browser.getCreateButton(), &browser.getSaveButton(),
                          &browser.getCancelButton(), &browser.getOpenFolderButton(), &browser.getImportButton(),
                          &panel.getOverflowMenu().getPresetsButton(), &panel.getMiniOverflowMenu().getPresetsButton() })
        rows.emplace_back (button, button->getButtonText());

    for (const auto* text : { "Download update", "Downloading...", "Done! Open folder", "Failed! Retry?" })
        rows.emplace_back (&download, text);

    for (auto& [button, text] : rows)
    {
        ASSERT_GT (button->getWidth(), 0) << text;
        button->setButtonText (text);
        auto* look = dynamic_cast<MenuButtonLookAndFeel*> (&button->getLookAndFeel());
        ASSERT_NE (look, nullptr) << text;
        const auto chevron = look->chevronColour;
        const auto area = button->getLocalBounds();

        for (const auto scale : editorScales)
        {
            SCOPED_TRACE (describe (text, scale));
            const auto background = [&] (juce::Colour chevronColour) {
                look->chevronColour = chevronColour;
                return drawScaled (scale, area, [&] (juce::Graphics& g) {
                    look->drawButtonBackground (g, *button, {}, false, false);
                });
            };
            const auto withChevron = background (chevron);
            const auto withoutChevron = background (juce::Colours::transparentBlack);
            look->chevronColour = chevron;

            const auto arrowInk = inkColumns (withChevron, [&] (int x, int y) {
                return withChevron.getPixelAt (x, y) != withoutChevron.getPixelAt (x, y);
            });
            const auto textInk = opaqueColumns (drawScaled (scale, area, [&] (juce::Graphics& g) {
                look->drawButtonText (g, *button, false, false);
            }));

            ASSERT_TRUE (arrowInk.has_value());
            ASSERT_TRUE (textInk.has_value());
            EXPECT_LT (arrowInk->getEnd() + 1, textInk->getStart())
                << "chevron ink up to column " << arrowInk->getEnd() << ", text ink from column " << textInk->getStart();
        }
    }
}

// The pitch roller's text (both layouts, from -12 to +12 semitones) and the overlays' number
// rollers at the ends and middle of their ranges end at least one clear pixel column before the
// chevrons begin.
TEST (TextClearOfArrows, RollerValuesStayLeftOfTheirChevrons)
{
    EditorFixture fixture;
    fixture.openEditor();
    fixture.processor.prepareToPlay (48000.0, 512);
    auto& panel = fixture.editor->getPanel();

    struct Roller
    {
        juce::Slider* knob;
        std::vector<double> values;
        std::function<void (double)> show; // makes the roller show the value
    };

    std::vector<Roller> rollers;
    auto& pitchKnob = panel.getPitchKnob();
    auto* semitones = dynamic_cast<SemitoneRollerKnobLookAndFeel*> (&pitchKnob.getLookAndFeel());
    ASSERT_NE (semitones, nullptr);
    const auto setPitch = [&fixture] (double value) {
        auto* parameter = fixture.processor.getParameterState().getParameter ("semitonePlayback");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    };
    rollers.push_back ({ &pitchKnob, { -12.0, -5.0, 0.0, 7.0, 12.0 }, setPitch });

    for (SettingsOverlay* overlay : std::initializer_list<SettingsOverlay*> { &panel.getOverflowMenu(), &panel.getMiniOverflowMenu() })
    {
        for (auto* knob : { &overlay->getCrossfadeKnob(), &overlay->getRandomSkipKnob(), &overlay->getSecondsFadeKnob(),
                            &overlay->getPercentageFadeKnob(), &overlay->getHighpassKnob(), &overlay->getLowpassKnob() })
        {
            const auto range = knob->getRange();
            rollers.push_back ({ knob, { range.getStart(), (range.getStart() + range.getEnd()) / 2.0, range.getEnd() },
                                 [knob] (double value) { knob->setValue (value, juce::dontSendNotification); } });
        }
    }

    ChevronsOnly chevronsOnly;
    const UiPalette palette;

    for (auto& roller : rollers)
    {
        auto* look = dynamic_cast<RollerKnobLookAndFeel*> (&roller.knob->getLookAndFeel());
        ASSERT_NE (look, nullptr);
        const auto area = roller.knob->getLocalBounds();
        ASSERT_FALSE (area.isEmpty());

        for (const auto wide : { true, false })
        {
            // Only the pitch roller has two layouts.
            if (! wide && look != semitones)
                continue;

            if (look == semitones)
                semitones->setWide (wide);

            for (const auto value : roller.values)
            {
                roller.show (value);
                const auto shown = (float) roller.knob->getValue();

                for (const auto scale : editorScales)
                {
                    SCOPED_TRACE (roller.knob->getProperties()["paramId"].toString().toStdString() + " = " + std::to_string (value)
                                  + (wide ? "" : " (narrow)") + " at scale " + std::to_string (scale));

                    const auto box = drawScaled (scale, area, [&] (juce::Graphics& g) {
                        chevronsOnly.drawRotarySlider (g, 0, 0, area.getWidth(), area.getHeight(), 0.0f, 0.0f, 1.0f, *roller.knob);
                    });
                    // Between the box's straight sides, on the chevrons' rows, only the chevrons differ from the box.
                    const auto centre = (float) (area.getHeight() / 2);
                    const auto arrowInk = inkColumns (
                        box,
                        [&] (int x, int y) {
                            return x > (int) (2.0f * scale) && x < (int) ((float) (area.getWidth() - 2) * scale)
                                   && ! coloursNear (box.getPixelAt (x, y), palette.dark, 2);
                        },
                        (int) ((centre - 7.0f) * scale), (int) std::ceil ((centre + 7.0f) * scale));
                    const auto textInk = opaqueColumns (drawScaled (scale, area, [&] (juce::Graphics& g) {
                        look->drawValue (g, 0, 0, area.getWidth(), area.getHeight(), shown);
                    }));

                    ASSERT_TRUE (arrowInk.has_value());
                    ASSERT_TRUE (textInk.has_value());
                    EXPECT_LT (textInk->getEnd() + 1, arrowInk->getStart())
                        << "text ink up to column " << textInk->getEnd() << ", chevron ink from column " << arrowInk->getStart();
                }
            }
        }
    }

    semitones->setWide (panel.isWideMenu());
}
} // namespace velmarin::test
