/*
 * Drives the knob, button and image-button widgets by calling their mouse handlers directly with
 * events built by mouseEvent, then checks hooks, cursors, button states and parameter values.
 * KnobOnParameter attaches a rotary knob to the processor's threshold parameter through a
 * SliderAttachment. It also registers a ParameterEvents listener, so gesture begin, value changes,
 * the knob's mouse-up hook and gesture end land in one ordered list. The button tests loop over
 * enabled or clickable cases and compare cursor and state after enter and exit.
 */
#include "tests/ui/EditorTestSupport.h"
#include "ui/StandardButton.h"
#include "ui/StandardImageButton.h"
#include "ui/StandardKnob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmarin::test
{
namespace
{
// Records the threshold parameter's changes and gestures, in order, beside the knob's hooks.
struct ParameterEvents : juce::AudioProcessorListener
{
    // Only changes to the watched index are kept, so other parameters the processor touches during
    // a drag cannot disturb the order checks.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (index == watched)
            events.push_back ("value");
    }
    // Required override; whole-processor changes are not part of the recorded order.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == watched)
            events.push_back ("begin");
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == watched)
            events.push_back ("end");
    }

    // -1 matches no parameter index, so nothing is recorded until the fixture sets the threshold's
    // index.
    int watched = -1;
    std::vector<std::string> events;
};

struct KnobOnParameter : ::testing::Test
{
    KnobOnParameter()
    {
        // Rotary style with no text box makes the whole 128 by 128 bounds a drag area, so a drag
        // from the centre moves the value.
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 90, 0);
        // The attachment is what turns knob drags into parameter gestures and value changes that
        // the listener sees.
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.getParameterState(), "thresholdVolumeDb", knob);
        knob.setBounds (0, 0, 128, 128);
        knob.setVisible (true);
        parameter = processor.getParameterState().getParameter ("thresholdVolumeDb");
        events.watched = parameter->getParameterIndex();
        // Registered after the attachment exists, so any value the attachment syncs during setup
        // is not recorded.
        processor.addListener (&events);
    }

    ~KnobOnParameter() override
    {
        // events is declared last and so destroyed first; removing it here keeps the processor
        // from holding a pointer to a destroyed listener.
        processor.removeListener (&events);
        attachment.reset();
    }

    // Declared before the processor, so it is constructed before it and destroyed after it.
    ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    StandardKnob knob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    ParameterEvents events;
};
} // namespace

// The loop-size knobs grow the loop buffers from this hook, so the drag's value must already
// be in the parameter when it runs, and the gesture still open.
TEST_F (KnobOnParameter, MouseUpHookRunsAfterTheDragReachedTheParameterAndBeforeTheGestureEnds)
{
    const auto before = parameter->getValue();
    float valueSeenByHook = -1.0f;
    // The hook writes into the same list as the listener, so its position relative to begin, value
    // and end can be checked.
    knob.onMouseUp = [&] {
        events.events.push_back ("hook");
        valueSeenByHook = parameter->getValue();
    };

    const juce::Point<float> start (64.0f, 64.0f);
    knob.mouseDown (mouseEvent (knob, start, start, false));
    // Moves 60 pixels upward from the centre; the test expects this to raise the value.
    knob.mouseDrag (mouseEvent (knob, start.translated (0.0f, -60.0f), start, true));
    knob.mouseUp (mouseEvent (knob, start.translated (0.0f, -60.0f), start, true));

    EXPECT_GT (valueSeenByHook, before);
    EXPECT_FLOAT_EQ (valueSeenByHook, parameter->getValue());

    // At least begin, one value change, the hook and end.
    ASSERT_GE (events.events.size(), 4u);
    EXPECT_EQ (events.events.front(), "begin");
    EXPECT_EQ (events.events.back(), "end");
    // The hook sits just before end, so it ran after every value change and while the gesture was
    // still open.
    EXPECT_EQ (events.events[events.events.size() - 2], "hook");
    // Exactly one hook call for the whole drag.
    EXPECT_EQ (std::count (events.events.begin(), events.events.end(), "hook"), 1);
}

TEST_F (KnobOnParameter, APlainClickCallsTheMouseUpHookToo)
{
    int calls = 0;
    knob.onMouseUp = [&] { ++calls; };
    const juce::Point<float> at (64.0f, 64.0f);
    // No drag between down and up, yet the hook must still fire once.
    knob.mouseDown (mouseEvent (knob, at, at, false));
    knob.mouseUp (mouseEvent (knob, at, at, false));
    EXPECT_EQ (calls, 1);
}

