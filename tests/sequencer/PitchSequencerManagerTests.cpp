/*
 * Tests PitchSequencerManager: adding and retyping modules, the pitch and playback settings it
 * keeps, and how its slots and its modulesTree stay in step in both directions. The fixture's
 * manager builds modules through a factory of counting test modules. A test can then see when a
 * replaced or removed module is actually deleted, which the tests check only after pumping
 * messages. Most tests act through the manager's methods and read back both the slot's module and
 * its tree child, whose ModuleData holds the type and the module's state text. Others write to the
 * trees directly and check that the chain follows, and a last test checks the chain the audio
 * processor owns from construction.
 */
#include "processor/PellitonV1AudioProcessor.h"
#include "sequencer/ModuleFactory.h"
#include "sequencer/PitchSequencerManager.h"
#include "tests/sequencer/SequencerTestModule.h"
#include "tests/support/TestSupport.h"

#include "tests/sequencer/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using velmarin::test::pumpMessages;
using velmarin::test::SequencerTestModule;

// Counts the test modules alive, to see when replaced ones are deleted.
std::atomic<int> liveModules { 0 };

// The constructor and destructor keep liveModules equal to the number of instances alive, whatever
// arguments are forwarded.
class CountedModule : public SequencerTestModule
{
public:
    template <typename... Args>
    explicit CountedModule (Args&&... args) : SequencerTestModule (std::forward<Args> (args)...) { ++liveModules; }
    ~CountedModule() override { --liveModules; }
};

// Types 1, 2 and 12 get test modules built with their own extra arguments. Every other type,
// including ones the manager refuses, gets the default test module.
std::unique_ptr<MidiModule> createCountedModule (int type, SequencerContext* context, MidiModule::ChangeCallback callback)
{
    switch (type)
    {
        case 1: return std::make_unique<CountedModule> (context, std::move (callback), 0, std::vector<int> { 0 }, std::vector<int> { 1 });
        case 2: return std::make_unique<CountedModule> (context, std::move (callback), 3, std::vector<int> { 3 }, std::vector<int> { 1 });
        case 12: return std::make_unique<CountedModule> (context, std::move (callback), 0, std::vector<int> { 0 });
        default: return std::make_unique<CountedModule> (context, std::move (callback));
    }
}

class ManagerTest : public testing::Test
{
protected:
    // Assumes the slot holds a SequencerTestModule, which holds for modules from either test
    // factory.
    SequencerTestModule& moduleAt (int index) { return static_cast<SequencerTestModule&> (*manager.slots[(size_t) index].module); }

    // Reads the ModuleData array of the tree child at the slot's index, laid out as [type, state
    // text].
    juce::var moduleDataAt (int index) { return manager.modulesTree.getChild (index).getProperty ("ModuleData"); }

    // Built with the counting factory, so liveModules tracks the modules this manager creates.
    PitchSequencerManager manager { createCountedModule };
};

TEST_F (ManagerTest, AddModuleAppendsAllowedTypesAndMirrorsThemInTheTree)
{
    // The chain is added first and must succeed; then type is tried. The mode and progression type
    // are checked only when added is true.
    struct Case { std::vector<int> chain; int type; bool added; int mode; int progressionType; };
    const Case cases[] = {
        { {}, 1, true, GENERATE, 0 },
        { {}, 3, true, GENERATE, 2 },
        { { 3 }, 1, false, 0, 0 },
        { { 3 }, 2, false, 0, 0 },
        { { 1 }, 2, false, 0, 0 },
        { {}, 0, false, 0, 0 },
        { {}, 14, false, 0, 0 },
        { {}, -3, false, 0, 0 },
        { { 3 }, 3, true, MODIFY, 2 },
        { { 11 }, 3, true, MODIFY, 3 },   // after a rhythm module: note-triggered
        { { 7 }, 3, true, MODIFY, 2 },
        { { 11 }, 12, true, MODIFY, 0 },  // cannot follow note triggers: keeps its own
    };

    for (const auto& c : cases)
    {
        // A fresh manager per case, using the uncounted test factory, so earlier cases leave no
        // slots behind.
        PitchSequencerManager fresh (velmarin::test::createSequencerTestModule);
        for (const auto type : c.chain)
            ASSERT_TRUE (fresh.addModule (type));

        const auto before = fresh.slots.size();
        EXPECT_EQ (fresh.addModule (c.type), c.added) << c.type;
        // A refused add must leave the slot count and the tree size unchanged.
        EXPECT_EQ (fresh.slots.size(), before + (c.added ? 1 : 0));
        ASSERT_EQ (fresh.modulesTree.getNumChildren(), (int) fresh.slots.size());
        if (! c.added)
            continue;

        const auto& slot = fresh.slots.back();
        EXPECT_EQ (slot.type, c.type);
        EXPECT_EQ (slot.module->getSequencerMode(), c.mode);
        EXPECT_EQ (slot.module->getProgression().type, c.progressionType);

        const auto child = fresh.modulesTree.getChild ((int) fresh.slots.size() - 1);
        EXPECT_EQ (child.getType().toString(), "MidiModule");
        EXPECT_EQ ((int) child.getProperty ("ModuleId"), slot.id);
        const auto* data = child.getProperty ("ModuleData").getArray();
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (data->size(), 2);
        EXPECT_EQ ((int) (*data)[0], c.type);
        EXPECT_EQ ((*data)[1].toString(), slot.module->getStateText());
        // The state text must record the mode the manager assigned to the module.
        EXPECT_TRUE ((*data)[1].toString().contains ("saveStateModuleType\" value=\"" + juce::String (c.mode)));
    }
}

