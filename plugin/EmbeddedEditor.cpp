#include "EmbeddedEditor.h"

#include "WindowSystemFlush.h"

#include "ui/SizeSnappingEditor.h"

#include <cmath>
#include <cstring>

namespace velmarin::clap
{

std::unique_ptr<EmbeddedEditor> EmbeddedEditor::create (juce::AudioProcessor& processor, const clapabi::Host& host)
{
    if (! processor.hasEditor())
        return nullptr;

    auto* editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
        return nullptr;

    return std::unique_ptr<EmbeddedEditor> (new EmbeddedEditor (processor, host, *editor));
}

EmbeddedEditor::EmbeddedEditor (juce::AudioProcessor& processorToUse, const clapabi::Host& hostToUse,
                                juce::AudioProcessorEditor& editorToShow)
    : processor (processorToUse),
      host (hostToUse),
      editor (&editorToShow),
      snappingEditor (dynamic_cast<SizeSnappingEditor*> (&editorToShow))
{
    if (host.getExtension != nullptr)
        hostGui = static_cast<const clapabi::HostGui*> (host.getExtension (&host, clapabi::extGui));

    setOpaque (true);
    editor->setTopLeftPosition (0, 0);
    addAndMakeVisible (*editor);
    const auto size = getSizeToContainEditor();
    setSize (size.getWidth(), size.getHeight());
    setVisible (false);
    editor->addComponentListener (this);
}

EmbeddedEditor::~EmbeddedEditor()
{
    editor->removeComponentListener (this);

    if (isOnDesktop())
    {
        setVisible (false);
        removeFromDesktop();
    }

    removeChildComponent (editor.get());
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    flushWindowSystem();
}

bool EmbeddedEditor::isApiSupported (const char* api, bool isFloating) noexcept
{
   #if JUCE_LINUX || JUCE_BSD
    return api != nullptr && std::strcmp (api, clapabi::windowApiX11) == 0 && ! isFloating;
   #else
    juce::ignoreUnused (api, isFloating);
    return false;
   #endif
}

juce::Rectangle<int> EmbeddedEditor::getSizeToContainEditor() const
{
    return getSizeToContain ({ editor->getWidth(), editor->getHeight() });
}

juce::Rectangle<int> EmbeddedEditor::getSizeToContain (juce::Point<int> editorSize) const
{
    // The editor may draw itself under a transform (a scale factor): the frame holds what it covers.
    return getLocalArea (editor.get(), juce::Rectangle<int> (editorSize.x, editorSize.y)).withZeroOrigin();
}

double EmbeddedEditor::getWindowScale() const
{
    // JUCE sizes its windows by the desktop's scale (Xft.dpi on X11); the host counts
    // in the window's pixels.
    if (auto* peer = getPeer())
        return peer->getPlatformScaleFactor();

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;

    return 1.0;
}

juce::Point<uint32_t> EmbeddedEditor::toHostSize (juce::Rectangle<int> logical) const
{
    const auto scale = getWindowScale();
    return { (uint32_t) juce::roundToInt (logical.getWidth() * scale), (uint32_t) juce::roundToInt (logical.getHeight() * scale) };
}

bool EmbeddedEditor::getWindowSize (uint32_t& width, uint32_t& height) const
{
    const auto size = toHostSize (getSizeToContainEditor());
    width = size.x;
    height = size.y;
    return width > 0 && height > 0;
}

bool EmbeddedEditor::getResizeHints (clapabi::GuiResizeHints& hints) const
{
    // No free resizing: the host may set only a size the editor snaps to (adjust_size gives
    // it), and the editor otherwise chooses its own sizes.
    const auto size = getSizeToContainEditor();
    hints.canResizeHorizontally = false;
    hints.canResizeVertically = false;
    hints.preserveAspectRatio = true;
    hints.aspectRatioWidth = (uint32_t) juce::jmax (1, size.getWidth());
    hints.aspectRatioHeight = (uint32_t) juce::jmax (1, size.getHeight());
    return true;
}

juce::Point<int> EmbeddedEditor::toEditorSize (uint32_t width, uint32_t height) const
{
    // From the window's pixels to the editor's own, through the desktop's scale and the
    // editor's transform (as far as the frame around it grows with it).
    const auto frame = getSizeToContainEditor();
    const auto scale = getWindowScale();
    const auto xScale = scale * (editor->getWidth() > 0 ? (double) frame.getWidth() / editor->getWidth() : 1.0);
    const auto yScale = scale * (editor->getHeight() > 0 ? (double) frame.getHeight() / editor->getHeight() : 1.0);
    const auto toInt = [] (double value) { return (int) juce::jlimit (0.0, (double) maximumWindowSide, std::round (value)); };
    return { toInt (width / xScale), toInt (height / yScale) };
}

juce::Point<int> EmbeddedEditor::snappedEditorSize (juce::Point<int> requested) const
{
    if (snappingEditor != nullptr)
        return snappingEditor->getSnappedSize (requested.x, requested.y);

    // Without a rule to ask, the only size known to be kept is the one the editor has.
    return { editor->getWidth(), editor->getHeight() };
}

bool EmbeddedEditor::adjustWindowSize (uint32_t& width, uint32_t& height) const
{
    const auto size = toHostSize (getSizeToContain (snappedEditorSize (toEditorSize (width, height))));
    width = size.x;
    height = size.y;
    return width > 0 && height > 0;
}

bool EmbeddedEditor::setWindowSize (uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > maximumWindowSide || height > maximumWindowSide)
        return false;

