// "clap.gui" of the CLAP layer in-process, on a processor of the tests' own whose editor
// snaps to two sizes and on Velmarin's own, driven by velmarin-host's CLAP code with a host
// side of the tests' own. Embedding needs real windows: they live on a private X server.

#include "ClapHost.h"
#include "ClapProcessorPlugin.h"
#include "VirtualDisplay.h"

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/support/TestSupport.h"
#include "ui/PellitonV1AudioProcessorEditor.h"
#include "ui/SizeSnappingEditor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using velmarin::host::PluginInstance;

namespace
{
// An editor that only takes 300 x 200 or 600 x 400, snapping any other size by its width.
class SnappingEditor final : public juce::AudioProcessorEditor,
                             public SizeSnappingEditor
{
public:
    explicit SnappingEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p) { setSize (300, 200); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::teal); }

    // Only the width decides, with the boundary at 450. For example, 500 x 330 gives 600 x 400,
    // while 440 x 900 gives 300 x 200.
    juce::Point<int> getSnappedSize (int width, int) const override
    {
        return width > 450 ? juce::Point<int> (600, 400) : juce::Point<int> (300, 200);
    }

    // Any other size is replaced at once by its snapped size. The setSize call re-enters resized,
    // which then finds a match and stops. For example, 500 x 333 becomes 600 x 400 and then
    // nothing more happens.
    void resized() override
    {
        const auto snapped = getSnappedSize (getWidth(), getHeight());

        if (getWidth() != snapped.x || getHeight() != snapped.y)
            setSize (snapped.x, snapped.y);
    }
};

// A processor whose audio callbacks do nothing. It exists to give the CLAP layer an editor that
// snaps, and to let a test turn that editor off.
class EditorProcessor final : public juce::AudioProcessor
{
public:
    EditorProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Main In", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Main Out", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Editor test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Each call builds a new SnappingEditor, which starts at 300 x 200.
    juce::AudioProcessorEditor* createEditor() override { return new SnappingEditor (*this); }
    bool hasEditor() const override { return withEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // A static shared by every EditorProcessor and read on each hasEditor call. A test must set it
    // before the plug-in asks.
    static inline bool withEditor = true;
};

// A one-plug-in CLAP factory whose C callbacks are static. They reach the object through current,
// which the constructor sets and the destructor clears. Only the most recently constructed factory
// is current.
class EditorFactory
{
public:
    using MakeProcessor = std::function<std::unique_ptr<juce::AudioProcessor>()>;

    // By default it makes an EditorProcessor. The Velmarin fixture passes a maker of its own
    // processor instead.
    explicit EditorFactory (MakeProcessor makeProcessorToUse = [] { return std::make_unique<EditorProcessor>(); })
        : makeProcessor (std::move (makeProcessorToUse))
    {
        current = this;
    }

    ~EditorFactory() { current = nullptr; }

    const clapabi::PluginFactory* get() const { return &factory; }
    // Set from inside create's lambda each time the plug-in makes its processor. Tests reach the
    // active editor through it. It is never owned here.
    juce::AudioProcessor* lastProcessor = nullptr;

private:
    static uint32_t CLAPABI_CALL count (const clapabi::PluginFactory*) { return 1; }

    // Any index other than 0 gives nullptr.
    static const clapabi::PluginDescriptor* CLAPABI_CALL describe (const clapabi::PluginFactory*, uint32_t index)
    {
        return index == 0 ? &descriptor : nullptr;
    }

    // Ignores the requested id and always builds a ProcessorPlugin. The lambda captures the
    // factory that is current at this moment, then runs whenever the plug-in makes its processor,
    // recording that processor in lastProcessor.
    static const clapabi::Plugin* CLAPABI_CALL create (const clapabi::PluginFactory*, const clapabi::Host* host, const char*)
    {
        auto* self = current;
        auto* plugin = new velmarin::clap::ProcessorPlugin (descriptor, *host, [self]
        {
            auto processor = self->makeProcessor();
            self->lastProcessor = processor.get();
            return processor;
        });

        return plugin->getClapPlugin();
    }

