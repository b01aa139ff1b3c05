/*
 * Tests the knob look-and-feels in two ways: by drawing them into off-screen images and checking
 * pixels, and by calling their static text and geometry functions directly. Several look-and-feels
 * read state from the processor inside an Engine. Each such test therefore prepares one engine,
 * sometimes keeps a second unprepared one, and runs audio through it where recording or input
 * level must exist. Expected images are often made by drawing the unprepared look-and-feel and
 * then adding only the text by hand. A pixel-exact match then isolates exactly what preparation
 * adds.
 */
#include "tests/support/EngineTestSupport.h"
#include "tests/ui/EditorTestSupport.h"
#include "ui/DecayKnobLookAndFeel.h"
#include "ui/LooperNumRollerKnobLookAndFeel.h"
#include "ui/RollerKnobLookAndFeel.h"
#include "ui/SemitoneRollerKnobLookAndFeel.h"
#include "ui/SharedTypefaceLookAndFeel.h"
#include "ui/StandardKnobLookAndFeel.h"
#include "ui/ThresholdKnobLookAndFeel.h"

#include <gtest/gtest.h>

namespace velmarin::test
{
namespace
{
// Draws the slider's current position, as a proportion of its range, over the whole image, with 0
// and 1 passed as start and end angles. For a range of -12 to 12 at value 7 the proportion is
// 19/24. The image starts cleared to transparent, so any pixel the look-and-feel leaves alone
// keeps alpha 0.
juce::Image drawKnob (juce::LookAndFeel& lookAndFeel, juce::Slider& slider, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    lookAndFeel.drawRotarySlider (g, 0, 0, width, height, (float) slider.valueToProportionOfLength (slider.getValue()),
                                  0.0f, 1.0f, slider);
    return image;
}

// Scans row by row and counts each pixel the predicate accepts; an empty image gives 0.
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

// Walks only a's dimensions, so both images must be the same size. The callers here draw both at
// 120 by 28.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Only text pixels near full coverage pass the 0xF8 threshold on all three channels. Anti-aliased
// edges blended toward the dark background fall below it, and the cream ring fails on blue.
bool isPureWhite (juce::Colour colour)
{
    // The ring is cream (blue 0xE8); only the "Infinite" text is white.
    return colour.getRed() > 0xF8 && colour.getGreen() > 0xF8 && colour.getBlue() > 0xF8;
}
} // namespace

// Frequencies and percentages drop trailing zeros and switch to exponent form for large values:
// 1234567 becomes 1.23457e+06, which is six significant digits. Seconds keep two decimals in every
// case listed.
TEST (RollerText, NumbersWithTheirUnits)
{
    const FrequencyRollerKnobLookAndFeel frequency;
    const SecondsRollerKnobLookAndFeel seconds;
    const PercentageRollerKnobLookAndFeel percentage;

    struct Case
    {
        // The field is a reference to the base type, so one list can mix the three rollers. The
        // locals above outlive the loop, so the references stay valid.
        const NumberRollerKnobLookAndFeel& roller;
        float value;
        const char* text;
    };

    for (const auto& c : { Case { frequency, 440.0f, "440 Hz" }, Case { frequency, 12.5f, "12.5 Hz" },
                           Case { frequency, 20000.0f, "20000 Hz" }, Case { frequency, 1234567.0f, "1.23457e+06 Hz" },
                           Case { frequency, 0.1f, "0.1 Hz" }, Case { seconds, 0.5f, "0.50 seconds" },
                           Case { seconds, 1.0f, "1.00 seconds" }, Case { seconds, 12.0f, "12.00 seconds" },
                           Case { percentage, 12.5f, "12.5%" }, Case { percentage, 50.0f, "50%" },
                           Case { percentage, 33.3333f, "33.3333%" } })
        EXPECT_EQ (c.roller.valueText (c.value), c.text);
}

// Positive offsets get an explicit plus and negatives their minus. Zero gets a separate prefix
// written as UTF-8 bytes, so the expected text goes through CharPointer_UTF8 rather than being
// read as plain characters.
TEST (RollerText, SemitonesCarryTheirSign)
{
    struct Case
    {
        int semitones;
        const char* text;
    };

    for (const auto& c : { Case { 7, "+7 semitones" }, Case { 5, "+5 semitones" }, Case { -5, "-5 semitones" },
                           Case { -12, "-12 semitones" }, Case { 0, "\xc2\xb1" "0 semitones" } })
        EXPECT_EQ (SemitoneRollerKnobLookAndFeel::semitoneText (c.semitones), juce::String (juce::CharPointer_UTF8 (c.text)));
}

// The roller shows the processor's quantised offset, not the knob's own value, and nothing
// until the processor has been prepared.
TEST (SemitoneRoller, DrawsTheProcessorsQuantisedOffsetOnceItIsPrepared)
{
    // Keeps one shared SharedTypefaceLookAndFeel instance alive for the whole test, so drawing
    // code that asks for it gets the same instance each time.
    juce::SharedResourcePointer<SharedTypefaceLookAndFeel> typeface;
    Engine engine;
    Engine unprepared;
    engine.prepare();
    // With this quantization setting the processor turns 7 semitones into 12, as the assert
    // checks. The knob's own 7 and the drawn +12 therefore differ, which tells the two possible
    // sources apart.
    engine.set ("quantization", 1.0f); // "Octaves"
    engine.set ("semitonePlayback", 7.0f);
    ASSERT_EQ (engine.processor.getQuantisedSemitones(), 12);

    juce::Slider knob;
    knob.setRange (-12.0, 12.0, 1.0);
    knob.setValue (7.0);

    for (const auto wide : { true, false })
    {
        SCOPED_TRACE (wide);
        // The look-and-feels are built fresh on each pass, so setWide from the previous pass
        // cannot carry over. boxOnly reads an unprepared processor and so draws the box without
        // any text.
        SemitoneRollerKnobLookAndFeel shown (engine.processor);
        SemitoneRollerKnobLookAndFeel boxOnly (unprepared.processor);
        shown.setWide (wide);
        boxOnly.setWide (wide);

        const auto drawn = drawKnob (shown, knob, 120, 28);
        auto expected = drawKnob (boxOnly, knob, 120, 28);
        {
            juce::Graphics g (expected);
            g.setColour (UiPalette().cream);
            // The half-size layout uses the larger font, 20 against 16 in the wide one.
            g.setFont (wide ? 16.0f : 20.0f);
            // Centred in the whole box, "+12 semitones" would run into the chevrons (from 14 left of
            // the right edge): it is centred between 4 in from the left edge and 18 in from the
            // right edge (the chevrons and a gap of 4) instead. At half size it is right-aligned
            // 20 in from the right edge and starts no nearer than 4 to the left edge's outline.
            if (wide)
                g.drawFittedText ("+12 semitones", 4, 0, 98, 28, juce::Justification::centred, 1);
            else
                g.drawFittedText ("+12 semitones", 4, 0, 96, 28, juce::Justification::right, 1);
        }

        // expected has already been written on, so a fresh box is drawn for this check. Without
        // it, two text-free images would pass the exact comparison below.
        EXPECT_FALSE (sameImages (drawn, drawKnob (boxOnly, knob, 120, 28))) << "no text drawn";
        EXPECT_TRUE (sameImages (drawn, expected));
    }
}

TEST (LooperCountRoller, DotsSitCentredInTheBoxAndAppearOnlyOncePrepared)
{
    Engine engine;
    Engine unprepared;
    engine.prepare();
    LooperNumRollerKnobLookAndFeel lookAndFeel (engine.processor);

    // Three 14-wide dots with 2 between them span 46, so they start at (120 - 46) / 2 = 37 and
    // step by 16. Vertically they sit at (28 - 14) / 2 = 7.
    const int expectedX[] = { 37, 53, 69 };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (lookAndFeel.dotBounds (0, 0, 120, 28, 3, i), juce::Rectangle<float> ((float) expectedX[i], 7.0f, 14.0f, 14.0f));

    juce::Slider knob;
    knob.setRange (1.0, 5.0, 1.0);
    knob.setValue (3.0);
    const auto image = drawKnob (lookAndFeel, knob, 120, 28);

    // Idle slots are dim dots (cream at 30 %) drawn over the dark box.
    const UiPalette palette;
    // The pixel seen is the 30 % cream composited over the dark box, so the expected colour is
    // built the same way.
    const auto dim = palette.dark.overlaidWith (palette.creamAlpha30);
    for (const auto x : expectedX)
        EXPECT_TRUE (coloursNear (image.getPixelAt (x + 7, 14), dim, 2)) << x;
    // The first dot covers 37 to 51 and the second starts at 53, so column 52 falls in the gap.
    // Column 30 lies left of every dot but still inside the box.
    EXPECT_TRUE (coloursNear (image.getPixelAt (52, 14), palette.dark, 1)) << "the gap between two dots";
    EXPECT_TRUE (coloursNear (image.getPixelAt (30, 14), palette.dark, 1));

    LooperNumRollerKnobLookAndFeel beforePreparation (unprepared.processor);
    const auto empty = drawKnob (beforePreparation, knob, 120, 28);
    // With the processor unprepared, the first dot's centre shows only the box.
    EXPECT_TRUE (coloursNear (empty.getPixelAt (37 + 7, 14), palette.dark, 1));
}

// While a recording runs, its target slot's dot blinks over eight refreshes; the blink restarts
// at a refresh without a recording. Drawing does not step it.
TEST (LooperCountRoller, TheTargetDotBlinksInEightRefreshesWhileRecording)
{
    Engine engine;
    engine.prepare();
    // 4800 samples of a 440 Hz burst at half amplitude start a recording, as the assert checks.
    // The target slot's looper is still idle while it records.
    engine.run (4800, sineBurst (0, 4800, 440.0, 0.5f));
    ASSERT_TRUE (engine.processor.isRecording());
    const auto target = engine.processor.getTargetSlot();
    ASSERT_EQ (engine.processor.getLooper (target)->getState(), Looper::idle);

    LooperNumRollerKnobLookAndFeel lookAndFeel (engine.processor);
    const UiPalette palette;
    const auto lit = UiPalette::withAlphaByte (palette.gold, 0xCC);
    const auto dim = palette.creamAlpha30;
    // The ninth proportion repeats the first, which shows the period of eight refreshes: a rise to
    // 0.5, a fall, two dark steps, then the start again.
    const float expectedProportions[] = { 0.125f, 0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.0f, 0.125f };

    for (const auto proportion : expectedProportions)
    {
        // One advance per expected proportion, made before drawing, so the first drawing already
        // shows step 1 at 0.125.
        lookAndFeel.advanceBlink (5);

        // The second drawing must show the same proportion as the first. If drawValue stepped the
        // blink, drawing 1 would show the next entry instead.
        for (int drawing = 0; drawing < 2; ++drawing)
        {
            juce::Image image (juce::Image::ARGB, 120, 28, true);
            juce::Graphics g (image);
            lookAndFeel.drawValue (g, 0, 0, 120, 28, 5.0f);

            const auto centre = lookAndFeel.dotBounds (0, 0, 120, 28, 5, target).getCentre().roundToInt();
            // The expected colour is the dim dot moved toward the lit gold by the proportion: 0
            // gives the dim colour, 0.5 gives halfway. No box is drawn here, so no background
            // enters the blend.
            EXPECT_TRUE (coloursNear (image.getPixelAt (centre.x, centre.y), dim.interpolatedWith (lit, proportion), 2))
                << proportion << ", drawing " << drawing;
        }
    }

    // Three more seconds at 48000 samples per second end the recording, as asserted. The next
    // advance must then reset the step to 0.
    engine.run (48000 * 3);
    ASSERT_FALSE (engine.processor.isRecording());
    lookAndFeel.advanceBlink (5);
    EXPECT_EQ (lookAndFeel.getBlinkStep(), 0);
}

TEST (ThresholdKnob, LevelDiscGrowsLinearlyInDecibels)
{
    // A 128 by 128 knob gives radius 60, the value the other tests here pass as r.
    const auto r = StandardKnobLookAndFeel::discRadius (128, 128);
    EXPECT_FLOAT_EQ (r, 60.0f);

    struct Case
    {
        float level;
        float radius; // 0: no disc
    };

    // The cases fit a disc of 8 + 44 * (dB + 60) / 60 that starts above -60 dB. A level of 0.01 is
    // -40 dB, so 44 * 20 / 60 + 8 ≈ 22.67. At 0 dB the disc reaches r - 8 = 52. A level of 4 is
    // above 0 dB and is held at 52. Levels at or below 0.001, as well as 0 and negative levels,
    // give no disc.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { -1.0f, 0.0f }, Case { 0.0005f, 0.0f }, Case { 0.001f, 0.0f },
                           Case { 0.01f, 44.0f * 20.0f / 60.0f + 8.0f }, Case { 0.1f, 44.0f * 40.0f / 60.0f + 8.0f },
                           Case { 1.0f, r - 8.0f }, Case { 4.0f, r - 8.0f } })
    {
        const auto radius = ThresholdKnobLookAndFeel::levelDiscRadius (c.level, r);
        if (c.radius == 0.0f)
            EXPECT_FALSE (radius.has_value()) << c.level;
        else
            EXPECT_NEAR (radius.value_or (-1.0f), c.radius, 1.0e-3f) << c.level;
    }

    // At 0 dB the disc reaches the full ring's radius.
    EXPECT_FLOAT_EQ (*ThresholdKnobLookAndFeel::levelDiscRadius (1.0f, r), StandardKnobLookAndFeel::ringRadius (r, 1.0f));
}

