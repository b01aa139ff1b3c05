#pragma once

#include <X11/Xlib.h>

namespace velmarin::host
{

// The mouse pointer moved and clicked through the X server's XTEST extension: the server
// delivers the events as if a user had made them, to whichever window is under the pointer.
class X11TestPointer
{
public:
    explicit X11TestPointer (Display* displayToUse) : display (displayToUse) {}

    // False when the server lacks the extension.
    bool isAvailable() const;

    // Moves the pointer to a point of the root window of the display's default screen.
    void moveTo (int rootX, int rootY) const;

    // Presses or releases the first (left) button where the pointer is.
    void setLeftButton (bool pressed) const;

    // The innermost window under the pointer and the pointer's position on the root window;
    // false when the pointer is on another screen.
    bool whereIsPointer (::Window& innermost, int& rootX, int& rootY) const;

private:
    Display* display;
};

} // namespace velmarin::host
