#pragma once

#include "ClapHost.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace velmarin::host
{

struct GuiSettings
{
    double seconds = 10.0;          // how long the editor stays open each time
    int openings = 1;               // create, set_parent, show, hide, destroy: this many times
    std::string screenshotPath;     // PNG of the window at the end of the first opening; empty: none
    bool clickGear = false;         // click the editor's settings gear once it has drawn itself
    std::string display;            // X display name; empty: $DISPLAY
    double sampleRate = 48000.0;
    uint32_t blockSize = 512;
};

// velmarin-host's gui command: the host side of "clap.gui" on X11. Opens a window,
// embeds the plug-in's editor in it and runs the host's main loop while an audio thread
// processes the demo phrase in real time. After each step it checks with the X server
// that the editor's window really is shown, hidden or gone; on request it clicks the
// editor's gear as a user would (X11 test events). The session destroys the
// plug-in when it ends, before it closes the display.
class GuiSession
{
public:
    // Opens the display and offers "clap.gui" to the instance, whose plug-in must not
    // be created yet. Throws std::runtime_error when the display cannot be opened.
    GuiSession (PluginInstance& instance, GuiSettings settings);
    ~GuiSession();

    GuiSession (const GuiSession&) = delete;
    GuiSession& operator= (const GuiSession&) = delete;

    // Runs every opening of the editor, reporting each step to out; throws
    // std::runtime_error at the first step that fails.
    void run (std::ostream& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace velmarin::host
