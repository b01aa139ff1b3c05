#pragma once

#include "sequencer/ModuleFactory.h"

#include "tests/sequencer/ModuleBlockBytes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace velmarin::test
{
// Loads a block as both the module's settings and its sequence position, as a restored state does.
inline void loadWholeBlock (MidiModule& module, const juce::MemoryBlock& data)
{
    module.loadModuleData (data);
    module.loadSequencePosition (data);
}

// The block cut or padded to each of `sizes` changes nothing: the module still serialises to `unchanged`.
inline void expectOtherSizesIgnored (MidiModule& module, const ModuleBlockBytes& block, std::initializer_list<size_t> sizes,
                                     const juce::MemoryBlock& unchanged)
{
    for (const auto size : sizes)
    {
        loadWholeBlock (module, block.resizedTo (size));
        EXPECT_EQ (module.serialiseModuleData(), unchanged) << size;
    }
}

// A fresh module restored from the XML state `module` writes, as a reopened project restores it.
template <typename Module>
std::unique_ptr<Module> restoredFromState (Module& module, SequencerContext& context)
{
    module.writeModuleState();
    auto restored = std::make_unique<Module> (&context, nullptr);
    restored->loadFromXmlText (module.getStateText());
    return restored;
}

// Loaded whole, the block serialises back to itself, and so does a module restored from the
// module's XML state.
template <typename Module>
void expectBlockRoundTrips (Module& module, SequencerContext& context, const ModuleBlockBytes& block)
{
    loadWholeBlock (module, block.get());
    EXPECT_EQ (module.serialiseModuleData(), block.get());
    EXPECT_EQ (restoredFromState (module, context)->serialiseModuleData(), block.get());
}

// A module restored from `module`'s XML state has the same settings and progression.
template <typename Module>
void expectSettingsSurviveTheState (Module& module, SequencerContext& context)
{
    const auto restored = restoredFromState (module, context);
    EXPECT_EQ (restored->serialiseModuleData(), module.serialiseModuleData());
    EXPECT_EQ (restored->getProgression(), module.getProgression());
}

// The factory makes `type` as a Module whose saved state is complete from the start and whose
// clone is a Module too.
template <typename Module>
void expectFactoryMakes (int type, SequencerContext& context)
{
    auto made = createBuiltInModule (type, &context, nullptr);
    ASSERT_NE (dynamic_cast<Module*> (made.get()), nullptr);
    EXPECT_EQ (made->getModuleXml().getNumChildElements(), 16);
    EXPECT_NE (dynamic_cast<Module*> (made->clone().get()), nullptr);
}
} // namespace velmarin::test