    // Only a size the editor keeps is taken; the editor is not even tried with another, as it
    // would snap to a size the host did not ask for and then stay clipped in the host's window.
    const auto editorSize = snappedEditorSize (toEditorSize (width, height));

    if (toHostSize (getSizeToContain (editorSize)) != juce::Point<uint32_t> (width, height))
        return false;

    // No request goes back to the host from inside its own call, so a host that answers
    // every request with a size of its own cannot start a loop.
    {
        const juce::ScopedValueSetter<bool> guard (resizingForHost, true);
        editor->setSize (editorSize.x, editorSize.y);
    }

    uint32_t currentWidth = 0, currentHeight = 0;
    getWindowSize (currentWidth, currentHeight);

    if (width != currentWidth || height != currentHeight)
        return false;

    if (snappingEditor != nullptr)
        snappingEditor->sizeChosenByHost();

    return true;
}

bool EmbeddedEditor::setParent (const clapabi::Window& window)
{
    if (window.api == nullptr || std::strcmp (window.api, clapabi::windowApiX11) != 0 || window.x11 == 0)
        return false;

    if (isOnDesktop() && parentWindow == (juce::uint64) window.x11)
        return true;

    const auto wasVisible = isVisible();
    setVisible (false);

    if (isOnDesktop())
        removeFromDesktop();

    parentWindow = (juce::uint64) window.x11;
    addToDesktop (0, reinterpret_cast<void*> ((juce::pointer_sized_uint) window.x11));

    if (! isOnDesktop())
    {
        parentWindow = 0;
        return false;
    }

    setVisible (wasVisible);
    flushWindowSystem();
    return true;
}

bool EmbeddedEditor::show()
{
    // An embedded editor has nowhere to show before the host gave it a window.
    if (! isOnDesktop())
        return false;

    setVisible (true);
    flushWindowSystem();
    return true;
}

bool EmbeddedEditor::hide()
{
    setVisible (false);
    flushWindowSystem();
    return true;
}

void EmbeddedEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void EmbeddedEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    const auto size = getSizeToContainEditor();

    // An editor that snaps reports each step of it, and its corner reports every drag step,
    // most of them ending at the size the editor already had: only a new size is news.
    if (! wasResized || size == getLocalBounds())
        return;

    setSize (size.getWidth(), size.getHeight());

    // The editor changed its own size (its resize corner): ask the host for the room.
    if (resizingForHost || ! isOnDesktop() || hostGui == nullptr || hostGui->requestResize == nullptr)
        return;

    const auto hostSize = toHostSize (size);
    hostGui->requestResize (&host, hostSize.x, hostSize.y);
}

} // namespace velmarin::clap