TEST_F (ManagerTest, AddModuleSetsGateSettingsAndRunState)
{
    // Type 2, added while playing is set, gets run state 0 here. Type 3, added below to a manager
    // that is never told it is playing, gets 1.
    manager.playing = true;
    ASSERT_TRUE (manager.addModule (2));
    const auto& controllerGate = moduleAt (0).getGateSettings();
    EXPECT_TRUE (controllerGate.generateModeKeepOriginalNotes);
    EXPECT_EQ (controllerGate.generateModeGateLengthType, 4); // note-triggered turns "relative" into "until release"
    EXPECT_EQ (moduleAt (0).getRunState(), 0);

    PitchSequencerManager other (velmarin::test::createSequencerTestModule);
    ASSERT_TRUE (other.addModule (3));
    EXPECT_FALSE (other.slots[0].module->getGateSettings().generateModeKeepOriginalNotes);
    EXPECT_EQ (other.slots[0].module->getGateSettings().generateModeGateLengthType, 1);
    EXPECT_EQ (other.slots[0].module->getRunState(), 1);
}

TEST_F (ManagerTest, TypesWithoutAClassAreRefused)
{
    // Types outside 1..13, and those whose classes have not landed yet, are refused.
    PitchSequencerManager builtIn;
    // Every type the built-in factory cannot build must be refused, and the second loop checks
    // that -1, 0 and 14 are among them.
    for (int type = -1; type <= 14; ++type)
        if (createBuiltInModule (type, &builtIn.context, nullptr) == nullptr)
            EXPECT_FALSE (builtIn.addModule (type)) << type;
    for (const auto type : { -1, 0, 14 })
        EXPECT_EQ (createBuiltInModule (type, &builtIn.context, nullptr), nullptr) << type;
    EXPECT_TRUE (builtIn.slots.empty());
    EXPECT_EQ (builtIn.modulesTree.getNumChildren(), 0);
    // With no slots, the first-module progression falls back to the default.
    EXPECT_EQ (builtIn.getFirstModuleProgression(), ModulatorProgression::defaultProgression());
}

