#pragma once

#include "sequencer/ModulatorHost.h"

#include "tests/sequencer/MessagePump.h"

namespace velmarin::test
{
// A modulator host at 48 kHz and 120 bpm, where a quarter bar (the default step) is 24000
// samples, whose first module the tests set as the companion's module update does.
class ClockedModulatorHost
{
public:
    ClockedModulatorHost()
    {
        host.manager.context.setSampleRate (48000.0);
        host.manager.context.setTempo (120.0);
    }

    // Lets the chain's deferred change reports fire while the host still exists.
    ~ClockedModulatorHost() { pumpMessages (300); }

    // Makes a module of `type` with source's settings the first one; true when it took them.
    template <typename Module>
    bool applyFirstModule (int type, Module& source)
    {
        host.applyModulatorUpdate (0, 0, type, ModulatorProgression::defaultProgression(), source.serialiseModuleData());
        return dynamic_cast<Module*> (host.getFirstModule()) != nullptr;
    }

    ModulatorHost host;
};
} // namespace velmarin::test