TEST (ThresholdKnob, ShowsTheInputLevelGoldWhileRecording)
{
    Engine engine;
    engine.prepare();
    engine.run (4800, sineBurst (0, 4800, 440.0, 0.9f));
    ASSERT_TRUE (engine.processor.isRecording());

    ThresholdKnobLookAndFeel lookAndFeel (engine.processor);
    juce::Slider knob;
    knob.setRange (-60.0, 0.0);
    knob.setValue (-60.0); // ring at radius 8

    const auto image = drawKnob (lookAndFeel, knob, 128, 128);
    const auto level = engine.processor.getInputLevel();
    // The radius is worked out from the processor's own level at the moment of drawing, so the
    // test does not depend on the exact level the burst produces.
    const auto radius = *ThresholdKnobLookAndFeel::levelDiscRadius (level, 60.0f);
    const UiPalette palette;
    // Inside the disc the pixel is gold at 0x4C over the dark background.
    const auto inDisc = palette.dark.overlaidWith (UiPalette::withAlphaByte (palette.gold, 0x4C));

    // Checks 3 pixels inside and 3 outside the disc's edge, along the horizontal line through the
    // centre at 64.
    EXPECT_TRUE (coloursNear (image.getPixelAt (64 + (int) radius - 3, 64), inDisc, 2));
    EXPECT_TRUE (coloursNear (image.getPixelAt (64 + (int) radius + 3, 64), palette.dark, 1));
}

