/*
 * Opens and closes a processor's editor for tests, and builds mouse events, renders components,
 * compares colours and writes snapshots. The fixture owns the editor through a unique pointer.
 * closeEditor tells the processor before destroying the editor, and the destructor closes any
 * editor still open.
 */
#include "tests/ui/EditorTestSupport.h"

namespace velmarin::test
{
EditorFixture::EditorFixture() = default;

EditorFixture::~EditorFixture()
{
    closeEditor();
}

void EditorFixture::openEditor()
{
    // dynamic_cast gives null if createEditor returns another editor type.
    editor.reset (dynamic_cast<PellitonV1AudioProcessorEditor*> (processor.createEditor()));
}

void EditorFixture::closeEditor()
{
    if (editor != nullptr)
    {
        // The processor is told while the editor still exists. reset then destroys the editor and
        // leaves the pointer null, so a second close does nothing.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

juce::File settingsFile (const ScopedTemporaryHome& home)
{
    return home.settingsFolder().getChildFile ("config.user");
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                             bool dragged, juce::ModifierKeys modifiers)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1,
                             dragged);
}

juce::Image render (juce::Component& component)
{
    // The image is cleared to transparent, so unpainted pixels read as zero alpha.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

bool coloursNear (juce::Colour a, juce::Colour b, int tolerance)
{
    const auto pa = a.getPixelARGB();
    const auto pb = b.getPixelARGB();
    // Every channel must pass: with tolerance 4, channels of 200 and 204 match, but 200 and 205 do
    // not.
    return std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()) <= tolerance
           && std::abs ((int) pa.getRed() - (int) pb.getRed()) <= tolerance
           && std::abs ((int) pa.getGreen() - (int) pb.getGreen()) <= tolerance
           && std::abs ((int) pa.getBlue() - (int) pb.getBlue()) <= tolerance;
}

void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("VELMARIN_UI_SNAPSHOTS", {});

    if (folder.isEmpty())
        return;

    const auto file = juce::File (folder).getChildFile (name + ".png");
    // The file is deleted first because FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace velmarin::test