TEST_F (ManagerTest, ChangeModuleTypeKeepsTheSlotAndTheSettingsTheNewTypeAllows)
{
    ASSERT_TRUE (manager.addModule (3));
    auto& first = moduleAt (0);
    const auto id = manager.slots[0].id;
    auto progression = first.getProgression();
    progression.division = 5;
    first.setProgression (progression, true);
    // Gate and adding settings are set before the retype; the checks below show which of them
    // survive it.
    first.setGateSettings ({ true, true, 2, 0.5, 3.0, 7, 0.4 });
    first.setTransposeType (0, true);
    first.addingSettings = { false, false, true, true, 0.3 };

    {
        // Both locks are held around these calls, stateLock first, then structureLock.
        const juce::ScopedLock stateScope (manager.stateLock);
        const juce::ScopedLock structureScope (manager.structureLock);
        EXPECT_FALSE (manager.changeModuleType (3, 0, false)); // the same type
        EXPECT_FALSE (manager.changeModuleType (7, 1, false)); // no such index
        // Type 0 is refused, as are the same type and an index past the end.
        EXPECT_FALSE (manager.changeModuleType (0, 0, false));
        // Type 7 replaces the module but keeps its slot id, progression, gate lengths, transpose
        // type and adding settings. The module stays in GENERATE, the mode type 3 got when added.
        EXPECT_TRUE (manager.changeModuleType (7, 0, false));
    }

    const auto& retyped = moduleAt (0);
    EXPECT_EQ (manager.slots[0].type, 7);
    EXPECT_EQ (manager.slots[0].id, id);
    EXPECT_EQ (retyped.getProgression(), progression);
    EXPECT_EQ (retyped.getGateSettings().generateModeGateLengthSecondsLength, 3.0);
    EXPECT_EQ (retyped.getGateSettings().generateModeGateLengthSyncedLength, 7);
    EXPECT_EQ (retyped.getTransposeType(), 0);
    EXPECT_EQ (retyped.getAddingSettings().addingModeProbability, 0.3);
    EXPECT_FALSE (retyped.getAddingSettings().addingModeKeepOriginalNote);
    EXPECT_EQ (retyped.getSequencerMode(), GENERATE);
    EXPECT_EQ ((int) moduleDataAt (0)[0], 7);
    EXPECT_EQ (moduleDataAt (0)[1].toString(), retyped.getStateText());

    // The replaced module is deleted on the message thread.
    EXPECT_EQ (liveModules.load(), 2);
    // Until messages are pumped, both the replaced and the new module are alive, so the count
    // drops from 2 to 1 only after pumping.
    pumpMessages (50);
    EXPECT_EQ (liveModules.load(), 1);

    // Type 1 keeps neither the clocked progression nor the mode it cannot play; skipTreeWrite keeps the tree.
    moduleAt (0).setSequencerMode (ADDING, true);
    EXPECT_TRUE (manager.changeModuleType (1, 0, true));
    EXPECT_EQ (moduleAt (0).getProgression().type, progressionStatic);
    EXPECT_EQ (moduleAt (0).getSequencerMode(), GENERATE);
    // With skipTreeWrite, the tree still names type 7 although the slot now holds type 1.
    EXPECT_EQ ((int) moduleDataAt (0)[0], 7);
}

TEST_F (ManagerTest, SoleModuleTypesOnlyRetypeAOneModuleChainAtIndexZero)
{
    ASSERT_TRUE (manager.addModule (3));
    // A one-module chain can be retyped to 2 at index 0 and back. Once a second module is present,
    // neither 2 nor 1 is accepted.
    EXPECT_TRUE (manager.changeModuleType (2, 0, false));
    EXPECT_TRUE (manager.changeModuleType (3, 0, false));
    ASSERT_TRUE (manager.addModule (4));
    EXPECT_FALSE (manager.changeModuleType (2, 1, false));
    EXPECT_FALSE (manager.changeModuleType (1, 0, false));
    // Retyping the second slot to 5 gives it MODIFY.
    EXPECT_TRUE (manager.changeModuleType (5, 1, false));
    EXPECT_EQ (moduleAt (1).getSequencerMode(), MODIFY);
}