    MakeProcessor makeProcessor;
    static inline EditorFactory* current = nullptr;
    static inline const char* const features[] = { "audio-effect", nullptr };
    static inline const clapabi::PluginDescriptor descriptor { clapabi::currentVersion, "test.gui", "Gui test", "Tests",
                                                               "", "", "", "0.1", "", features };
    // The table handed out by get(). It is valid only while this factory lives.
    clapabi::PluginFactory factory { count, describe, create };
};

// The host side of "clap.gui": records what the plug-in asks for, and may answer a request
// by imposing a size of its own at once, from inside the request.
struct HostGui
{
    // Every size asked for, in order, including any asked from inside an answer.
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    std::function<void (uint32_t, uint32_t)> answer;
    // How many requestResize calls are on the stack right now. deepest keeps the largest value
    // seen, so 1 means no request ever re-entered.
    int depth = 0;
    int deepest = 0;

    // Gets back the HostGui that was given as context when extGui was offered.
    static HostGui& of (const clapabi::Host* host)
    {
        return *static_cast<HostGui*> (PluginInstance::extensionContext (host, clapabi::extGui));
    }

    // Always accepts. The answer, if set, runs before the depth is unwound, so any request it
    // triggers is counted as nested.
    static bool CLAPABI_CALL requestResize (const clapabi::Host* host, uint32_t width, uint32_t height)
    {
        auto& self = of (host);
        self.requests.emplace_back (width, height);
        ++self.depth;
        self.deepest = std::max (self.deepest, self.depth);

        // A runaway exchange would recurse without end: stop it here so the test can fail.
        if (self.answer && self.depth < 8)
            self.answer (width, height);

        --self.depth;
        return true;
    }

    // Only the resize request does anything. The other entries are empty or answer false.
    static constexpr clapabi::HostGui table { [] (const clapabi::Host*) {}, requestResize,
                                              [] (const clapabi::Host*) { return false; },
                                              [] (const clapabi::Host*) { return false; },
                                              [] (const clapabi::Host*, bool) {} };
};

// The private X server lives until the process ends: JUCE keeps its display connection
// open until then.
const velmarin::test::VirtualDisplay& virtualDisplay()
{
    // Function-local statics: the server is started once, on the first call, and DISPLAY is
    // overwritten once, only if it is running. JUCE then connects to this server whenever it first
    // opens a display.
    static velmarin::test::VirtualDisplay display;
    static const bool exported = display.isRunning() && ::setenv ("DISPLAY", display.getName().c_str(), 1) == 0;
    juce::ignoreUnused (exported);
    return display;
}

// Each test gets a new factory, host gui and instance. factory is declared before instance, so
// current is already set when create runs.
class EmbeddedEditorTest : public ::testing::Test
{
protected:
    EmbeddedEditorTest() = default;
    explicit EmbeddedEditorTest (EditorFactory::MakeProcessor makeProcessor) : factory (std::move (makeProcessor)) {}

    void SetUp() override
    {
        // Every test stops here, with the display's problem, if the X server did not start.
        ASSERT_TRUE (virtualDisplay().isRunning()) << virtualDisplay().getProblem();

        instance = std::make_unique<PluginInstance> (factory.get());
        // Offered before create, with hostGui as its context, which HostGui::of reads back in
        // requestResize.
        instance->offerExtension (clapabi::extGui, &HostGui::table, &hostGui);
        std::string error;
        ASSERT_TRUE (instance->create ({}, error)) << error;
        plugin = instance->getPlugin();
        gui = static_cast<const clapabi::PluginGui*> (plugin->getExtension (plugin, clapabi::extGui));
        ASSERT_NE (gui, nullptr);
    }

    void TearDown() override
    {
        // The plug-in, and any editor embedded in the window, is destroyed before that window and
        // its connection are.
        instance.reset();

        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);

