/*
 * Keeps the module chain and its two value trees in step in both directions. addModule and
 * changeModuleType edit the slots and then write the trees, while the tree listeners turn outside
 * edits into slot and context changes. Each module child stores an id and a [type, state text]
 * array; the id links the child, the slot and the notice callback made in createModule. Writes
 * from the chain side come back through the listeners, which return early when the slot or value
 * already matches. Removed or replaced modules are retired and deleted later on the message thread
 * through the async update.
 */
#include "sequencer/PitchSequencerManager.h"

#include "sequencer/ModuleFactory.h"
#include "sequencer/SequencerRandom.h"

#include <algorithm>

namespace
{
constexpr int firstModuleType = 1;
constexpr int lastModuleType = 13;
constexpr int pitchShifterType = 1;
constexpr int midiControllerType = 2;
constexpr int rhythmType = 11;

// Valid types run 1..13; createModule returns nothing for any other.
bool isModuleType (int type) noexcept { return type >= firstModuleType && type <= lastModuleType; }
// Types that may only be the sole module of the chain.
bool isSoleModuleType (int type) noexcept { return type == pitchShifterType || type == midiControllerType; }

// Bools, strings and void do not count, so a tree value of another kind leaves the numeric
// settings unchanged.
bool isNumber (const juce::var& value) noexcept { return value.isInt() || value.isInt64() || value.isDouble(); }

// Wraps the ints as a var array, the form the tree stores and managerPropertyChanged reads back.
juce::var intArray (const juce::Array<int>& values)
{
    juce::Array<juce::var> items;
    for (const auto value : values)
        items.add (value);
    return items;
}
} // namespace

PitchSequencerManager::PitchSequencerManager() : PitchSequencerManager (createBuiltInModule) {}

// Listening on modulesTree also delivers property changes of its children, which is how
// moduleDataProperty edits reach moduleDataChanged.
PitchSequencerManager::PitchSequencerManager (ModuleCreator moduleCreator) : creator (std::move (moduleCreator))
{
    managerTree.addListener (this);
    modulesTree.addListener (this);
}

PitchSequencerManager::~PitchSequencerManager()
{
    // Listeners go first so no tree callback runs during teardown; with the async update
    // cancelled, modules still waiting to be retired are deleted here instead.
    managerTree.removeListener (this);
    modulesTree.removeListener (this);
    cancelPendingUpdate();
    slots.clear();
    retiredModules.clear();
}

std::unique_ptr<MidiModule> PitchSequencerManager::createModule (int type, int id)
{
    if (! isModuleType (type) || creator == nullptr)
        return nullptr;

    // The callback learns its module once it exists, so that a replaced module's notice is told apart.
    auto sender = std::make_shared<const MidiModule*> (nullptr);
    auto module = creator (type, &context, [this, id, sender] (const juce::String& text, const juce::String& reason)
                           { deliverModuleNotice (id, *sender, text, reason); });
    *sender = module.get();
    return module;
}

// The data array is [type, state text]; moduleDataChanged and valueTreeChildAdded read it back at
// indexes 0 and 1.
juce::var PitchSequencerManager::moduleData (int type, MidiModule& module) const
{
    juce::String text;
    {
        const juce::ScopedLock sl (module.lock);
        // State is written before the text is read, so the text reflects the module's current
        // settings.
        module.writeModuleState();
        text = module.getStateText();
    }
    return juce::Array<juce::var> { type, text };
}

ModuleSlot* PitchSequencerManager::findSlot (int id)
{
    // Linear search by id; the callers here hold structureLock while they use the result.
    for (auto& slot : slots)
        if (slot.id == id)
            return &slot;
    return nullptr;
}

