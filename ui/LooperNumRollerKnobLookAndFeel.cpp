/*
 * Draws the looper-count roller as a row of dots whose colours come from the processor's live
 * state, read at each paint. dotColour decides each dot in order: the blinking target of a running
 * recording, then the target of a recorder fading in, then the slot's own state. Only advanceBlink
 * moves the blink, once per refresh; drawValue just reads it, so repeated draws between refreshes
 * show the same dots.
 */
#include "ui/LooperNumRollerKnobLookAndFeel.h"

#include "processor/PellitonV1AudioProcessor.h"

namespace
{
// How far a fade has come; a fade of no length is complete (never a division by zero).
float fadeProportion (double done, int length) noexcept
{
    return length > 0 ? (float) done / (float) length : 1.0f;
}
} // namespace

float LooperNumRollerKnobLookAndFeel::blinkProportion (int step) noexcept
{
    // blinkStep wraps back to 0 on reaching 8, so it cycles 0 to 7: dark at 0, brightest at 3,
    // dark again at 7; any step outside the table gives 0.
    static constexpr float proportions[] = { 0.0f, 0.125f, 0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.0f };
    return step >= 0 && step <= 8 ? proportions[step] : 0.0f;
}

juce::Rectangle<float> LooperNumRollerKnobLookAndFeel::dotBounds (int x, int y, int width, int height, int count,
                                                                  int index) const noexcept
{
    // Dots are spaced one dotSize apart with a diameter two pixels smaller, leaving a gap between
    // neighbours.
    const auto pitch = dotMetrics.dotSize;
    const auto diameter = pitch - 2;
    const auto top = y + height / 2 - diameter / 2;
    // The row is centred: dotSize 12, three dots, x 0 and width 100 give a left edge of 50 - 34 /
    // 2 = 33, so the dots start at 33, 45 and 57, each 10 across.
    const auto left = x + width / 2 - (pitch * count - 2) / 2;
    return { (float) (left + index * pitch), (float) top, (float) diameter, (float) diameter };
}

juce::Colour LooperNumRollerKnobLookAndFeel::dotColour (int index) const
{
    const auto lit = UiPalette::withAlphaByte (dotPalette.gold, 0xCC);
    const auto dim = dotPalette.creamAlpha30;

    const auto* slot = processor.getLooper (index);
    const auto* recorder = processor.getRecorder();
    const auto target = processor.getTargetSlot();

    // Without both a slot and the recorder the dot stays dim.
    if (slot == nullptr || recorder == nullptr)
        return dim;

    if (processor.isRecording() && index == target)
    {
        auto proportion = blinkProportion (blinkStep);

        // The slot still plays the loop this recording will replace: blink the other way round.
        if (slot->getState() != Looper::idle)
            proportion = 1.0f - proportion;

        return dim.interpolatedWith (lit, proportion);
    }

    // The recorder's target brightens from dim to lit as its fade-in plays.
    if (recorder->getState() == Looper::fadingIn && index == target)
        return dim.interpolatedWith (lit, fadeProportion ((double) recorder->display.samplesPlayed.load (std::memory_order_relaxed),
                                                       recorder->display.fadeLength.load (std::memory_order_relaxed)));

    switch (slot->getState())
    {
        case Looper::idle:
            return dim;
        case Looper::beingReplaced:
        case Looper::fadingOut:
        case Looper::pausing:
            // These states dim from lit as the slot's fade counter grows; a zero-length fade shows
            // fully dim.
            return lit.interpolatedWith (dim, fadeProportion (slot->display.fadeCounter.load (std::memory_order_relaxed),
                                                              slot->display.fadeLength.load (std::memory_order_relaxed)));
        default:
            return lit;
    }
}

LooperNumRollerKnobLookAndFeel::DotColours LooperNumRollerKnobLookAndFeel::dotColours (int count) const
{
    DotColours colours;

    // Before the processor is prepared, every colour keeps its default, which is transparent.
    if (processor.isPrepared())
        for (int i = 0; i < juce::jmin (count, maximumDots); ++i)
            colours[(size_t) i] = dotColour (i);

    return colours;
}

void LooperNumRollerKnobLookAndFeel::advanceBlink (int count) noexcept
{
    const auto target = processor.getTargetSlot();

    if (! processor.isRecording())
        blinkStep = 0;
    else if (target >= 0 && target < juce::jmin (count, maximumDots) && ++blinkStep >= 8)
        blinkStep = 0;
}

void LooperNumRollerKnobLookAndFeel::drawValue (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    // The roller's value is truncated to a whole number of dots, and at most maximumDots are
    // drawn.
    const auto count = (int) value;

    if (! processor.isPrepared())
        return;

    const auto colours = dotColours (count);

    for (int i = 0; i < juce::jmin (count, maximumDots); ++i)
    {
        g.setColour (colours[(size_t) i]);
        g.fillEllipse (dotBounds (x, y, width, height, count, i));
    }
}
