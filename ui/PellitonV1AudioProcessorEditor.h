#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/ResizableComponent.h"
#include "ui/ResizableCornerLookAndFeel.h"
#include "ui/SizeSnappingEditor.h"
#include "ui/UiMetrics.h"

#include <functional>

class PellitonV1AudioProcessor;

// The plug-in's editor. It only ever takes one of five sizes (half to double the 768 x 580 base),
// snapping any other size it is given to the nearest of them, and shows the main panel through a
// uniform scale. The scale it snaps to, or the one a host window gave it, goes to the per-user
// settings so the next editor opens with it.
class PellitonV1AudioProcessorEditor : public juce::AudioProcessorEditor,
                                       public SizeSnappingEditor,
                                       private juce::Timer
{
public:
    static constexpr float scales[] = { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };

    struct SnappedSize
    {
        float scale;
        int width;
        int height;
    };

    PellitonV1AudioProcessorEditor (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&, double scale);
    ~PellitonV1AudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    // The snapping rule: the scale whose size is nearest to width x height, and that size.
    static SnappedSize nearestUiScale (int width, int height) noexcept;
    juce::Point<int> getSnappedSize (int width, int height) const override;
    void sizeChosenByHost() override;

    // Called after the editor changed its own size by snapping (a host embedding it can then
    // ask for the new window size); not called for sizes imposed while a snap is in progress.
    std::function<void (int width, int height)> onSizeSnapped;

    ResizableComponent& getPanel() noexcept { return panel; }
    juce::ResizableCornerComponent& getResizeCorner() noexcept { return resizeCorner; }
    const juce::ComponentBoundsConstrainer& getConstrainer() const noexcept { return constrainer; }

private:
    void timerCallback() override;
    void layOutPanel();

    juce::AudioProcessorValueTreeState& parameterState;
    UiMetrics metrics;
    PellitonV1AudioProcessor& processor;
    ResizableComponent panel;
    juce::AffineTransform baseTransform;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizeCorner { this, &constrainer };
    ResizableCornerLookAndFeel cornerLookAndFeel;

    // Set while the editor applies a snapped size: a size imposed meanwhile (a host answering the
    // change with a size of its own) is shown as it is instead of being snapped again, which
    // could otherwise bounce between the two sizes without end.
    bool snapping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PellitonV1AudioProcessorEditor)
};