bool PitchSequencerManager::addModule (int type)
{
    // Locks follow the documented order, stateLock before structureLock.
    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock structureScope (structureLock);

    // Type 1 or 2 is accepted only into an empty chain.
    if (! isModuleType (type) || (isSoleModuleType (type) && ! slots.empty()))
        return false;

    ModuleSlot slot;
    slot.type = type;
    // Ids are random in 0..9999999, drawn from sequencerRandom.
    slot.id = sequencerRandom().nextInt (10000000);
    slot.module = createModule (type, slot.id);
    if (slot.module == nullptr)
        return false;

    auto& module = *slot.module;
    // A module that joins while playing starts in the running state.
    if (playing)
        module.setRunStateRunning();

    // After a rhythm module, the new one is switched to note-triggered progression when it
    // supports that type.
    if (! slots.empty() && slots.back().type == rhythmType && module.isProgressionTypeSupported (progressionNoteTriggered))
    {
        auto progression = module.getProgression();
        progression.type = progressionNoteTriggered;
        module.setProgression (progression, true);
    }

    const auto progressionType = module.getProgression().type;
    // Clocked and note-triggered modules get fixed gate defaults; original notes are kept only for
    // the MIDI controller type.
    if (progressionType == progressionClocked || progressionType == progressionNoteTriggered)
    {
        GateSettings gate;
        gate.generateModeKeepOriginalNotes = type == midiControllerType;
        gate.generateModeResetOnMidi = false;
        gate.generateModeGateLengthType = 1;
        gate.generateModeGateLengthRelativeLength = 1.0;
        gate.generateModeGateLengthSecondsLength = 1.0;
        gate.generateModeGateLengthSyncedLength = 9;
        gate.generateModeVelocity = 0.8;
        module.setGateSettings (gate);
    }

    // The first module gets GENERATE mode and each later one MODIFY.
    module.setSequencerMode (slots.empty() ? GENERATE : MODIFY, true);

    const auto id = slot.id;
    slots.push_back (std::move (slot));
    // Published after push_back with release order, so a reader that loads it with acquire and
    // sees the new count also sees the slot.
    moduleCount.store ((int) slots.size(), std::memory_order_release);

    juce::ValueTree child ("MidiModule");
    child.setProperty (moduleIdProperty, id, nullptr);
    child.setProperty (moduleDataProperty, moduleData (type, module), nullptr);
    // Appending fires valueTreeChildAdded on this thread. The child's index (say 2, in a chain now
    // of 3 slots) is below slots.size(), so no second module is made; this is why the slot is
    // pushed first. The locks are re-entrant, so the nested callback does not block.
    modulesTree.appendChild (child, nullptr);
    return true;
}

bool PitchSequencerManager::changeModuleType (int type, int index, bool skipTreeWrite)
{
    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock structureScope (structureLock);

    // An out-of-range index, an unknown type or the type already in place changes nothing.
    if (index < 0 || index >= (int) slots.size() || ! isModuleType (type) || type == slots[(size_t) index].type)
        return false;
    // A sole type may only replace the single module of a one-slot chain.
    if (isSoleModuleType (type) && ! (index == 0 && slots.size() <= 1))
        return false;

    auto& slot = slots[(size_t) index];
    auto replacement = createModule (type, slot.id);
    if (replacement == nullptr)
        return false;

    int mode;
    GateSettings gate;
    AddingSettings adding;
    ModulatorProgression progression;
    int transposeType;
    {
        // The old module's settings are copied under its own lock, the last lock in the documented
        // order.
        auto& old = *slot.module;
        const juce::ScopedLock sl (old.lock);
        mode = old.getSequencerMode();
        gate = old.getGateSettings();
        adding = old.getAddingSettings();
        progression = old.getProgression();
        transposeType = old.getTransposeType();
    }

    slot.type = type;
    // The slot keeps its id, so the tree child stays linked; the old module goes to retireModule,
    // and its later notices no longer match the slot.
    retireModule (std::exchange (slot.module, std::move (replacement)));

    auto& module = *slot.module;
    if (playing)
        module.setRunStateRunning();

    // When the progression type is unsupported, the replacement keeps its own progression.
    if (module.isProgressionTypeSupported (progression.type))
        module.setProgression (progression, true);

    module.setGateSettings (gate);
    module.setTransposeType (transposeType, true);

    {
        const juce::ScopedLock sl (module.lock);
        // When the replacement defaults to keeping original notes but the copied settings do not,
        // its held input notes are released before the settings are replaced.
        if (module.addingSettings.addingModeKeepOriginalNote && ! adding.addingModeKeepOriginalNote)
            module.releaseHeldInputNotes();
        module.addingSettings = adding;
    }

    const auto supportedModes = module.getSupportedSequencerModes();
    const auto keepsMode = std::find (supportedModes.begin(), supportedModes.end(), mode) != supportedModes.end();
    // A mode the new type lacks becomes GENERATE at index 0 and MODIFY at any other index.
    module.setSequencerMode (keepsMode ? mode : (index == 0 ? GENERATE : MODIFY), true);

    // The write fires moduleDataChanged, which finds the text equal to the module's own and does
    // not reload it; with skipTreeWrite true the child's data is left untouched.
    if (! skipTreeWrite && index < modulesTree.getNumChildren())
        modulesTree.getChild (index).setProperty (moduleDataProperty, moduleData (type, module), nullptr);

    return true;
}

