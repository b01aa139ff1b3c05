#include "ui/PellitonV1AudioProcessorEditor.h"

#include "processor/PellitonV1AudioProcessor.h"

#include <cmath>

PellitonV1AudioProcessorEditor::PellitonV1AudioProcessorEditor (PellitonV1AudioProcessor& processorToShow,
                                                                juce::AudioProcessorValueTreeState& state, double scale)
    : AudioProcessorEditor (processorToShow),
      parameterState (state),
      processor (processorToShow),
      panel (processorToShow, state)
{
    resizeCorner.setLookAndFeel (&cornerLookAndFeel);

    startTimer (83);

    setSize ((int) (metrics.width * scale), (int) (metrics.height * scale));

    // A stored scale of zero or below gives the empty size the editor already has, which sends
    // no resize: snap it here, or the editor would stay invisible.
    if (const auto snapped = nearestUiScale (getWidth(), getHeight()); getWidth() != snapped.width || getHeight() != snapped.height)
        resized();

    constrainer.setSizeLimits (metrics.width / 2, metrics.height / 2, 2 * metrics.width, 2 * metrics.height);
    constrainer.setFixedAspectRatio ((double) metrics.width / (double) metrics.height);

    addAndMakeVisible (resizeCorner);
    resizeCorner.toBehind (nullptr);
    resizeCorner.toFront (false);

    addAndMakeVisible (panel);
    panel.toBehind (&resizeCorner);
}

PellitonV1AudioProcessorEditor::~PellitonV1AudioProcessorEditor()
{
    stopTimer();
    resizeCorner.setLookAndFeel (nullptr);
}

void PellitonV1AudioProcessorEditor::paint (juce::Graphics&) {}

PellitonV1AudioProcessorEditor::SnappedSize PellitonV1AudioProcessorEditor::nearestUiScale (int width, int height) noexcept
{
    const UiMetrics base;
    const auto w = (float) width;
    const auto h = (float) height;

    auto chosen = scales[0];
    auto best = std::abs (w - (float) base.width * scales[0]);

    // The height distance is weighed against the best width distance: a candidate has to be
    // nearer in both directions than the current choice is in width.
    for (const auto scale : scales)
    {
        const auto dw = std::abs (w - (float) base.width * scale);
        const auto dh = std::abs (h - (float) base.height * scale);

        if (best > dw && best > dh)
        {
            chosen = scale;
            best = dw;
        }
    }

    return { chosen, (int) ((float) base.width * chosen), (int) ((float) base.height * chosen) };
}

juce::Point<int> PellitonV1AudioProcessorEditor::getSnappedSize (int width, int height) const
{
    const auto snapped = nearestUiScale (width, height);
    return { snapped.width, snapped.height };
}

void PellitonV1AudioProcessorEditor::sizeChosenByHost()
{
    // resized() stores only the scales it snaps to; a snapped size the host set is stored here.
    if (const auto snapped = nearestUiScale (getWidth(), getHeight()); getWidth() == snapped.width && getHeight() == snapped.height)
        processor.setUiScale ((double) snapped.scale);
}

void PellitonV1AudioProcessorEditor::resized()
{
    const auto snapped = nearestUiScale (getWidth(), getHeight());

    if (snapping || (getWidth() == snapped.width && getHeight() == snapped.height))
    {
        layOutPanel();
    }
    else
    {
        {
            const juce::ScopedValueSetter<bool> guard (snapping, true);
            setBounds (getX(), getY(), snapped.width, snapped.height);
        }

        processor.setUiScale ((double) snapped.scale);

        // A size the host imposed meanwhile stands; there is nothing to ask it for.
        if (onSizeSnapped && getWidth() == snapped.width && getHeight() == snapped.height)
            onSizeSnapped (snapped.width, snapped.height);
    }

    const auto cornerSize = metrics.margin / 2;
    resizeCorner.setBounds (getWidth() - cornerSize, getHeight() - cornerSize, cornerSize, cornerSize);
}

void PellitonV1AudioProcessorEditor::layOutPanel()
{
    const auto contentScale = juce::jmin ((float) getWidth() / (float) metrics.referenceWidth,
                                          (float) getHeight() / (float) metrics.referenceHeight);

    panel.setWideMenu (! ((float) metrics.referenceWidth * contentScale <= 500.0f));
    panel.setTransform (baseTransform.scaled (contentScale));
    panel.resized();
}

void PellitonV1AudioProcessorEditor::timerCallback()
{
    // The panel repaints only what changed (most of it never moves), and nothing before the
    // processor was first prepared.
    panel.refresh();
}

int PellitonV1AudioProcessorEditor::getControlParameterIndex (juce::Component& control)
{
    for (auto* component = &control; component != nullptr; component = component->getParentComponent())
    {
        if (const auto* id = component->getProperties().getVarPointer ("paramId"))
        {
            if (auto* parameter = parameterState.getParameter (id->toString()))
                return parameter->getParameterIndex();

            return -1;
        }
    }

    return -1;
}
