#pragma once

#include "PngFile.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace velmarin::host
{

// The pixels of a viewable window, with every window inside it, as the X server shows
// them: the top-left width x height (at most the window's own size).
std::optional<RgbImage> captureWindow (Display* display, ::Window window, int width, int height, std::string& error);

} // namespace velmarin::host