void PitchSequencerManager::retireModule (std::unique_ptr<MidiModule> module)
{
    if (module == nullptr)
        return;

    module->retire();
    {
        const juce::ScopedLock sl (retiredLock);
        retiredModules.push_back (std::move (module));
    }
    // Its timer may be about to fire on the message thread: it is deleted there, never under it.
    triggerAsyncUpdate();
}

void PitchSequencerManager::handleAsyncUpdate()
{
    // The list is swapped out under retiredLock, and the modules are destroyed when toDelete
    // leaves scope, after the lock is released, on the message thread.
    std::vector<std::unique_ptr<MidiModule>> toDelete;
    {
        const juce::ScopedLock sl (retiredLock);
        toDelete.swap (retiredModules);
    }
}

void PitchSequencerManager::deliverModuleNotice (int id, const MidiModule* sender, const juce::String& xmlText,
                                                 const juce::String& reason)
{
    // stateLock is held through onModuleChanged, structureLock only for the lookup.
    const juce::ScopedLock stateScope (stateLock);
    {
        const juce::ScopedLock structureScope (structureLock);
        const auto* slot = findSlot (id);
        if (slot == nullptr || slot->module.get() != sender)
            return;
    }
    // onModuleChanged takes stateLock again, which the re-entrant lock allows.
    onModuleChanged (id, xmlText, reason);
}

void PitchSequencerManager::onModuleChanged (int id, const juce::String& xmlText, const juce::String& /*reason*/)
{
    const juce::ScopedLock sl (stateLock);

    // Only the first child with this id is updated. A child whose data is not an array of at least
    // two items is left as it is.
    for (auto child : modulesTree)
    {
        if ((int) child.getProperty (moduleIdProperty) != id)
            continue;

        if (const auto* data = child.getProperty (moduleDataProperty).getArray(); data != nullptr && data->size() >= 2)
        {
            // The array is copied and set back whole, so the tree sees a new value and notifies
            // its listeners; the type at index 0 is kept.
            auto copy = *data;
            copy.set (1, xmlText);
            child.setProperty (moduleDataProperty, copy, nullptr);
        }
        return;
    }
}

ModulatorProgression PitchSequencerManager::getFirstModuleProgression() const
{
    // A front slot with no module also yields the default.
    if (slots.empty() || slots.front().module == nullptr)
        return ModulatorProgression::defaultProgression();
    return slots.front().module->getProgression();
}

