#pragma once

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"
#include "ui/PellitonV1AudioProcessorEditor.h"

#include <memory>

namespace velmarin::test
{
// A processor in a temporary home with its editor, opened as a host would open it.
struct EditorFixture
{
    EditorFixture();
    ~EditorFixture();

    void openEditor();
    void closeEditor();

    ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    std::unique_ptr<PellitonV1AudioProcessorEditor> editor;
};

juce::File settingsFile (const ScopedTemporaryHome&);

// A mouse event from the main mouse source at `position` in `component`.
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                             bool dragged, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier);

// Renders a component (and its children) into a new image of its own size.
juce::Image render (juce::Component&);

// Premultiplied channels of a pixel as 0..255 integers, to compare colours with a tolerance.
bool coloursNear (juce::Colour a, juce::Colour b, int tolerance);

// Writes an image to $VELMARIN_UI_SNAPSHOTS/<name>.png when that variable names a folder (for
// looking at what the tests render); does nothing otherwise.
void saveSnapshot (const juce::Image&, const juce::String& name);
} // namespace velmarin::test