TEST_F (ManagerTest, QuantizedPitchesAreFilteredSortedAndMirrored)
{
    struct Case { juce::Array<int> given; juce::Array<int> expected; };
    // Values outside 0..11 are dropped and the rest sorted with duplicates kept; an empty result
    // becomes { 0 }. For example, { 14, 7, 7, -1, 2 } gives { 2, 7, 7 }.
    const Case cases[] = {
        { { 14, 7, 7, -1, 2 }, { 2, 7, 7 } },
        { {}, { 0 } },
        { { 12, -5 }, { 0 } },
        { { 11, 0, 4 }, { 0, 4, 11 } },
    };

    for (const auto& c : cases)
    {
        // ScaleOption is set to 8 before each call so that the reset to 1 is seen every time.
        manager.context.ScaleOption = 8;
        manager.setQuantizedPitches (c.given);
        EXPECT_EQ (manager.context.QuantizedPitches, c.expected);
        EXPECT_EQ (manager.context.ScaleOption, 1);
        EXPECT_TRUE (manager.context.scaleHasBeenSet);
        EXPECT_EQ ((int) manager.managerTree.getProperty ("ScaleOption"), 1);
        const auto* mirrored = manager.managerTree.getProperty ("QuantizedPitches").getArray();
        ASSERT_NE (mirrored, nullptr);
        ASSERT_EQ (mirrored->size(), c.expected.size());
        for (int i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ ((int) (*mirrored)[i], c.expected[i]);
    }

    // Playback syncing is stored in the atomic and mirrored to managerTree.
    manager.setPlaybackSyncing (0);
    EXPECT_EQ (manager.playbackSyncing.load(), 0);
    EXPECT_EQ ((int) manager.managerTree.getProperty ("PlaybackSyncing"), 0);
}

TEST_F (ManagerTest, ManagerTreePropertiesApplyOnlyWithinTheirRanges)
{
    auto& context = manager.context;
    // Writes go straight to managerTree, so every check below sees the manager react to the tree
    // rather than to a setter.
    const auto set = [this] (const char* property, const juce::var& value)
    { manager.managerTree.setProperty (property, value, nullptr); };
    const auto array = [] (std::initializer_list<int> values)
    {
        juce::Array<juce::var> items;
        for (const auto v : values)
            items.add (v);
        return juce::var (items);
    };

    set ("Octave", 2);
    set ("RootNote", 5);
    set ("SequenceLength", 16);
    EXPECT_EQ (context.Octave, 2);
    EXPECT_EQ (context.RootNote, 5);
    EXPECT_EQ (context.SequenceLength, 16);

    set ("QuantizedPitches", array ({ 9, 3 }));
    EXPECT_EQ (context.QuantizedPitches, (juce::Array<int> { 3, 9 }));
    // A value that is not an array leaves the last pitches as they were, while an empty array
    // gives { 0 }.
    set ("QuantizedPitches", "not an array");
    EXPECT_EQ (context.QuantizedPitches, (juce::Array<int> { 3, 9 }));
    set ("QuantizedPitches", array ({}));
    EXPECT_EQ (context.QuantizedPitches, (juce::Array<int> { 0 }));

    struct Case { const char* property; juce::var value; std::function<int()> read; int expected; };
    // Each case is read right after its write. ScaleOption 9 and 0 both read 8, while 4 is kept.
    // SequenceLengthType 4 reads 2, PlaybackSyncing 3 reads 1, and a start note of -1 leaves no
    // start note.
    const Case cases[] = {
        { "ScaleOption", 9, [&] { return context.ScaleOption; }, 8 },
        { "ScaleOption", 0, [&] { return context.ScaleOption; }, 8 },
        { "ScaleOption", 4, [&] { return context.ScaleOption; }, 4 },
        { "SequenceLengthType", 4, [&] { return context.SequenceLengthType; }, 2 },
        { "SequenceLengthType", 3, [&] { return context.SequenceLengthType; }, 3 },
        { "PlaybackSyncing", 3, [&] { return manager.playbackSyncing.load(); }, 1 },
        { "PlaybackSyncing", 2, [&] { return manager.playbackSyncing.load(); }, 2 },
        { "PlaybackNoteControlStartNote", 60, [&] { return manager.noteControl.startNote.value_or (-100); }, 60 },
        { "PlaybackNoteControlStartNote", -1, [&] { return manager.noteControl.startNote.value_or (-100); }, -100 },
        { "PlaybackNoteControlCcControl", 7, [&] { return manager.noteControl.controllerNumber.value_or (-100); }, 7 },
        { "PlaybackNoteControlActive", true, [&] { return (int) manager.noteControl.active; }, 1 },
        { "PlaybackNoteControlLatching", false, [&] { return (int) manager.noteControl.latching; }, 0 },
    };
    for (const auto& c : cases)
    {
        set (c.property, c.value);
        EXPECT_EQ (c.read(), c.expected) << c.property << " = " << c.value.toString();
    }
    EXPECT_TRUE (context.scaleHasBeenSet);

    set ("SlideTime", 0.25);
    EXPECT_EQ (manager.slideTimeSetting, 0.25);

    // The stored array is not a plain copy: { 1, 2, 5, 1, 1, 1, 1 } reads back as { 1, 2, 0, 0, 0,
    // 0, 0 }.
    set ("LooperReverse", array ({ 1, 2, 5, 1, 1, 1, 1 }));
    EXPECT_EQ (manager.looperReverse, (std::array<int, 7> { 1, 2, 0, 0, 0, 0, 0 }));
    set ("LooperReverse", array ({ 2, 2, 2, 2, 2, 2 })); // six: ignored
    EXPECT_EQ (manager.looperReverse, (std::array<int, 7> { 1, 2, 0, 0, 0, 0, 0 }));
}

TEST_F (ManagerTest, OnModuleChangedReplacesOnlyTheStoredText)
{
    ASSERT_TRUE (manager.addModule (3));
    const auto id = manager.slots[0].id;
    const auto before = moduleDataAt (0);

    // A notice for an id that no slot has leaves the tree untouched.
    manager.onModuleChanged (id + 1, "ignored", "reason");
    EXPECT_EQ (moduleDataAt (0), before);

    // A text that differs from the module's own reloads the module from it.
    auto& module = moduleAt (0);
    // A separate module in MODIFY with pitchOffset 4 supplies a state text that differs from the
    // slot module's.
    SequencerTestModule source (&manager.context, nullptr);
    source.setSequencerMode (MODIFY, true);
    source.pitchOffset = 4;
    source.writeModuleState();
    manager.onModuleChanged (id, source.getStateText(), "reason");
    // The slot keeps type 3; only the tree's text and the module loaded from it change.
    EXPECT_EQ ((int) moduleDataAt (0)[0], 3);
    EXPECT_EQ (moduleDataAt (0)[1].toString(), source.getStateText());
    EXPECT_EQ (module.getSequencerMode(), MODIFY);
    EXPECT_EQ (module.pitchOffset, 4);
}

TEST_F (ManagerTest, ChildrenAddedOrRemovedFromOutsideChangeTheChain)
{
    SequencerTestModule source (&manager.context, nullptr);
    source.pitchOffset = 9;
    source.writeModuleState();

    // A child written into the tree from outside becomes a slot with the child's id and type, and
    // its module is loaded from the state text, so pitchOffset 9 comes through.
    juce::ValueTree child ("MidiModule");
    child.setProperty ("ModuleId", 4242, nullptr);
    child.setProperty ("ModuleData", juce::Array<juce::var> { 5, source.getStateText() }, nullptr);
    manager.modulesTree.appendChild (child, nullptr);
    ASSERT_EQ (manager.slots.size(), 1u);
    EXPECT_EQ (manager.slots[0].id, 4242);
    EXPECT_EQ (manager.slots[0].type, 5);
    EXPECT_EQ (moduleAt (0).pitchOffset, 9);

    juce::ValueTree badType ("MidiModule");
    badType.setProperty ("ModuleId", 1, nullptr);
    // Type 14 has no module, so this child gets no slot.
    badType.setProperty ("ModuleData", juce::Array<juce::var> { 14, source.getStateText() }, nullptr);
    manager.modulesTree.appendChild (badType, nullptr);
    EXPECT_EQ (manager.slots.size(), 1u);

    // Removing the child removes its slot; the module count reaches 0 only after messages are
    // pumped.
    manager.modulesTree.removeChild (child, nullptr);
    EXPECT_TRUE (manager.slots.empty());
    pumpMessages (50);
    EXPECT_EQ (liveModules.load(), 0);
}

TEST_F (ManagerTest, NoticesReachTheTreeAndThoseOfReplacedModulesAreDropped)
{
    ASSERT_TRUE (manager.addModule (3));
    auto progression = moduleAt (0).getProgression();
    progression.division = 12;
    // The progression is changed on the module itself, and the tree text is compared only after
    // messages are pumped.
    moduleAt (0).setProgression (progression, false);
    pumpMessages (400);
    EXPECT_EQ (moduleDataAt (0)[1].toString(), moduleAt (0).getStateText());
    EXPECT_TRUE (moduleDataAt (0)[1].toString().contains (juce::String ("saveStateProgression")));

    // A notice pending when its module is replaced never reaches the slot's new module.
    auto& old = moduleAt (0);
    old.pitchOffset = 11;
    // The old module has pitchOffset 11 and a queued notice when it is replaced. After pumping,
    // the new module must still read 0, the tree must match it, and only one module may be left
    // alive.
    old.notifyChangeLater ("pending");
    ASSERT_TRUE (manager.changeModuleType (4, 0, false));
    pumpMessages (400);
    EXPECT_EQ (moduleAt (0).pitchOffset, 0);
    EXPECT_EQ (moduleDataAt (0)[1].toString(), moduleAt (0).getStateText());
    EXPECT_EQ (liveModules.load(), 1);
}

TEST (ProcessorSequencer, TheProcessorOwnsAnEmptyChainFromConstruction)
{
    velmarin::test::ScopedTemporaryHome home;
    PellitonV1AudioProcessor processor;
    auto& manager = processor.getSequencerManager();
    EXPECT_TRUE (manager.slots.empty());
    EXPECT_EQ (manager.getFirstModuleProgression(), ModulatorProgression::defaultProgression());
    // The processor's context starts with twelve quantized pitches, not the { 0 } that an empty
    // list gives.
    EXPECT_EQ (manager.context.QuantizedPitches.size(), 12);
}
} // namespace
