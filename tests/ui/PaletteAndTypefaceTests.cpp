/*
 * Checks the editor's fixed colours, layout metrics and embedded typeface, then how opening an
 * editor installs a shared default look-and-feel that resolves any font to that typeface. The two
 * helpers read global state: one asks which typeface a plain font resolves to through the current
 * default, the other tests the default's type. The look-and-feel tests record the default before
 * any editor exists and compare it after the last editor is destroyed. Each panel keeps its own
 * style object for itself and its tooltip window, so settings on one never reach another.
 */
#include "tests/ui/EditorTestSupport.h"
#include "ui/EmbeddedTypeface.h"
#include "ui/SharedTypefaceLookAndFeel.h"
#include "ui/UiMetrics.h"
#include "ui/UiPalette.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
// Font resolution goes through whichever default look-and-feel is current, so the returned name
// shows whether the shared one is installed.
juce::String resolvedTypefaceName()
{
    return juce::Font (20.0f).getTypefacePtr()->getName();
}

// The dynamic_cast yields null for any other look-and-feel type, so this is true only for the
// shared kind.
bool isSharedDefault (juce::LookAndFeel& lookAndFeel)
{
    return dynamic_cast<SharedTypefaceLookAndFeel*> (&lookAndFeel) != nullptr;
}
} // namespace

TEST (UiPalette, ColoursAndTheirAlphaBytes)
{
    const UiPalette palette;

    EXPECT_EQ (palette.cream.getARGB(), 0xFFFDFCE8u);
    EXPECT_EQ (palette.dark.getARGB(), 0xFF2A3C3Au);
    EXPECT_EQ (palette.gold.getARGB(), 0xFFEAC78Cu);
    // 0.3 x 255 = 76.5 rounds to the even 76; 0.75 x 255 = 191.25 rounds to 191.
    EXPECT_EQ (palette.creamAlpha30.getARGB(), 0x4CFDFCE8u);
    EXPECT_EQ (palette.goldAlpha75.getARGB(), 0xBFEAC78Cu);
    // withAlphaByte replaces only the alpha byte; the low three bytes stay those of cream.
    EXPECT_EQ (UiPalette::withAlphaByte (palette.cream, 0x40).getARGB(), 0x40FDFCE8u);
}

TEST (UiMetrics, ComputedMembersFollowFromTheConstants)
{
    const UiMetrics metrics;

    // centreX is derived: one knob width plus a margin on each side, which here comes to 192.
    EXPECT_EQ (metrics.centreX, metrics.knobSize + 2 * metrics.margin);
    EXPECT_EQ (metrics.centreX, 192);
    EXPECT_EQ (metrics.centreWidth, 384);
    EXPECT_EQ (metrics.gridTop, 32);
    EXPECT_EQ (metrics.gridBottom, 448);
    // Integer division counts how many whole pitches fit in gridBottom less one pitch.
    EXPECT_EQ ((metrics.gridBottom - metrics.gridPitch) / metrics.gridPitch, 13) << "the grid's row count";
    EXPECT_EQ (metrics.overlayX, 384);
    EXPECT_EQ (metrics.overlayWidth, 384);
    EXPECT_EQ (metrics.overlayContentWidth, 320);

    // Each metric font is paired with its expected height; every one must also be plain, neither
    // bold nor italic.
    for (const auto& [font, height] : { std::pair { metrics.titleFont, 44.0f }, std::pair { metrics.mediumFont, 28.0f },
                                        std::pair { metrics.largeFont, 32.0f }, std::pair { metrics.smallFont, 24.0f },
                                        std::pair { metrics.labelFont, 20.0f } })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        EXPECT_FALSE (font.isBold() || font.isItalic());
    }
}

TEST (EmbeddedTypeface, IsLatoAndHasTheSignsTheEditorWrites)
{
    // A null result means the embedded data could not be turned into a typeface, so nothing below
    // can run.
    const auto typeface = createEmbeddedTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Lato");

    // Each string is a single character in UTF-8; each must map to exactly one glyph with a
    // non-empty outline, so a character the typeface lacks fails here.
    for (const auto* text : { "\xc2\xb1", "\xe2\x80\xa6", "A" })
    {
        const auto character = juce::String (juce::CharPointer_UTF8 (text));
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (character, glyphs, offsets);
        ASSERT_EQ (glyphs.size(), 1) << text;

        juce::Path outline;
        EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline)) << text;
        EXPECT_FALSE (outline.isEmpty()) << text;
    }
}

TEST (EmbeddedTypeface, TextDrawnThroughTheDefaultLookAndFeelUsesItWhileAnEditorIsOpen)
{
    // Kept to prove that destroying the editor puts back this exact object.
    auto* before = &juce::Desktop::getInstance().getDefaultLookAndFeel();

    {
        // Scoped so the fixture and its editor are destroyed at the closing brace, before the
        // restore check.
        EditorFixture fixture;
        fixture.openEditor();

        EXPECT_TRUE (isSharedDefault (juce::Desktop::getInstance().getDefaultLookAndFeel()));
        EXPECT_EQ (resolvedTypefaceName(), "Lato");
        // Any font description, as the toolkit's own labels and pop-ups use them.
        EXPECT_EQ (juce::Font ("Some Other Font", 13.0f, juce::Font::bold).getTypefacePtr()->getName(), "Lato");

    }

    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), before);
}

