/*
 * Drives a plug-in's embedded X11 editor through a fixed script. Impl::run checks that the plug-in
 * offers an X11-capable "clap.gui", starts an audio thread feeding it the demo phrase in real
 * time, then opens the editor settings.openings times. Each opening creates the editor and a host
 * window of the editor's size, then parents, shows, optionally clicks the gear and takes a
 * screenshot, runs the main loop, hides and destroys it. After each step it uses XQueryTree to
 * check that the editor's child windows reached the expected state. The plug-in's resize, show and
 * hide callbacks only set atomics, which serveRequests applies inside runMainLoop.
 */
#include "GuiSession.h"

#include "DemoPhrase.h"
#include "EditorGear.h"
#include "X11Screenshot.h"
#include "X11TestPointer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmarin::host
{

namespace
{
using Clock = std::chrono::steady_clock;

// The handler returns instead of exiting as Xlib's default handler does, so a failed X request is
// reported and the session goes on.
int reportXError (Display* display, XErrorEvent* event)
{
    char text[128] {};
    XGetErrorText (display, event->error_code, text, sizeof (text));
    std::fprintf (stderr, "velmarin-host: X error: %s (request %d)\n", text, static_cast<int> (event->request_code));
    return 0;
}

// For example, 255 becomes "0xff".
std::string hex (unsigned long value)
{
    std::ostringstream s;
    s << "0x" << std::hex << value;
    return s.str();
}

// What the host's window holds, as the X server sees it.
struct EditorWindows
{
    // children counts the host window's direct children; shown counts those whose map state is
    // anything but IsUnmapped.
    int children = 0;
    int shown = 0;
};
} // namespace

struct GuiSession::Impl
{
    Impl (PluginInstance& instanceToUse, GuiSettings settingsToUse)
        : instance (instanceToUse), settings (std::move (settingsToUse))
    {
        if (! settings.display.empty())
            ::setenv ("DISPLAY", settings.display.c_str(), 1);   // the plug-in opens the same display

        // XInitThreads must come before any other Xlib call for Xlib to be usable from several
        // threads, here the audio thread and the plug-in's own.
        XInitThreads();
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            const char* name = std::getenv ("DISPLAY");
            throw std::runtime_error (std::string ("cannot open the X display ") + (name != nullptr ? name : "(DISPLAY is not set)"));
        }

        XSetErrorHandler (reportXError);

        // Made here, so they exist even without a window manager (which would make them):
        // JUCE sets the protocols of its windows and fails on an unknown atom.
        wmProtocols = XInternAtom (display, "WM_PROTOCOLS", False);
        wmDeleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

        // Offers hostGui with this Impl as its context; of() recovers the Impl from the host
        // pointer inside each callback.
        instance.offerExtension (clapabi::extGui, &hostGui, this);
    }

    ~Impl()
    {
        // The plug-in goes before the display its host window lives on.
        stopAudio();
        instance.destroy();
        destroyWindow();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Callbacks treat a null result as a refusal and return false.
    static Impl* of (const clapabi::Host* host)
    {
        return static_cast<Impl*> (PluginInstance::extensionContext (host, clapabi::extGui));
    }

    // The host side of "clap.gui". request_resize, show and hide may come from any thread:
    // they are noted here and carried out by the main loop.
    static void CLAPABI_CALL resizeHintsChanged (const clapabi::Host*) {}

    static bool CLAPABI_CALL requestResize (const clapabi::Host* host, uint32_t width, uint32_t height)
    {
        auto* self = of (host);

        // Either side may be 1 to 16384; a zero or larger size is refused.
        if (self == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384)
            return false;

        // Width goes in the high 32 bits and height in the low ones: 800 x 600 becomes 800 << 32 |
        // 600. A newer request overwrites one not yet served. Since the height is never 0, a
        // stored request never equals the "none" value.
        self->requestedSize.store ((static_cast<uint64_t> (width) << 32) | height);
        // Every accepted request is counted, even one that is superseded or equals the current
        // size.
        ++self->resizeRequests;
        self->instance.wakeMainThread();
        return true;
    }

    static bool CLAPABI_CALL requestShow (const clapabi::Host* host)
    {
        auto* self = of (host);

        if (self == nullptr)
            return false;

        // A flag rather than a count: several show requests before the main loop runs lead to a
        // single show.
        self->showRequested.store (true);
        self->instance.wakeMainThread();
        return true;
    }

    static bool CLAPABI_CALL requestHide (const clapabi::Host* host)
    {
        auto* self = of (host);

        if (self == nullptr)
            return false;

        self->hideRequested.store (true);
        self->instance.wakeMainThread();
        return true;
    }

    static void CLAPABI_CALL closed (const clapabi::Host*, bool) {}

    static constexpr clapabi::HostGui hostGui { resizeHintsChanged, requestResize, requestShow, requestHide, closed };

    //==========================================================================
    void run (std::ostream& out)
    {
        plugin = instance.getPlugin();

        if (plugin == nullptr)
            throw std::runtime_error ("no plug-in to show");

        // getExtension may be absent, so it is checked before being called.
        gui = plugin->getExtension != nullptr ? static_cast<const clapabi::PluginGui*> (plugin->getExtension (plugin, clapabi::extGui)) : nullptr;

        if (gui == nullptr)
            throw std::runtime_error ("the plug-in offers no editor to CLAP hosts (no \"clap.gui\")");

        if (! gui->isApiSupported (plugin, clapabi::windowApiX11, false))
            throw std::runtime_error ("the plug-in's editor cannot be embedded in an X11 window");

        // Checked before any opening, so a missing XTEST extension fails the run before an editor
        // is made.
        if (settings.clickGear && ! X11TestPointer (display).isAvailable())
            throw std::runtime_error ("the X server has no XTEST extension, which clicking the gear needs");

        // Audio runs across all openings and stops only after the last one.
        startAudio();

        for (int opening = 1; opening <= settings.openings; ++opening)
            openEditor (opening, out);

        stopAudio();
        // stopAudio has joined the audio thread by now, so the block count is final.
        out << "Processed " << blocksProcessed.load() << " blocks of the demo phrase while the editor was open";

        if (resizeRequests.load() > 0)
            out << "; the editor asked " << resizeRequests.load() << " time" << (resizeRequests.load() == 1 ? "" : "s") << " for another size";

        out << "\n";
    }

    void openEditor (int opening, std::ostream& out)
    {
        // For example, "Editor 2 of 3: ".
        const auto label = "Editor " + std::to_string (opening) + " of " + std::to_string (settings.openings) + ": ";
        // fail throws, so the first failed step ends the whole run with the opening's label
        // prefixed.
        const auto fail = [&label] (const std::string& what) { throw std::runtime_error (label + what); };

        if (! gui->create (plugin, clapabi::windowApiX11, false))
            fail ("create failed");

        gui->setScale (plugin, 1.0);   // the answer only says whether the plug-in follows it

        uint32_t width = 0, height = 0;

        // A zero side counts as failure, since the host window is made at exactly this size.
        if (! gui->getSize (plugin, &width, &height) || width == 0 || height == 0)
            fail ("get_size gave no size");

        out << label << "created, " << width << " x " << height << " (x11, embedded; "
            << (gui->canResize (plugin) ? "the host may resize it" : "it keeps its own size") << ")\n";

        createWindow (width, height);

        clapabi::Window parent {};
        parent.api = clapabi::windowApiX11;
        parent.x11 = window;

        if (! gui->setParent (plugin, &parent))
            fail ("set_parent refused window " + hex (window));

        XMapWindow (display, window);

        // mapped is set only by a MapNotify seen in handleWindowEvents.
        if (! waitForMap())
            fail ("the window manager did not show the host's window within 5 s");

        if (! gui->show (plugin))
            fail ("show failed");

        // The plug-in's main thread is not served while waiting: the plug-in itself has
        // to send its changes to the X server when the host calls it.
        if (! waitForEditorWindows ([] (const EditorWindows& w) { return w.shown > 0; }))
            fail ("show returned, but the editor's window is not on screen");

        out << label << "embedded in window " << hex (window) << " and shown\n";

        // Reset for each opening, since a close ends only the opening in which it happened.
        closedByUser = false;

        if (settings.clickGear)
            clickGear (label, out);

        // Returns early if the user closes the window.
        runMainLoop (settings.seconds);

        // Only the first opening is captured.
        if (opening == 1 && ! settings.screenshotPath.empty())
            saveScreenshot (out);

        if (! gui->hide (plugin))
            fail ("hide failed");

        // Hidden means the editor's window still exists under the host's window but none of its
        // children are mapped.
        if (! waitForEditorWindows ([] (const EditorWindows& w) { return w.children > 0 && w.shown == 0; }))
            fail ("hide returned, but the editor's window is still on screen");

        out << label << "hidden\n";

        gui->destroy (plugin);

        // Destroyed means the host's window has no children at all; a failed query also reports
        // zero children.
        if (! waitForEditorWindows ([] (const EditorWindows& w) { return w.children == 0; }))
            fail ("destroy returned, but the editor's window is still there");

        out << label << "destroyed\n";
        // Each opening gets a fresh host window.
        destroyWindow();
    }

    //==========================================================================
    // A click on the editor's gear, once the editor shows a picture of its own: before that,
    // its controls may not be there to take the click.
    void clickGear (const std::string& label, std::ostream& out)
    {
        const auto fail = [&label] (const std::string& what) { throw std::runtime_error (label + what); };
        // Waits up to 10 s; 0 means it timed out or the user closed the window.
        const auto editorWindow = waitForEditorPicture();

        if (closedByUser)
            return;   // as at any time: closing the window ends the opening

        if (editorWindow == 0)
            fail ("the editor drew nothing within 10 s, so there is no gear to click");

        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, editorWindow, &attributes) == 0)
            fail ("the editor's window is gone");

        // The window manager may have placed the host's window anywhere: the editor's window
        // is found on the screen as it is now.
        int gearX = 0, gearY = 0;
        // Computed in the editor window's own size, as the editor scales its layout to fit. A 768
        // x 580 window gives (750, 18); a 384 x 290 window gives scale 0.5 and (375, 9).
        EditorGear::centreIn (attributes.width, attributes.height, gearX, gearY);

        int rootX = 0, rootY = 0;
        ::Window child = 0;

        // XTranslateCoordinates returns False when the two windows are on different screens.
        if (XTranslateCoordinates (display, editorWindow, DefaultRootWindow (display), gearX, gearY, &rootX, &rootY, &child) == False)
            fail ("the editor's window is not on the default screen");

        const X11TestPointer pointer (display);
        pointer.moveTo (rootX, rootY);

        // Waits up to 2 s, and requires the window under the pointer to be the editor's own window
        // at exactly these root coordinates.
        const auto pointerOverGear = waitForPointerOver (pointer, editorWindow, rootX, rootY);

        if (closedByUser)
            return;

        if (! pointerOverGear)
            fail ("the pointer did not come to rest over the editor's gear at (" + std::to_string (rootX) + ", "
                  + std::to_string (rootY) + ") of the screen");

        // Like a hand: the editor sees the pointer arrive, the button go down, then up. An editor
        // that has only just drawn itself may still let a click pass: while the gear's square
        // looks as before the click, the click is made again (a click that landed has covered the
        // gear with what it opened, on which a second click at that point does nothing).
        const GearSquare square { gearX - EditorGear::size / 2, gearY - EditorGear::size / 2, EditorGear::size };
        // At most three clicks are made.
        int clicks = 0;

        // Each round waits 50 ms, captures the square, presses the button, holds it 50 ms,
        // releases it, then watches the square for up to 1 s.
        while (clicks < 3 && ! closedByUser)
        {
            runMainLoop (0.05);
            const auto before = captureSquare (editorWindow, square);
            pointer.setLeftButton (true);
            runMainLoop (0.05);
            pointer.setLeftButton (false);
            ++clicks;

            if (waitForSquareChange (editorWindow, square, before))
                break;
        }

        out << label << "clicked the gear at (" << gearX << ", " << gearY << ") of the editor's "
            << attributes.width << " x " << attributes.height << " window";

        if (clicks > 1)
            out << " (" << clicks << " clicks)";

        out << "\n";
    }

    // The top-left corner in the editor window's pixels plus the side length: a centre of (750,
    // 18) gives (732, 0, 36).
    struct GearSquare
    {
        int x, y, size;
    };

    // The square's pixels, row by row (empty when the window cannot be captured).
    std::vector<uint8_t> captureSquare (::Window editorWindow, const GearSquare& square)
    {
        XWindowAttributes attributes {};
        std::string error;
        std::vector<uint8_t> pixels;

        if (XGetWindowAttributes (display, editorWindow, &attributes) == 0)
            return pixels;

        const auto image = captureWindow (display, editorWindow, attributes.width, attributes.height, error);

        if (! image)
            return pixels;

        // The square is clipped to the image, so a square partly off the window yields fewer
        // bytes. A whole 36-pixel square yields 36 × 36 × 3 = 3888 bytes.
        for (int y = std::max (0, square.y); y < std::min (image->height, square.y + square.size); ++y)
            for (int x = std::max (0, square.x); x < std::min (image->width, square.x + square.size); ++x)
                pixels.insert (pixels.end(), image->pixel (x, y), image->pixel (x, y) + 3);

        return pixels;
    }

    // Whether the square changed clearly (by more than a hover's shading) within a second.
    bool waitForSquareChange (::Window editorWindow, const GearSquare& square, const std::vector<uint8_t>& before)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (1);

        while (Clock::now() < deadline && ! closedByUser)
        {
            runMainLoop (0.05);
            const auto now = captureSquare (editorWindow, square);

            // A different size means the window was resized or a capture failed; that, or an empty
            // baseline, counts as a change.
            if (now.size() != before.size() || before.empty())
                return true;   // nothing to compare: take the click as made

            long difference = 0;

            for (size_t i = 0; i < now.size(); ++i)
                difference += std::abs (static_cast<int> (now[i]) - static_cast<int> (before[i]));

            // The average difference must exceed 30 per byte: for a whole 3888-byte square, the
            // sum must exceed 116640.
            if (difference > 30 * static_cast<long> (now.size()))
                return true;
        }

        return false;
    }

    // The editor's shown window once its picture holds more than one colour (the host's
    // window and a fresh X window start out plain), or 0 after 10 s or when the user closed
    // the window.
    ::Window waitForEditorPicture()
    {
        const auto deadline = Clock::now() + std::chrono::seconds (10);

        for (;;)
        {
            // Each attempt captures the whole editor window.
            if (const auto editorWindow = shownEditorWindow(); editorWindow != 0 && hasPicture (editorWindow))
                return editorWindow;

            if (Clock::now() >= deadline || closedByUser)
                return 0;

            runMainLoop (0.05);
        }
    }

    bool hasPicture (::Window editorWindow)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, editorWindow, &attributes) == 0)
            return false;

        std::string error;
        const auto image = captureWindow (display, editorWindow, attributes.width, attributes.height, error);

        // A capture with no complete pixel counts as no picture.
        if (! image || image->rgb.size() < 3)
            return false;

        const auto* first = image->rgb.data();

        // Each pixel is compared with the first, and one differing pixel is enough; a one-pixel
        // image never has a picture.
        for (size_t i = 3; i < image->rgb.size(); i += 3)
            if (! std::equal (first, first + 3, image->rgb.data() + i))
                return true;

        return false;
    }

    bool waitForPointerOver (const X11TestPointer& pointer, ::Window editorWindow, int rootX, int rootY)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (2);

        for (;;)
        {
            ::Window under = 0;
            int x = 0, y = 0;

            if (pointer.whereIsPointer (under, x, y) && under == editorWindow && x == rootX && y == rootY)
                return true;

            if (Clock::now() >= deadline || closedByUser)
                return false;

            runMainLoop (0.01);
        }
    }

    ::Window shownEditorWindow()
    {
        // XSync waits until the server has handled every request sent so far, so the tree reflects
        // the plug-in's latest changes.
        XSync (display, False);

        ::Window root = 0, parentWindow = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        ::Window shown = 0;

        if (XQueryTree (display, window, &root, &parentWindow, &children, &count) == 0)
            return 0;

        // Takes the first child that is IsViewable, that is mapped with all its ancestors mapped;
        // queryEditorWindows also counts IsUnviewable children.
        for (unsigned int i = 0; i < count && shown == 0; ++i)
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                shown = children[i];
        }

        if (children != nullptr)
            XFree (children);

        return shown;
    }

    //==========================================================================
    void createWindow (uint32_t width, uint32_t height)
    {
        const auto screen = DefaultScreen (display);
        // The window has no border and a black background.
        window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, width, height, 0,
                                      BlackPixel (display, screen), BlackPixel (display, screen));
        windowWidth = width;
        windowHeight = height;

        const auto* name = plugin->desc != nullptr && plugin->desc->name != nullptr ? plugin->desc->name : "plug-in";
        const auto title = std::string ("velmarin-host: ") + name;
        XStoreName (display, window, title.c_str());
        // With WM_DELETE_WINDOW registered, the window manager's close button sends a
        // ClientMessage, which handleWindowEvents turns into closedByUser.
        XSetWMProtocols (display, window, &wmDeleteWindow, 1);
        // StructureNotifyMask delivers MapNotify and UnmapNotify; ClientMessages arrive without
        // any mask.
        XSelectInput (display, window, StructureNotifyMask);
        setFixedSize (width, height);
        XSync (display, False);
    }

    // The window takes the editor's size and keeps it: the editor decides its size.
    void setFixedSize (uint32_t width, uint32_t height)
    {
        XSizeHints hints {};
        // Equal minimum and maximum sizes ask the window manager not to let the user resize the
        // window.
        hints.flags = PSize | PMinSize | PMaxSize;
        hints.width = hints.min_width = hints.max_width = static_cast<int> (width);
        hints.height = hints.min_height = hints.max_height = static_cast<int> (height);
        XSetWMNormalHints (display, window, &hints);
    }

    void destroyWindow()
    {
        // Since window is reset to 0 below, a second call does nothing.
        if (window == 0 || display == nullptr)
            return;

        XDestroyWindow (display, window);
        XSync (display, False);
        window = 0;
        // Cleared so that the next waitForMap waits for the new window's own MapNotify.
        mapped = false;
    }

    bool waitForMap()
    {
        const auto deadline = Clock::now() + std::chrono::seconds (5);

        while (! mapped && Clock::now() < deadline)
        {
            // The plug-in's main-thread work keeps being pumped while waiting for the MapNotify.
            instance.pumpMainThread (10);
            handleWindowEvents();
        }

        return mapped;
    }

    template <typename Condition>
    bool waitForEditorWindows (Condition condition)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (2);

        for (;;)
        {
            // The condition is tested before the deadline, so a state already reached returns at
            // once.
            if (condition (queryEditorWindows()))
                return true;

            if (Clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    EditorWindows queryEditorWindows()
    {
        XSync (display, False);

        EditorWindows result;
        ::Window root = 0, parentWindow = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parentWindow, &children, &count) == 0)
            return result;

        result.children = static_cast<int> (count);

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};

            // A child that is mapped but has an unmapped ancestor still counts as shown here.
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state != IsUnmapped)
                ++result.shown;
        }

        if (children != nullptr)
            XFree (children);

        return result;
    }

    void handleWindowEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            // Events for any other window, such as the plug-in's own, are dropped.
            if (event.xany.window != window)
                continue;

            if (event.type == MapNotify)
                mapped = true;
            else if (event.type == UnmapNotify)
                mapped = false;
            else if (event.type == ClientMessage && static_cast<Atom> (event.xclient.message_type) == wmProtocols
                     && static_cast<Atom> (event.xclient.data.l[0]) == wmDeleteWindow)
                closedByUser = true;
        }
    }

    void runMainLoop (double seconds)
    {
        // Seconds become whole microseconds: 0.05 gives 50000 µs. For 0 seconds the loop body
        // never runs.
        const auto deadline = Clock::now() + std::chrono::microseconds (static_cast<int64_t> (seconds * 1.0e6));

        while (Clock::now() < deadline && ! closedByUser)
        {
            instance.pumpMainThread (10);
            handleWindowEvents();
            serveRequests();
        }
    }

    void serveRequests()
    {
        // exchange reads and clears the request in one step, so a request that arrives meanwhile
        // is kept for the next pass.
        if (const auto size = requestedSize.exchange (0); size != 0)
        {
            const auto width = static_cast<uint32_t> (size >> 32);
            const auto height = static_cast<uint32_t> (size & 0xffffffffu);

            // A request for the current size does nothing. The size hints are updated before the
            // resize, so the new size lies within the window's minimum and maximum.
            if (window != 0 && (width != windowWidth || height != windowHeight))
            {
                setFixedSize (width, height);
                XResizeWindow (display, window, width, height);
                XFlush (display);
                windowWidth = width;
                windowHeight = height;
            }
        }

        // The plug-in's show and hide requests are carried out on the thread running the main
        // loop.
        if (showRequested.exchange (false))
            gui->show (plugin);

        if (hideRequested.exchange (false))
            gui->hide (plugin);
    }

    void saveScreenshot (std::ostream& out)
    {
        uint32_t width = 0, height = 0;
        // Captures the editor's reported size from the host window, rather than the host window's
        // own attributes.
        gui->getSize (plugin, &width, &height);

        std::string error;
        const auto image = captureWindow (display, window, static_cast<int> (width), static_cast<int> (height), error);

        if (! image)
            throw std::runtime_error ("no screenshot: " + error);

        if (! writePng (settings.screenshotPath, *image, error))
            throw std::runtime_error ("no screenshot: " + error);

        out << "Wrote " << settings.screenshotPath << " (" << image->width << " x " << image->height << ")\n";
    }

    //==========================================================================
    // The demo phrase, over and over, in real time, on a thread of its own.
    void startAudio()
    {
        if (! instance.activate (settings.sampleRate, 1, settings.blockSize))
            throw std::runtime_error ("the plug-in refused to activate");

        // Uses the channel count of the first main port, or 2 when there is no main port.
        const auto channelsOf = [this] (bool isInput)
        {
            for (const auto& port : instance.getPorts (isInput))
                if ((port.flags & clapabi::audioPortIsMain) != 0)
                    return port.channelCount;

            return 2u;
        };

        inputChannels = channelsOf (true);
        outputChannels = channelsOf (false);
        // The demo phrase has its default length of 10 s.
        demo = makeDemoPhrase (settings.sampleRate);
        // Cleared before the thread starts, so a stop from an earlier run cannot end it at once.
        stopRequested.store (false);
        audioThread = std::thread ([this] { processDemo(); });
    }

    void stopAudio()
    {
        if (audioThread.joinable())
        {
            // The thread is joined before deactivating, so process never runs during deactivate.
            stopRequested.store (true);
            audioThread.join();
        }

        if (instance.isActive())
        {
            instance.pumpMainThread (0);
            instance.deactivate();
        }
    }

    void processDemo()
    {
        if (! instance.startProcessing())
            return;

        const auto frames = settings.blockSize;
        std::vector<std::vector<float>> input (inputChannels, std::vector<float> (frames));
        std::vector<std::vector<float>> output (outputChannels, std::vector<float> (frames));
        std::vector<float*> inputPointers, outputPointers;

        for (auto& channel : input)
            inputPointers.push_back (channel.data());

        for (auto& channel : output)
            outputPointers.push_back (channel.data());

        const auto demoFrames = demo.getNumFrames();
        const auto demoChannels = demo.getNumChannels();
        const auto blockDuration = std::chrono::duration<double> (frames / settings.sampleRate);
        const std::vector<ParamChange> noChanges;
        size_t position = 0;
        auto due = Clock::now();
        TransportState transport;

        while (! stopRequested.load())
        {
            for (size_t c = 0; c < input.size(); ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    input[c][i] = demoChannels > 0 ? demo.channels[c % demoChannels][(position + i) % demoFrames] : 0.0f;

            // Transport time comes from the block count: 512 frames at 48000 Hz advance it by
            // about 0.0107 s a block.
            transport.seconds = static_cast<double> (blocksProcessed.load()) * blockDuration.count();
            transport.beats = transport.seconds * transport.tempo / 60.0;

            instance.process (inputPointers.data(), inputChannels, outputPointers.data(), outputChannels, frames,
                              &transport, noChanges);

            position = (position + frames) % demoFrames;
            ++blocksProcessed;
            // The deadline advances in fixed steps from the start, so processing time does not
            // make the timing drift. A late block makes sleep_until return at once, letting later
            // blocks catch up.
            due += std::chrono::duration_cast<Clock::duration> (blockDuration);
            std::this_thread::sleep_until (due);
        }

        instance.stopProcessing();
    }

    //==========================================================================
    PluginInstance& instance;
    GuiSettings settings;
    Display* display = nullptr;
    Atom wmProtocols = 0;
    Atom wmDeleteWindow = 0;
    ::Window window = 0;
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    bool mapped = false;
    // Set only by a WM_DELETE_WINDOW message. Every wait except waitForMap and
    // waitForEditorWindows stops early on it.
    bool closedByUser = false;

    const clapabi::Plugin* plugin = nullptr;
    const clapabi::PluginGui* gui = nullptr;

    std::atomic<uint64_t> requestedSize { 0 };   // width << 32 | height; 0: none
    std::atomic<int> resizeRequests { 0 };
    std::atomic<bool> showRequested { false };
    std::atomic<bool> hideRequested { false };

    AudioData demo;
    uint32_t inputChannels = 2;
    uint32_t outputChannels = 2;
    std::thread audioThread;
    std::atomic<bool> stopRequested { false };
    // Written by the audio thread and read by run after the thread is joined.
    std::atomic<uint64_t> blocksProcessed { 0 };
};

// All setup happens in Impl, so a failure to open the display or the like throws here.
GuiSession::GuiSession (PluginInstance& instance, GuiSettings settings)
    : impl (std::make_unique<Impl> (instance, std::move (settings)))
{
}

// Defaulted here, where Impl is a complete type, as std::unique_ptr needs to destroy it.
GuiSession::~GuiSession() = default;

void GuiSession::run (std::ostream& out)
{
    impl->run (out);
}

} // namespace velmarin::host