TEST (DecayKnob, WritesInfiniteOnlyWhileTheProcessorHoldsForever)
{
    juce::SharedResourcePointer<SharedTypefaceLookAndFeel> typeface;
    Engine engine;
    engine.prepare();
    DecayKnobLookAndFeel lookAndFeel (engine.processor);
    juce::Slider knob;
    knob.setRange (0.0, 15.0);
    knob.setValue (15.0);

    ASSERT_TRUE (engine.processor.isHoldInfinite());
    // More than 20 near-white pixels counts as text being present. The cream ring alone yields
    // none.
    EXPECT_GT (countPixels (drawKnob (lookAndFeel, knob, 128, 128), isPureWhite), 20);

    // The text follows the processor's flag, not the knob: a knob at its maximum over a
    // finite hold shows no text.
    engine.set ("decayRateSeconds", 2.0f);
    // A finite hold time turns the processor's flag off while the knob stays at its maximum of 15.
    ASSERT_FALSE (engine.processor.isHoldInfinite());
    EXPECT_EQ (countPixels (drawKnob (lookAndFeel, knob, 128, 128), isPureWhite), 0);
}

TEST (StandardKnob, RingRadiusFollowsTheValue)
{
    StandardKnobLookAndFeel lookAndFeel;
    juce::Slider knob;
    knob.setRange (0.0, 1.0);
    const UiPalette palette;

    // On a 0 to 1 range the ring radius is 8 + 44 * value: 8, 30 and 52 for the three values.
    for (const auto& [value, ringRadius] : { std::pair { 0.0, 8 }, std::pair { 0.5, 30 }, std::pair { 1.0, 52 } })
    {
        knob.setValue (value);
        const auto image = drawKnob (lookAndFeel, knob, 128, 128);
        // The ring (2 thick) is cream on the dark disc; just inside and outside it, the disc.
        EXPECT_GT (image.getPixelAt (64 + ringRadius, 64).getBrightness(), 0.8f) << value;
        EXPECT_TRUE (coloursNear (image.getPixelAt (64 + ringRadius - 4, 64), palette.dark, 1)) << value;
        EXPECT_TRUE (coloursNear (image.getPixelAt (64 + ringRadius + 4, 64), palette.dark, 1)) << value;
    }
}

TEST (RollerKnob, ARollerWithoutItsOwnValueCannotBeMade)
{
    // The base roller cannot be instantiated; each concrete roller provides its own value.
    EXPECT_TRUE (std::is_abstract_v<RollerKnobLookAndFeel>);
    EXPECT_FALSE (std::is_abstract_v<FrequencyRollerKnobLookAndFeel>);
    EXPECT_FALSE (std::is_abstract_v<LooperNumRollerKnobLookAndFeel>);
}
} // namespace velmarin::test