// Two instances in one host: each editor's style lives on its own panel and tooltip window,
// the shared default only resolves the typeface, and closing one leaves the other intact.
TEST (EditorLookAndFeel, TwoInstancesKeepTheirOwnStyleAndTheLastToCloseRestoresTheDefault)
{
    auto* before = &juce::Desktop::getInstance().getDefaultLookAndFeel();

    auto first = std::make_unique<EditorFixture>();
    auto second = std::make_unique<EditorFixture>();
    first->openEditor();
    second->openEditor();

    auto& firstPanel = first->editor->getPanel();
    auto& secondPanel = second->editor->getPanel();

    // Each panel and its tooltip window use the panel's own style object, the two panels' objects
    // differ, and the desktop default is only the shared typeface one.
    EXPECT_EQ (&firstPanel.getLookAndFeel(), &firstPanel.getAppLookAndFeel());
    EXPECT_EQ (&secondPanel.getLookAndFeel(), &secondPanel.getAppLookAndFeel());
    EXPECT_EQ (&firstPanel.getTooltipWindow().getLookAndFeel(), &firstPanel.getAppLookAndFeel());
    EXPECT_EQ (&secondPanel.getTooltipWindow().getLookAndFeel(), &secondPanel.getAppLookAndFeel());
    EXPECT_NE (&firstPanel.getAppLookAndFeel(), &secondPanel.getAppLookAndFeel());
    EXPECT_TRUE (isSharedDefault (juce::Desktop::getInstance().getDefaultLookAndFeel()));

    // One editor's tooltip side and switch do not move the other's.
    firstPanel.getAppLookAndFeel().setTooltipOnRight();
    firstPanel.getAppLookAndFeel().setTooltipsShown (false);
    EXPECT_TRUE (secondPanel.getAppLookAndFeel().isTooltipOnLeft());
    EXPECT_TRUE (secondPanel.getAppLookAndFeel().areTooltipsShown());
    // Asks the tooltip window's style where a tooltip reading Tip would go within the panel, with
    // an empty target area.
    const auto tipBounds = [] (ResizableComponent& panel) {
        return panel.getTooltipWindow().getLookAndFeel().getTooltipBounds ("Tip", {}, panel.getLocalBounds());
    };
    // The untouched second panel keeps its tooltip at the left edge, at x 16, while the first has
    // moved past 384, the panel's middle.
    EXPECT_EQ (tipBounds (secondPanel).getX(), 16);
    EXPECT_GT (tipBounds (firstPanel).getX(), 384);

    // Closing the first editor strips nothing from the second.
    first.reset();
    EXPECT_EQ (&secondPanel.getLookAndFeel(), &secondPanel.getAppLookAndFeel());
    EXPECT_EQ (&secondPanel.getTooltipWindow().getLookAndFeel(), &secondPanel.getAppLookAndFeel());
    EXPECT_TRUE (isSharedDefault (juce::Desktop::getInstance().getDefaultLookAndFeel()));
    EXPECT_EQ (resolvedTypefaceName(), "Lato");

    // Only when the last editor goes is the earlier default restored.
    second.reset();
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), before);
    EXPECT_FALSE (isSharedDefault (juce::Desktop::getInstance().getDefaultLookAndFeel()));
}
// Each panel copies its own processor's tooltips setting on every paint once prepared.
TEST (EditorLookAndFeel, EachPanelsTooltipSwitchFollowsItsOwnProcessor)
{
    // The quiet processor's switch is turned off before its editor opens, so the panel copies the
    // off state when it is built.
    EditorFixture quiet, talkative;
    quiet.processor.setTooltipsSwitch (false);
    quiet.openEditor();
    talkative.openEditor();

    auto& quietStyle = quiet.editor->getPanel().getAppLookAndFeel();
    auto& talkativeStyle = talkative.editor->getPanel().getAppLookAndFeel();
    EXPECT_FALSE (quietStyle.areTooltipsShown()) << "copied when the panel is built";
    EXPECT_TRUE (talkativeStyle.areTooltipsShown());

    quiet.processor.setTooltipsSwitch (true);
    render (*quiet.editor);
    EXPECT_FALSE (quietStyle.areTooltipsShown()) << "an unprepared processor's panel draws only its frame";

    // Once both processors are prepared, a paint copies each processor's current switch into its
    // own style: quiet turns on and talkative turns off.
    quiet.processor.prepareToPlay (48000.0, 512);
    talkative.processor.prepareToPlay (48000.0, 512);
    talkative.processor.setTooltipsSwitch (false);
    render (*quiet.editor);
    render (*talkative.editor);
    EXPECT_TRUE (quietStyle.areTooltipsShown());
    EXPECT_FALSE (talkativeStyle.areTooltipsShown());
}
} // namespace velmarin::test