            XCloseDisplay (display);
        }
    }

    // A window of the host's, on screen, for the editor to go into.
    clapabi::Window makeHostWindow()
    {
        // A second Xlib connection to the same private server. The 640 x 480 window is mapped, and
        // XSync makes the server hold it before its id goes to the plug-in.
        display = XOpenDisplay (virtualDisplay().getName().c_str());
        EXPECT_NE (display, nullptr);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 640, 480, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);

        clapabi::Window parent {};
        parent.api = clapabi::windowApiX11;
        parent.x11 = window;
        return parent;
    }

    // The editor created and shown in a window of the host's.
    void openInHostWindow()
    {
        // create, set_parent, show: the order the WindowSteps test requires.
        ASSERT_TRUE (gui->create (plugin, "x11", false));
        const auto parent = makeHostWindow();
        ASSERT_TRUE (gui->setParent (plugin, &parent));
        ASSERT_TRUE (gui->show (plugin));
    }

    // Gives 0 x 0, with a recorded failure, when get_size fails, for example after destroy.
    std::pair<uint32_t, uint32_t> size() const
    {
        uint32_t width = 0, height = 0;
        EXPECT_TRUE (gui->getSize (plugin, &width, &height));
        return { width, height };
    }

    // Only valid between create and destroy. Outside that window the active editor is null and
    // this dereferences it.
    juce::AudioProcessorEditor& editor() const { return *factory.lastProcessor->getActiveEditor(); }

    EditorFactory factory;
    HostGui hostGui;
    std::unique_ptr<PluginInstance> instance;
    const clapabi::Plugin* plugin = nullptr;
    const clapabi::PluginGui* gui = nullptr;
    Display* display = nullptr;
    ::Window window = 0;
};

using Size = std::pair<uint32_t, uint32_t>;

