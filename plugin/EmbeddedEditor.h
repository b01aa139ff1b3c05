#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class SizeSnappingEditor;

namespace velmarin::clap
{

// A processor's editor inside a window the host owns ("clap.gui", X11, embedded).
// The editor sits in a frame that JUCE puts on the desktop as a child of the host's
// window, as JUCE's own LV2 and VST3 clients do. Sizes are exchanged with the host in
// the window system's pixels; the editor chooses its own sizes and asks the host for room
// through request_resize when it changes them. A host may still give it one of the sizes
// it takes (an editor that snaps its sizes says which; any other editor keeps the size it
// has); every other size is refused and changes nothing.
// Everything here runs on the host's main thread, which is JUCE's message thread.
class EmbeddedEditor final : private juce::Component,
                             private juce::ComponentListener
{
public:
    // Null when the processor has no editor.
    static std::unique_ptr<EmbeddedEditor> create (juce::AudioProcessor& processor, const clapabi::Host& host);
    ~EmbeddedEditor() override;

    static bool isApiSupported (const char* api, bool isFloating) noexcept;

    bool getWindowSize (uint32_t& width, uint32_t& height) const;
    bool getResizeHints (clapabi::GuiResizeHints& hints) const;
    bool adjustWindowSize (uint32_t& width, uint32_t& height) const;
    bool setWindowSize (uint32_t width, uint32_t height);
    bool setParent (const clapabi::Window& window);
    bool show();
    bool hide();

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

private:
    EmbeddedEditor (juce::AudioProcessor& processor, const clapabi::Host& host, juce::AudioProcessorEditor& editor);

    juce::Rectangle<int> getSizeToContainEditor() const;
    juce::Rectangle<int> getSizeToContain (juce::Point<int> editorSize) const;
    double getWindowScale() const;
    juce::Point<uint32_t> toHostSize (juce::Rectangle<int> logical) const;
    // The editor size a window size stands for, and the editor size the editor takes for it.
    juce::Point<int> toEditorSize (uint32_t width, uint32_t height) const;
    juce::Point<int> snappedEditorSize (juce::Point<int> requested) const;

    // Larger window sides are refused outright.
    static constexpr uint32_t maximumWindowSide = 32768;

    void paint (juce::Graphics&) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const clapabi::Host& host;
    const clapabi::HostGui* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    SizeSnappingEditor* snappingEditor = nullptr;
    juce::uint64 parentWindow = 0;

    // Set while the editor takes a size the host asked for: the resulting change is the
    // host's own doing and is not sent back to it as a request.
    bool resizingForHost = false;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedEditor)
};

} // namespace velmarin::clap
