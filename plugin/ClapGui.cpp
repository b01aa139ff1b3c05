/*
 * Fills the PluginGui table, in member order, with lambdas that route each call to the instance
 * behind the Plugin pointer and to its single embeddedEditor. create builds the editor and destroy
 * resets it. Every size, parent and visibility call returns false while no editor exists. Only
 * what EmbeddedEditor::isApiSupported accepts is offered, and the preferred answer is always an
 * embedded X11 window.
 */
#include "ClapProcessorPlugin.h"

// "clap.gui": the processor's editor embedded in the host's X11 window.

namespace velmarin::clap
{

const clapabi::PluginGui ProcessorPlugin::guiExtension {
    [] (const clapabi::Plugin* p, const char* api, bool isFloating)
    {
        const auto& self = of (p);
        // Needs a processor that has an editor, as well as an api and floating mode that
        // EmbeddedEditor accepts.
        return self.processor != nullptr && self.processor->hasEditor() && EmbeddedEditor::isApiSupported (api, isFloating);
    },
    [] (const clapabi::Plugin*, const char** api, bool* isFloating)
    {
        // Null output pointers, or no support for embedded X11, give false without writing
        // anything.
        if (api == nullptr || isFloating == nullptr || ! EmbeddedEditor::isApiSupported (clapabi::windowApiX11, false))
            return false;

        *api = clapabi::windowApiX11;
        *isFloating = false;
        return true;
    },
    [] (const clapabi::Plugin* p, const char* api, bool isFloating)
    {
        auto& self = of (p);

        // A second create with no destroy in between fails and keeps the editor already made.
        if (self.processor == nullptr || self.embeddedEditor != nullptr || ! EmbeddedEditor::isApiSupported (api, isFloating))
            return false;

        self.embeddedEditor = EmbeddedEditor::create (*self.processor, self.host);
        // Reports failure when EmbeddedEditor::create returns nullptr.
        return self.embeddedEditor != nullptr;
    },
    [] (const clapabi::Plugin* p) { of (p).embeddedEditor.reset(); },
    // JUCE scales its windows by the desktop's own setting; a host's scale on top would count it twice.
    [] (const clapabi::Plugin*, double) { return false; },
    [] (const clapabi::Plugin* p, uint32_t* width, uint32_t* height)
    {
        auto& editor = of (p).embeddedEditor;
        // Null output pointers are refused before the editor is asked.
        return editor != nullptr && width != nullptr && height != nullptr && editor->getWindowSize (*width, *height);
    },
    [] (const clapabi::Plugin*) { return false; },
    [] (const clapabi::Plugin* p, clapabi::GuiResizeHints* hints)
    {
        auto& editor = of (p).embeddedEditor;
        return editor != nullptr && hints != nullptr && editor->getResizeHints (*hints);
    },
    [] (const clapabi::Plugin* p, uint32_t* width, uint32_t* height)
    {
        auto& editor = of (p).embeddedEditor;
        return editor != nullptr && width != nullptr && height != nullptr && editor->adjustWindowSize (*width, *height);
    },
    [] (const clapabi::Plugin* p, uint32_t width, uint32_t height)
    {
        auto& editor = of (p).embeddedEditor;
        return editor != nullptr && editor->setWindowSize (width, height);
    },
    [] (const clapabi::Plugin* p, const clapabi::Window* window)
    {
        auto& editor = of (p).embeddedEditor;
        // A null window is refused, so the editor is only asked to attach to a parent the host
        // actually gave.
        return editor != nullptr && window != nullptr && editor->setParent (*window);
    },
    // Transient parents and titles are for floating windows, which the editor does not offer.
    [] (const clapabi::Plugin*, const clapabi::Window*) { return false; },
    [] (const clapabi::Plugin*, const char*) {},
    [] (const clapabi::Plugin* p)
    {
        auto& editor = of (p).embeddedEditor;
        return editor != nullptr && editor->show();
    },
    [] (const clapabi::Plugin* p)
    {
        auto& editor = of (p).embeddedEditor;
        return editor != nullptr && editor->hide();
    }
};

} // namespace velmarin::clap