TEST_F (EmbeddedEditorTest, OffersOnlyAnEmbeddedX11Window)
{
    EXPECT_TRUE (gui->isApiSupported (plugin, "x11", false));
    EXPECT_FALSE (gui->isApiSupported (plugin, "x11", true));
    EXPECT_FALSE (gui->isApiSupported (plugin, "wayland", false));
    EXPECT_FALSE (gui->isApiSupported (plugin, "win32", false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->getPreferredApi (plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    // Floating windows and other APIs are refused, and so is a second create while an editor
    // exists.
    EXPECT_FALSE (gui->create (plugin, "x11", true));
    EXPECT_FALSE (gui->create (plugin, "cocoa", false));
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    EXPECT_FALSE (gui->create (plugin, "x11", false)) << "one editor at a time";
}

TEST_F (EmbeddedEditorTest, NoFreeResizingButTheHostMaySetASizeTheEditorSnapsTo)
{
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    EXPECT_EQ (size(), Size (300, 200));
    EXPECT_FALSE (gui->canResize (plugin));

    clapabi::GuiResizeHints hints {};
    ASSERT_TRUE (gui->getResizeHints (plugin, &hints));
    EXPECT_FALSE (hints.canResizeHorizontally);
    EXPECT_FALSE (hints.canResizeVertically);
    EXPECT_TRUE (hints.preserveAspectRatio);
    // Cross-multiplied, so the hinted ratio must equal 300 : 200 without any division.
    EXPECT_EQ (hints.aspectRatioWidth * 200, hints.aspectRatioHeight * 300);

    // A width of 1000 is above 450, so this snaps to 600 x 400 whatever the height.
    uint32_t width = 1000, height = 50;
    ASSERT_TRUE (gui->adjustSize (plugin, &width, &height));
    EXPECT_EQ (Size (width, height), Size (600, 400)) << "adjusting gives the size the editor snaps the request to";
    EXPECT_EQ (size(), Size (300, 200)) << "and changes nothing";

    // A size the editor takes is accepted; another one is refused and reported by get_size.
    EXPECT_TRUE (gui->setSize (plugin, 600, 400));
    EXPECT_EQ (size(), Size (600, 400));
    // 500 x 330 would snap to 600 x 400, not to itself, so it is refused. Likewise 0 x 0 snaps to
    // 300 x 200.
    EXPECT_FALSE (gui->setSize (plugin, 500, 330));
    EXPECT_EQ (size(), Size (600, 400));
    EXPECT_FALSE (gui->setSize (plugin, 0, 0));
    EXPECT_EQ (size(), Size (600, 400));

    EXPECT_FALSE (gui->setScale (plugin, 2.0)) << "the desktop's own scale is followed, not counted twice";
}

TEST_F (EmbeddedEditorTest, WindowStepsNeedTheirOrderAndDestroyReleasesTheEditor)
{
    EXPECT_FALSE (gui->show (plugin)) << "nothing to show before create";
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    EXPECT_FALSE (gui->show (plugin)) << "nowhere to show before set_parent";

    // A non-X11 api with a null handle, then no window at all: both must be refused.
    clapabi::Window wrong {};
    wrong.api = "win32";
    wrong.ptr = nullptr;
    EXPECT_FALSE (gui->setParent (plugin, &wrong));
    EXPECT_FALSE (gui->setParent (plugin, nullptr));
    EXPECT_FALSE (gui->setTransient (plugin, &wrong));

    const auto parent = makeHostWindow();
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    // The editor already has a native peer after set_parent, before show.
    ASSERT_NE (editor().getPeer(), nullptr);
    EXPECT_TRUE (gui->show (plugin));
    EXPECT_TRUE (editor().isShowing());
    EXPECT_TRUE (gui->hide (plugin));
    EXPECT_FALSE (editor().isShowing());

    gui->destroy (plugin);
    EXPECT_EQ (factory.lastProcessor->getActiveEditor(), nullptr);
    uint32_t width = 0, height = 0;
    // After destroy there is no editor, so get_size fails.
    EXPECT_FALSE (gui->getSize (plugin, &width, &height));

    // And again, as hosts open and close the editor.
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    EXPECT_TRUE (gui->show (plugin));
    gui->destroy (plugin);
    EXPECT_EQ (factory.lastProcessor->getActiveEditor(), nullptr);
}

TEST_F (EmbeddedEditorTest, PluginDestroyedWithItsEditorOpenDeletesTheEditorFirst)
{
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    const auto parent = makeHostWindow();
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    ASSERT_TRUE (gui->show (plugin));

    // The editor refers to its processor: deleting the processor first would trip JUCE's
    // checks (and read freed memory under the sanitizers).
    instance->destroy();
    // The test passes simply by reaching this line without a crash or a tripped check.
    SUCCEED();
}

TEST_F (EmbeddedEditorTest, EditorChangingItsSizeAsksTheHostOnce)
{
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    // Before set_parent there is no window to resize, so nothing may be asked.
    editor().setSize (600, 400);
    EXPECT_TRUE (hostGui.requests.empty()) << "no request before the host gave a window";

    const auto parent = makeHostWindow();
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    ASSERT_TRUE (gui->show (plugin));

    // After 600 x 400 above, 300 x 200 is a real change, so exactly one request is expected.
    editor().setSize (300, 200);
    ASSERT_EQ (hostGui.requests.size(), 1u);
    EXPECT_EQ (hostGui.requests[0], Size (300, 200));
    EXPECT_EQ (size(), Size (300, 200));

    // A size the host imposes is not sent back as a request.
    EXPECT_TRUE (gui->setSize (plugin, 600, 400));
    // The host's set_size produced no request.
    EXPECT_EQ (hostGui.requests.size(), 1u);
}

TEST_F (EmbeddedEditorTest, HostImposingAnotherSizeInsideTheRequestEndsAfterOneExchange)
{
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    const auto parent = makeHostWindow();
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    ASSERT_TRUE (gui->show (plugin));

    // A stubborn host: whatever the editor asks for, it sets the other size.
    hostGui.answer = [this] (uint32_t width, uint32_t)
    {
        if (width == 600)
            gui->setSize (plugin, 300, 200);
        else
            gui->setSize (plugin, 600, 400);
    };

    // From 300 x 200 to 600 x 400. The host answers 300 x 200 from inside the request, and that
    // answer must not come back, leaving one request at depth 1.
    editor().setSize (600, 400);
    EXPECT_EQ (hostGui.requests.size(), 1u);
    EXPECT_EQ (hostGui.deepest, 1);
    EXPECT_EQ (size(), Size (300, 200)) << "the host's size stands";
}

// A host told "no" keeps its window as it was: the editor must stay as it was too, or the host
// shows it clipped. adjust_size offers the size a request snaps to, which set_size then takes.
TEST_F (EmbeddedEditorTest, SetSizeRefusesASizeTheEditorWouldNotKeepAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE (openInHostWindow());

    struct Case
    {
        Size request, adjusted;
    };

    // 500 x 330 snaps to 600 x 400. 600 x 401 has the right width but a height one too many. 320 x
    // 200 snaps to 300 x 200. 440 x 900 snaps to 300 x 200 because only the width counts.
    for (const auto& c : { Case { { 500, 330 }, { 600, 400 } }, Case { { 600, 401 }, { 600, 400 } }, Case { { 320, 200 }, { 300, 200 } },
                           Case { { 440, 900 }, { 300, 200 } } })
    {
        EXPECT_FALSE (gui->setSize (plugin, c.request.first, c.request.second)) << c.request.first << " x " << c.request.second;
        EXPECT_EQ (size(), Size (300, 200)) << c.request.first << " x " << c.request.second;
        // The editor's own bounds must stay the same as well, not only what get_size reports.
        EXPECT_EQ (editor().getBounds(), juce::Rectangle<int> (300, 200)) << c.request.first << " x " << c.request.second;

        auto adjusted = c.request;
        ASSERT_TRUE (gui->adjustSize (plugin, &adjusted.first, &adjusted.second));
        EXPECT_EQ (adjusted, c.adjusted) << c.request.first << " x " << c.request.second;
    }

    EXPECT_TRUE (gui->setSize (plugin, 600, 400));
    EXPECT_EQ (size(), Size (600, 400));
    EXPECT_TRUE (gui->setSize (plugin, 300, 200));
    EXPECT_EQ (size(), Size (300, 200));
    EXPECT_TRUE (hostGui.requests.empty()) << "sizes the host set are not asked back";
}

// A drag of the editor's corner passes through many sizes the editor snaps back from; the host
// hears only of the sizes the editor really changes to.
TEST_F (EmbeddedEditorTest, EditorSnappingInSmallStepsAsksTheHostOnlyForNewSizes)
{
    ASSERT_NO_FATAL_FAILURE (openInHostWindow());

    // Out to the wide size and back, in steps of 10 in width.
    for (int width = 310; width <= 650; width += 10)
        editor().setSize (width, width * 2 / 3);

    // Going up, 310 to 450 snap back to 300 x 200 with no change, 460 becomes 600 x 400 (request),
    // and 470 to 650 stay there. Going down, 640 to 460 stay at 600 x 400, and 450 becomes 300 x
    // 200 (request).
    for (int width = 640; width >= 300; width -= 10)
        editor().setSize (width, width * 2 / 3);

    EXPECT_EQ (hostGui.requests, (std::vector<Size> { { 600, 400 }, { 300, 200 } }));
    EXPECT_EQ (size(), Size (300, 200));
}

// Velmarin's own editor, embedded at its stored scale (full size).
class EmbeddedEditorOfVelmarinTest : public EmbeddedEditorTest
{
protected:
    EmbeddedEditorOfVelmarinTest() : EmbeddedEditorTest ([] { return std::make_unique<PellitonV1AudioProcessor>(); }) {}

    // Reads the windowSize element's attr from config.user in home's settings folder. It gives an
    // empty string when the file or the element is missing.
    juce::String storedScale() const
    {
        const auto config = juce::parseXML (home.settingsFolder().getChildFile ("config.user"));
        auto* scale = config != nullptr ? config->getChildByName ("windowSize") : nullptr;
        return scale != nullptr ? scale->getStringAttribute ("attr") : juce::String();
    }

    // A drag of the resize corner, as the mouse does it: pressed at its centre, then moved by
    // `steps` equal steps to `offset`.
    void dragCorner (juce::Point<float> offset, int steps)
    {
        // Throws std::bad_cast if the editor is not a PellitonV1AudioProcessorEditor.
        juce::Component& corner = dynamic_cast<PellitonV1AudioProcessorEditor&> (editor()).getResizeCorner();
        const auto start = corner.getLocalBounds().toFloat().getCentre();
        // Each event has the left button held, the corner as both source and original component,
        // and the press position as the mouse-down point, so a drag's offset is measured from
        // there.
        const auto event = [&corner, start] (juce::Point<float> position, bool dragged) {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                     juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                     juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &corner, &corner,
                                     now, start, now, 1, dragged);
        };

        corner.mouseDown (event (start, false));

        // For example, 400, 302 in 50 steps moves 8 and 6.04 pixels per step.
        for (int step = 1; step <= steps; ++step)
            corner.mouseDrag (event (start + offset * ((float) step / (float) steps), true));

        corner.mouseUp (event (start + offset, true));
    }

    velmarin::test::ScopedTemporaryHome home;
};

TEST_F (EmbeddedEditorOfVelmarinTest, TheHostGetsTheSnappedSizesAndNoOther)
{
    ASSERT_NO_FATAL_FAILURE (openInHostWindow());
    // The full-size editor, at stored scale 1.
    ASSERT_EQ (size(), Size (768, 580));
    const auto scaleBefore = storedScale();

    uint32_t width = 1000, height = 760;
    ASSERT_TRUE (gui->adjustSize (plugin, &width, &height));
    // 1152 x 870 is 768 x 580 times 1.5.
    EXPECT_EQ (Size (width, height), Size (1152, 870));

    EXPECT_FALSE (gui->setSize (plugin, 1000, 760));
    EXPECT_EQ (size(), Size (768, 580)) << "refused, and the editor kept its size";
    EXPECT_EQ (storedScale(), scaleBefore) << "nor did it store another scale";

    EXPECT_TRUE (gui->setSize (plugin, 1152, 870));
    EXPECT_EQ (size(), Size (1152, 870));
    EXPECT_EQ (editor().getBounds(), juce::Rectangle<int> (1152, 870));
    EXPECT_EQ (storedScale().getDoubleValue(), 1.5) << "the size the host set is the scale the next editor opens at";

    // Scales 0.5, 0.75, 2 and 1 of 768 x 580. adjust_size must leave each unchanged, and set_size
    // must store width / 768 as the scale.
    for (const auto& snapped : { Size (384, 290), Size (576, 435), Size (1536, 1160), Size (768, 580) })
    {
        auto adjusted = snapped;
        ASSERT_TRUE (gui->adjustSize (plugin, &adjusted.first, &adjusted.second));
        EXPECT_EQ (adjusted, snapped);
        EXPECT_TRUE (gui->setSize (plugin, snapped.first, snapped.second)) << snapped.first << " x " << snapped.second;
        EXPECT_EQ (size(), snapped);
        EXPECT_EQ (storedScale().getDoubleValue(), snapped.first / 768.0);
    }

    // Sizes the host set with set_size are never asked back.
    EXPECT_TRUE (hostGui.requests.empty());
}

// Two drags of the corner, out to one and a half times the size and back, in small steps: one
// request each, for the one size the editor changed to.
TEST_F (EmbeddedEditorOfVelmarinTest, CornerDragsAskTheHostOncePerSizeChange)
{
    ASSERT_NO_FATAL_FAILURE (openInHostWindow());
    ASSERT_EQ (size(), Size (768, 580));

    dragCorner ({ 400.0f, 302.0f }, 50);
    EXPECT_EQ (size(), Size (1152, 870));
    EXPECT_EQ (storedScale().getDoubleValue(), 1.5) << "each change of scale is stored";
    dragCorner ({ -400.0f, -302.0f }, 50);
    EXPECT_EQ (size(), Size (768, 580));
    EXPECT_EQ (storedScale().getDoubleValue(), 1.0);

    // Only the two sizes the editor actually changed to are requested, one per drag.
    EXPECT_EQ (hostGui.requests, (std::vector<Size> { { 1152, 870 }, { 768, 580 } }));
}

TEST (EmbeddedEditorWithoutEditor, ProcessorWithoutEditorOffersNone)
{
    // Switched off before the factory makes the processor, and restored when the test ends.
    const juce::ScopedValueSetter<bool> noEditor (EditorProcessor::withEditor, false);
    EditorFactory factory;
    PluginInstance instance (factory.get());
    std::string error;
    ASSERT_TRUE (instance.create ({}, error)) << error;
    const auto* plugin = instance.getPlugin();
    const auto* gui = static_cast<const clapabi::PluginGui*> (plugin->getExtension (plugin, clapabi::extGui));
    ASSERT_NE (gui, nullptr);
    // Without an editor the plug-in must refuse both the API and create.
    EXPECT_FALSE (gui->isApiSupported (plugin, "x11", false));
    EXPECT_FALSE (gui->create (plugin, "x11", false));
}

} // namespace
