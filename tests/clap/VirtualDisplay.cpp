#include "VirtualDisplay.h"

#include "ChildProgram.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace velmarin::test
{

namespace
{
using Clock = std::chrono::steady_clock;

// Reads the display number the server writes once it listens; empty after the timeout.
std::string readDisplayNumber (int fd, double timeoutSeconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds ((int64_t) (timeoutSeconds * 1000.0));
    std::string digits;

    while (Clock::now() < deadline)
    {
        pollfd pfd { fd, POLLIN, 0 };

        if (::poll (&pfd, 1, 100) <= 0)
            continue;

        char c = 0;

        if (::read (fd, &c, 1) != 1)
            break;

        if (c == '\n')
            return digits;

        digits += c;
    }

    return {};
}

// A running window manager names its check window on the root window.
bool windowManagerIsUp (const std::string& name)
{
    auto* display = XOpenDisplay (name.c_str());

    if (display == nullptr)
        return false;

    bool up = false;
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);

    if (check != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW,
                                &type, &format, &items, &remaining, &data) == Success)
            up = items > 0;

        if (data != nullptr)
            XFree (data);
    }

    XCloseDisplay (display);
    return up;
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    start();

    if (! problem.empty())
        stop();
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

void VirtualDisplay::start()
{
    int fds[2] { -1, -1 };

    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        problem = "no pipe for the X server";
        return;
    }

    serverProcess = startProgram ("Xvfb", { "-displayfd", std::to_string (fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp" },
                                  {}, {}, fds[1]);
    ::close (fds[1]);

    const auto number = serverProcess > 0 ? readDisplayNumber (fds[0], 20.0) : std::string();
    ::close (fds[0]);

    if (number.empty())
    {
        problem = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }

    name = ":" + number;

    // On a loaded machine the window manager now and then never comes up or ends at once:
    // it gets a few tries, each of which may take a few seconds.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        windowManagerProcess = startProgram ("matchbox-window-manager", { "-use_titlebar", "no" }, { { "DISPLAY", name } }, {});
        const auto deadline = Clock::now() + std::chrono::seconds (8);
        bool stillRunning = windowManagerProcess > 0;

        while (stillRunning && Clock::now() < deadline)
        {
            if (windowManagerIsUp (name))
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            waitForProgram (windowManagerProcess, 0.0, stillRunning);
        }

        if (stillRunning)
            stopProgram (windowManagerProcess); // an ended one is already reaped
        windowManagerProcess = -1;
    }

    problem = "matchbox-window-manager did not start on " + name;
}

void VirtualDisplay::stop()
{
    stopProgram (windowManagerProcess);
    windowManagerProcess = -1;
    stopProgram (serverProcess);
    serverProcess = -1;
}

} // namespace velmarin::test