TEST_F (KnobOnParameter, WithoutHooksItIsAPlainSliderWithAnUpDownCursor)
{
    const juce::Point<float> start (64.0f, 64.0f);
    // With no hooks assigned, entering alone sets the vertical-resize cursor.
    knob.mouseEnter (mouseEvent (knob, start, start, false));
    EXPECT_TRUE (knob.getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);

    knob.mouseDown (mouseEvent (knob, start, start, false));
    // Moves 40 pixels downward; the parameter starts at its default, so the value must end below
    // it.
    knob.mouseDrag (mouseEvent (knob, start.translated (0.0f, 40.0f), start, true));
    knob.mouseUp (mouseEvent (knob, start.translated (0.0f, 40.0f), start, true));
    EXPECT_LT (parameter->getValue(), parameter->getDefaultValue());

    // Leaving puts the cursor back to normal.
    knob.mouseExit (mouseEvent (knob, start, start, false));
    EXPECT_TRUE (knob.getMouseCursor() == juce::MouseCursor::NormalCursor);
}

TEST (StandardKnobHooks, EnterHookRunsOnEveryEnter)
{
    StandardKnob knob;
    knob.setBounds (0, 0, 100, 100);
    int entered = 0;
    // The hook counts every call rather than only the first, so two enters give two.
    knob.onMouseEnter = [&] { ++entered; };
    knob.mouseEnter (mouseEvent (knob, { 5.0f, 5.0f }, { 5.0f, 5.0f }, false));
    knob.mouseEnter (mouseEvent (knob, { 5.0f, 5.0f }, { 5.0f, 5.0f }, false));
    EXPECT_EQ (entered, 2);

    juce::TooltipWindow window;
    // Stores both the text and the window pointer, the latter in tooltipWindowRef.
    knob.setTooltipWithWindow ("Threshold", &window);
    EXPECT_EQ (knob.getTooltip(), "Threshold");
    EXPECT_EQ (knob.tooltipWindowRef, &window);
}

TEST (StandardButtonPointer, EnabledGivesAHandDisabledTheNormalCursorAndTheHookRunsEitherWay)
{
    struct Case
    {
        bool enabled;
        juce::MouseCursor::StandardCursorType cursor;
        juce::Button::ButtonState stateAfterEnter;
    };

    // A disabled button still runs its enter hook but shows the normal cursor and stays in
    // buttonNormal.
    for (const auto& c : { Case { true, juce::MouseCursor::PointingHandCursor, juce::Button::buttonOver },
                           Case { false, juce::MouseCursor::NormalCursor, juce::Button::buttonNormal } })
    {
        StandardButton button;
        button.setBounds (0, 0, 100, 30);
        button.setVisible (true);
        button.setEnabled (c.enabled);
        int entered = 0;
        button.onMouseEnter = [&] { ++entered; };

        button.mouseEnter (mouseEvent (button, { 5.0f, 5.0f }, { 5.0f, 5.0f }, false));
        EXPECT_TRUE (button.getMouseCursor() == c.cursor) << c.enabled;
        EXPECT_EQ (entered, 1);
        EXPECT_EQ (button.getState(), c.stateAfterEnter);

        // Exit returns both cases to the normal cursor and state.
        button.mouseExit (mouseEvent (button, { 5.0f, 5.0f }, { 5.0f, 5.0f }, false));
        EXPECT_TRUE (button.getMouseCursor() == juce::MouseCursor::NormalCursor);
        EXPECT_EQ (button.getState(), juce::Button::buttonNormal);
    }
}

TEST (StandardImageButtonClickable, NotClickableShowsNoHoverButStillClicks)
{
    for (const auto clickable : { true, false })
    {
        SCOPED_TRACE (clickable);
        StandardImageButton button;
        button.setBounds (0, 0, 60, 60);
        button.setVisible (true);
        // Only hover feedback depends on clickable; the click count below is 1 either way.
        button.clickable = clickable;
        int clicks = 0;
        button.onClick = [&] { ++clicks; };
        const juce::Point<float> at (30.0f, 30.0f);

        button.mouseEnter (mouseEvent (button, at, at, false));
        EXPECT_TRUE (button.getMouseCursor() == (clickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor));
        EXPECT_EQ (button.getState(), clickable ? juce::Button::buttonOver : juce::Button::buttonNormal);

        // Component declares mouseDown and mouseUp public, and calls through it still reach the
        // button's overrides by virtual dispatch.
        auto& component = static_cast<juce::Component&> (button);
        component.mouseDown (mouseEvent (button, at, at, false));
        component.mouseUp (mouseEvent (button, at, at, false));
        EXPECT_EQ (clicks, 1);

        // Leaving a button that is not clickable changes nothing at all, not even the cursor.
        button.setMouseCursor (juce::MouseCursor::CrosshairCursor);
        // The crosshair set just before tells an exit that resets the cursor apart from one that
        // leaves it alone.
        button.mouseExit (mouseEvent (button, at, at, false));
        EXPECT_TRUE (button.getMouseCursor() == (clickable ? juce::MouseCursor::NormalCursor : juce::MouseCursor::CrosshairCursor));
    }
}
} // namespace velmarin::test
