// Every text the editor draws keeps clear of every other text, of every outline, arrow and box
// edge, and of the window's edges: at each of the editor's sizes, with and without an update
// available, with nothing open, on each page of the settings overlay the size uses, and with the
// preset browser open.
//
// The editor is painted through a context that records the device pixels each text and each shape
// really covers, in the embedded typeface, as the software renderer draws them. A text counts only
// where it can be seen: where what is drawn over it still lets at least a tenth of it through (the
// dark half of the settings overlay and of the preset browser hides the panel beneath it). Then,
// with one clear pixel required around each text's ink:
// - no two texts meet;
// - a shape a text is drawn on or under either holds the whole text or keeps clear of it: no text
//   runs into an outline, an arrow or a box's edge;
// - no text is partly hidden by what is drawn over it, except in a control the panel places across
//   the edge of the overlay's dark half, which cuts the control and its text alike;
// - no text reaches the window's edge.

#include "tests/ui/EditorTestSupport.h"
#include "tests/ui/InkRecordingContext.h"
#include "ui/SemitoneRollerKnobLookAndFeel.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmarin::test
{
namespace
{
// Less of a mark than this showing through is not seen.
constexpr float seenOpacity = 0.1f;

// What lies over the panel: nothing, a page of the settings overlay, or the preset browser.
struct Cover
{
    enum class Kind
    {
        none,
        settingsPage,
        presetBrowser
    };

    Kind kind = Kind::none;
    int page = 0;

    juce::String describe() const
    {
        return kind == Kind::none            ? juce::String ("nothing open")
               : kind == Kind::presetBrowser ? juce::String ("the preset browser open")
                                             : "settings page " + juce::String (page);
    }

    juce::String fileNamePart() const
    {
        return kind == Kind::none            ? juce::String ("panel")
               : kind == Kind::presetBrowser ? juce::String ("presets")
                                             : "settings" + juce::String (page);
    }
};

struct Scene
{
    float scale = 1.0f;
    bool updateAvailable = false;
    Cover cover;
    int semitones = 0;

    juce::String describe() const
    {
        return "scale " + juce::String (scale) + (updateAvailable ? ", update available, " : ", no update, ") + cover.describe()
               + ", pitch " + juce::String (semitones);
    }

    juce::String fileName() const
    {
        return "texts-" + juce::String (scale) + (updateAvailable ? "-update-" : "-") + cover.fileNamePart();
    }
};

juce::String withoutSpaces (const juce::String& text)
{
    return text.removeCharacters (" \n");
}

// A set of device pixels over a rectangle.
struct PixelMask
{
    explicit PixelMask (juce::Rectangle<int> area) : bounds (area), set ((size_t) (area.getWidth() * area.getHeight()), false) {}

    bool operator() (int x, int y) const noexcept
    {
        return bounds.contains (x, y) && set[(size_t) ((y - bounds.getY()) * bounds.getWidth() + x - bounds.getX())];
    }

    void add (int x, int y)
    {
        if (bounds.contains (x, y))
            set[(size_t) ((y - bounds.getY()) * bounds.getWidth() + x - bounds.getX())] = true;
    }

    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
            for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                if ((*this) (x, y))
                    visit (x, y);
    }

    juce::Rectangle<int> bounds;
    std::vector<bool> set;
};

// The texts of one recorded picture, and what each runs into.
class TextCollisions
{
public:
    TextCollisions (std::vector<InkMark> recorded, juce::Rectangle<int> window, float editorScale,
              std::vector<juce::Rectangle<int>> cutControls)
        : marks (std::move (recorded)), windowBounds (window), scale (editorScale), controlsCutByCover (std::move (cutControls))
    {
        for (const auto& mark : marks)
            if (mark.kind == InkMark::Kind::text)
                texts.push_back (&mark);

        for (const auto* text : texts)
            seenInk.push_back (inkSeen (*text));
    }

    // One text as it shows: the ink that can be seen, if any, and whether some of it that would
    // show is hidden by what is drawn over it.
    struct TextInk
    {
        std::optional<PixelMask> seen;
        bool partlyHidden = false;
    };

    // Every text drawn where it can be seen, by its characters.
    juce::StringArray seenTexts() const
    {
        juce::StringArray found;

        for (size_t i = 0; i < texts.size(); ++i)
            if (seenInk[i].seen.has_value())
                found.add (texts[i]->text);

        return found;
    }

    std::vector<std::string> collisions() const
    {
        std::vector<std::string> found;

        for (size_t i = 0; i < texts.size(); ++i)
        {
            if (! seenInk[i].seen.has_value())
                continue;

            const auto& ink = *seenInk[i].seen;
            const auto clear = dilated (ink);

            if (! windowBounds.reduced (1).contains (inkBounds (ink)))
                found.push_back (describe (*texts[i]) + " reaches the window's edge");

            if (seenInk[i].partlyHidden && ! inControlCutByCover (clear.bounds))
                found.push_back (describe (*texts[i]) + " is cut by what is drawn over it");

            for (size_t j = i + 1; j < texts.size(); ++j)
            {
                const auto& other = seenInk[j].seen;

                if (! other.has_value() || ! clear.bounds.intersects (other->bounds))
                    continue;

                bool meet = false;
                other->forEach ([&] (int x, int y) { meet = meet || clear (x, y); });

                if (meet)
                    found.push_back (describe (*texts[i]) + " meets " + describe (*texts[j]));
            }

            for (const auto& shape : marks)
                if (shape.kind == InkMark::Kind::shape && shape.bounds.intersects (clear.bounds))
                    if (auto problem = edgeThrough (*texts[i], clear, shape))
                        found.push_back (*problem);
        }

        return found;
    }

private:
    // What lets a mark at `order` through at a pixel: the shapes drawn after it, up to `before`.
    float passedThrough (int order, int before, int x, int y) const
    {
        float passed = 1.0f;

        // Once less than the least that is seen gets through, the rest cannot matter.
        for (int k = order + 1; k < before && passed >= seenOpacity; ++k)
            if (marks[(size_t) k].kind == InkMark::Kind::shape)
                passed *= 1.0f - marks[(size_t) k].opacity * (float) marks[(size_t) k].at (x, y) / 255.0f;

        return passed;
    }

    // How much of a mark shows at a pixel once what is drawn after it, up to `before`, lies over it.
    float showing (const InkMark& mark, int before, int x, int y) const
    {
        const auto coverage = mark.at (x, y);
        return coverage == 0 ? 0.0f : (float) coverage / 255.0f * mark.opacity * passedThrough (mark.order, before, x, y);
    }

    TextInk inkSeen (const InkMark& text) const
    {
        PixelMask ink (text.bounds);
        bool any = false, hidden = false;

        for (int y = text.bounds.getY(); y < text.bounds.getBottom(); ++y)
        {
            for (int x = text.bounds.getX(); x < text.bounds.getRight(); ++x)
            {
                if (showing (text, text.order + 1, x, y) < seenOpacity)
                    continue;

                if (showing (text, (int) marks.size(), x, y) >= seenOpacity)
                {
                    ink.add (x, y);
                    any = true;
                }
                else if (passedThrough (text.order, (int) marks.size(), x, y) < seenOpacity)
                {
                    hidden = true;
                }
            }
        }

        return { any ? std::optional<PixelMask> (std::move (ink)) : std::nullopt, any && hidden };
    }

    bool inControlCutByCover (juce::Rectangle<int> area) const
    {
        return std::any_of (controlsCutByCover.begin(), controlsCutByCover.end(),
                            [area] (juce::Rectangle<int> control) { return control.contains (area); });
    }

    static juce::Rectangle<int> inkBounds (const PixelMask& ink)
    {
        juce::Rectangle<int> area;
        ink.forEach ([&] (int x, int y) {
            const juce::Rectangle<int> pixel (x, y, 1, 1);
            area = area.isEmpty() ? pixel : area.getUnion (pixel);
        });
        return area;
    }

    // The ink and every pixel next to it: the room a text keeps clear around it.
    static PixelMask dilated (const PixelMask& ink)
    {
        PixelMask around (ink.bounds.expanded (1));
        ink.forEach ([&] (int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    around.add (x + dx, y + dy);
        });
        return around;
    }

    // A shape that covers part of the room around a text but not all of it has an edge through it.
    std::optional<std::string> edgeThrough (const InkMark& text, const PixelMask& room, const InkMark& shape) const
    {
        const auto drawnOver = shape.order > text.order;

        if (drawnOver && inControlCutByCover (room.bounds))
            return std::nullopt;

        int roomPixels = 0, seen = 0, whole = 0;
        room.forEach ([&] (int x, int y) {
            ++roomPixels;
            // What the text is drawn on shows as it was when the text came; what is drawn over it,
            // as it is in the end.
            if (showing (shape, drawnOver ? (int) marks.size() : text.order, x, y) < seenOpacity)
                return;

            ++seen;

            if (shape.at (x, y) == 255)
                ++whole;
        });

        if (seen == 0 || whole == roomPixels)
            return std::nullopt;

        return describe (text) + " runs into the edge of a shape at " + units (shape.bounds).toStdString()
               + (drawnOver ? " drawn over it" : " under it");
    }

    juce::String units (juce::Rectangle<int> device) const
    {
        const auto area = device.toFloat() / scale;
        return "(" + juce::String (area.getX(), 1) + ", " + juce::String (area.getY(), 1) + ", "
               + juce::String (area.getWidth(), 1) + ", " + juce::String (area.getHeight(), 1) + ")";
    }

    std::string describe (const InkMark& text) const
    {
        return ("\"" + text.text + "\" at " + units (text.bounds)).toStdString();
    }

    std::vector<InkMark> marks;
    juce::Rectangle<int> windowBounds;
    float scale;
    std::vector<juce::Rectangle<int>> controlsCutByCover;
    std::vector<const InkMark*> texts;
    std::vector<TextInk> seenInk;
};

void setParameter (PellitonV1AudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (EditorTexts, EveryTextKeepsClearOfItsNeighboursAndTheWindowEdges)
{
    constexpr int pitches[] = { -12, 0, 12 };
    int sceneCount = 0;

    for (const auto scale : { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
    {
        for (const auto updateAvailable : { false, true })
        {
            EditorFixture fixture;
            fixture.processor.prepareToPlay (48000.0, 512);

            if (updateAvailable)
                fixture.processor.getUpdateState().updateAvailable.store (true);

            fixture.openEditor();
            auto& editor = *fixture.editor;
            editor.setSize ((int) (768.0f * scale), (int) (580.0f * scale));
            ASSERT_EQ (editor.getWidth(), (int) (768.0f * scale));
            auto& panel = editor.getPanel();
            auto& browser = panel.getPresetsComponent();
            SettingsOverlay& overlay = panel.isWideMenu() ? static_cast<SettingsOverlay&> (panel.getOverflowMenu())
                                                          : panel.getMiniOverflowMenu();

            std::vector<Cover> covers { { Cover::Kind::none, 0 }, { Cover::Kind::presetBrowser, 0 } };

            for (int page = 0; page < overlay.getPageCount(); ++page)
                covers.push_back ({ Cover::Kind::settingsPage, page });

            for (const auto& cover : covers)
            {
                const Scene scene { scale, updateAvailable, cover, pitches[(size_t) (sceneCount++ % 3)] };
                SCOPED_TRACE (scene.describe().toStdString());
                setParameter (fixture.processor, "semitonePlayback", (float) scene.semitones);

                if (cover.kind == Cover::Kind::settingsPage)
                {
                    panel.showSettingsOverlay();
                    overlay.setPage (cover.page);
                }
                else if (cover.kind == Cover::Kind::presetBrowser)
                {
                    // The stock list: it always holds presets.
                    browser.showAndRefresh();
                    browser.getStockTab().onClick();
                }

                // The refresh the editor's timer makes, and one paint to let what it shows settle.
                panel.refresh();
                render (editor);

                juce::Image picture (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
                InkRecordingContext context (picture);
                {
                    juce::Graphics g (context);
                    editor.paintEntireComponent (g, true);
                }
                saveSnapshot (picture, scene.fileName());
                ASSERT_TRUE (context.measuredEverything());

                // The panel's own controls that the edge of the cover's dark half crosses (not the
                // covers themselves, which span the panel) are cut with their text.
                std::vector<juce::Rectangle<int>> cutControls;
                const auto edge = panel.getWidth() / 2;

                if (cover.kind != Cover::Kind::none)
                    for (auto* child : panel.getChildren())
                        if (child->isVisible() && child->getX() < edge && child->getRight() > edge && child->getWidth() < edge)
                            cutControls.push_back (
                                (child->getBounds().toFloat() * scale).getSmallestIntegerContainer().expanded (1));

                const TextCollisions analysis (context.takeMarks(), picture.getBounds(), scale, cutControls);
                const auto shown = analysis.seenTexts();
                const auto isShown = [&shown] (const juce::String& text) {
                    for (const auto& seen : shown)
                        if (withoutSpaces (seen) == withoutSpaces (text))
                            return true;

                    return false;
                };

                // The texts that matter here really are measured.
                EXPECT_TRUE (isShown ("Velmarin")) << shown.joinIntoString (" | ");
                EXPECT_TRUE (isShown (SemitoneRollerKnobLookAndFeel::semitoneText (scene.semitones)))
                    << shown.joinIntoString (" | ");

                if (updateAvailable && cover.kind == Cover::Kind::none)
                {
                    EXPECT_TRUE (isShown ("New version available!")) << shown.joinIntoString (" | ");
                    EXPECT_TRUE (isShown ("Download from the settings menu.")) << shown.joinIntoString (" | ");
                }

                if (updateAvailable && cover.kind == Cover::Kind::settingsPage && panel.isWideMenu())
                {
                    EXPECT_TRUE (isShown ("Controls")) << shown.joinIntoString (" | ");
                    EXPECT_TRUE (isShown ("Download update")) << shown.joinIntoString (" | ");
                }

                if (cover.kind == Cover::Kind::presetBrowser)
                    EXPECT_TRUE (isShown ("Pseudo-Delay")) << shown.joinIntoString (" | ");

                for (const auto& collision : analysis.collisions())
                    ADD_FAILURE() << collision;

                overlay.setVisible (false);
                browser.setVisible (false);
            }
        }
    }
}
} // namespace velmarin::test