void PitchSequencerManager::setQuantizedPitches (const juce::Array<int>& pitches)
{
    const juce::ScopedLock sl (stateLock);

    // Example: {14, 7, 0, 7} becomes {0, 7, 7} after filtering and sorting; an all-invalid list
    // becomes {0}.
    juce::Array<int> allowed;
    for (const auto pitch : pitches)
        if (pitch >= 0 && pitch <= 11)
            allowed.add (pitch);
    if (allowed.isEmpty())
        allowed.add (0);
    allowed.sort();

    context.QuantizedPitches = allowed;
    context.ScaleOption = 1;
    context.scaleHasBeenSet = true;

    // These writes come back through managerPropertyChanged, which finds the context already equal
    // and changes nothing.
    managerTree.setProperty (scaleOptionProperty, 1, nullptr);
    managerTree.setProperty (quantizedPitchesProperty, intArray (allowed), nullptr);
}

void PitchSequencerManager::setPlaybackSyncing (int value)
{
    // Stored without the lock. The tree write then comes back through managerPropertyChanged,
    // which stores the value again only when it is 0..2.
    playbackSyncing.store (value, std::memory_order_relaxed);

    const juce::ScopedLock sl (stateLock);
    managerTree.setProperty (playbackSyncingProperty, value, nullptr);
}

void PitchSequencerManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Property changes of modulesTree's children arrive here too; only moduleDataProperty is acted
    // on.
    if (tree == managerTree)
        managerPropertyChanged (property);
    else if (property == moduleDataProperty)
        moduleDataChanged (tree);
}

void PitchSequencerManager::managerPropertyChanged (const juce::Identifier& property)
{
    const auto value = managerTree.getProperty (property);

    // Each setter compares before locking, so an unchanged value, such as one the manager just
    // wrote itself, takes no lock.
    const auto setInt = [&] (int& member)
    {
        if (! isNumber (value) || (int) value == member)
            return;
        const juce::ScopedLock sl (stateLock);
        member = (int) value;
    };
    const auto setOptionalInt = [&] (std::optional<int>& member)
    {
        if (! isNumber (value))
            return;
        // A negative number clears the setting: -1 gives an empty optional, 60 gives 60.
        const auto newValue = (int) value < 0 ? std::optional<int>() : std::optional<int> ((int) value);
        if (newValue == member)
            return;
        const juce::ScopedLock sl (stateLock);
        member = newValue;
    };
    const auto setBool = [&] (bool& member)
    {
        // A void value is ignored; any other value converts to bool.
        if (value.isVoid() || (bool) value == member)
            return;
        const juce::ScopedLock sl (stateLock);
        member = (bool) value;
    };

    if (property == octaveProperty)
        setInt (context.Octave);
    else if (property == rootNoteProperty)
        setInt (context.RootNote);
    else if (property == sequenceLengthProperty)
        setInt (context.SequenceLength);
    else if (property == quantizedPitchesProperty)
    {
        // Each item goes through an int cast; an empty array becomes {0}, and the list is sorted
        // as in setQuantizedPitches.
        const auto* items = value.getArray();
        if (items == nullptr)
            return;

        juce::Array<int> pitches;
        for (const auto& item : *items)
            pitches.add ((int) item);
        if (pitches.isEmpty())
            pitches.add (0);
        pitches.sort();

        const juce::ScopedLock sl (stateLock);
        if (pitches != context.QuantizedPitches)
            context.QuantizedPitches = pitches;
    }
    else if (property == scaleOptionProperty)
    {
        // Only 1..8 is accepted, and any accepted change also marks the scale as set.
        if (! isNumber (value) || (int) value < 1 || (int) value > 8 || (int) value == context.ScaleOption)
            return;
        const juce::ScopedLock sl (stateLock);
        context.ScaleOption = (int) value;
        context.scaleHasBeenSet = true;
    }
    else if (property == sequenceLengthTypeProperty)
    {
        if (isNumber (value) && (int) value >= 1 && (int) value <= 3)
            setInt (context.SequenceLengthType);
    }
    else if (property == slideTimeProperty)
    {
        if (isNumber (value) && ! juce::approximatelyEqual ((double) value, slideTimeSetting))
            slideTimeSetting = (double) value;
    }
    else if (property == looperReverseProperty)
    {
        const auto* items = value.getArray();
        // An array of any length other than seven is ignored.
        if (items == nullptr || items->size() != (int) looperReverse.size())
            return;
        // Stored in order while each is 0..2; the first other value ends the update.
        for (int i = 0; i < items->size(); ++i)
        {
            // Example: {1, 2, 5, 0, 0, 0, 0} stores entries 0 and 1, stops at 5 and leaves the
            // rest as they were.
            const auto mode = (int) (*items)[i];
            if (mode < 0 || mode > 2)
                break;
            looperReverse[(size_t) i] = mode;
        }
    }
    else if (property == playbackSyncingProperty)
    {
        // A value outside 0..2 leaves the atomic unchanged.
        if (isNumber (value) && (int) value >= 0 && (int) value <= 2)
            playbackSyncing.store ((int) value, std::memory_order_relaxed);
    }
    else if (property == noteControlActiveProperty)
        setBool (noteControl.active);
    else if (property == noteControlLatchingProperty)
        setBool (noteControl.latching);
    else if (property == noteControlPauseOnStopProperty)
        setBool (noteControl.pauseOnStop);
    else if (property == noteControlStartNoteProperty)
        setOptionalInt (noteControl.startNote);
    else if (property == noteControlStopNoteProperty)
        setOptionalInt (noteControl.stopNote);
    else if (property == noteControlCcControlProperty)
        setOptionalInt (noteControl.controllerNumber);
}

