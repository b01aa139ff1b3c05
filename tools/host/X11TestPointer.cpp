/*
 * Drives the pointer through the XTest extension: it moves the pointer, presses or releases the
 * left button, and walks the window tree to the innermost window under the pointer.
 */
#include "X11TestPointer.h"

#include <X11/extensions/XTest.h>

namespace velmarin::host
{

bool X11TestPointer::isAvailable() const
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != False;
}

void X11TestPointer::moveTo (int rootX, int rootY) const
{
    XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
    // Flushing sends the faked event at once instead of leaving it in Xlib's output buffer.
    XFlush (display);
}

void X11TestPointer::setLeftButton (bool pressed) const
{
    XTestFakeButtonEvent (display, Button1, pressed ? True : False, CurrentTime);
    XFlush (display);
}

bool X11TestPointer::whereIsPointer (::Window& innermost, int& rootX, int& rootY) const
{
    ::Window current = DefaultRootWindow (display);
    innermost = current;

    // Each query names the child of the queried window that holds the pointer: go down
    // until there is none.
    for (;;)
    {
        ::Window root = 0, child = 0;
        int windowX = 0, windowY = 0;
        unsigned int buttons = 0;

        // rootX and rootY are refreshed on every level, so they hold the last successful query.
        if (XQueryPointer (display, current, &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons) == False)
            return false;

        // No child means the current window is the innermost one containing the pointer.
        if (child == None)
            return true;

        innermost = current = child;
    }
}

} // namespace velmarin::host