void PitchSequencerManager::moduleDataChanged (juce::ValueTree& child)
{
    const auto* data = child.getProperty (moduleDataProperty).getArray();
    // The data must be an array of at least two items whose first is a number no greater than 13.
    if (data == nullptr || data->size() < 2 || ! isNumber ((*data)[0]) || (int) (*data)[0] < 0 || (int) (*data)[0] > lastModuleType)
        return;

    const auto text = (*data)[1].toString();
    const auto id = (int) child.getProperty (moduleIdProperty);

    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock structureScope (structureLock);
    if (auto* slot = findSlot (id))
    {
        const juce::ScopedLock moduleScope (slot->module->lock);
        // Reloads only when the text differs, so data the manager wrote from the module's own
        // state does not reload it.
        if (slot->module->getStateText() != text)
            slot->module->loadFromXmlText (text);
    }
}

void PitchSequencerManager::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != modulesTree)
        return;

    const auto* data = child.getProperty (moduleDataProperty).getArray();
    // Only children of modulesTree with a valid [type, text] array create a module.
    if (data == nullptr || data->size() < 2 || ! isNumber ((*data)[0]) || ! isModuleType ((int) (*data)[0]))
        return;

    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock structureScope (structureLock);

    // Within the chain: the child of a module just added, or a case nothing in this system makes.
    if (parent.indexOf (child) < (int) slots.size())
        return;

    ModuleSlot slot;
    slot.type = (int) (*data)[0];
    // The tree's id is reused, so this module's notices update this child.
    slot.id = (int) child.getProperty (moduleIdProperty);
    slot.module = createModule (slot.type, slot.id);
    if (slot.module == nullptr)
        return;

    // The stored state text is loaded before the slot joins the chain.
    slot.module->loadFromXmlText ((*data)[1].toString());
    slots.push_back (std::move (slot));
    moduleCount.store ((int) slots.size(), std::memory_order_release);
}

void PitchSequencerManager::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent != modulesTree)
        return;

    const juce::ScopedLock stateScope (stateLock);
    const juce::ScopedLock structureScope (structureLock);

    // Both the index and the id must match the slot; otherwise the chain is left as it is.
    if (index < 0 || index >= (int) slots.size() || (int) child.getProperty (moduleIdProperty) != slots[(size_t) index].id)
        return;

    // The slot is erased and the count published before the module is handed over for deletion on
    // the message thread.
    auto module = std::move (slots[(size_t) index].module);
    slots.erase (slots.begin() + index);
    moduleCount.store ((int) slots.size(), std::memory_order_release);
    retireModule (std::move (module));
}
