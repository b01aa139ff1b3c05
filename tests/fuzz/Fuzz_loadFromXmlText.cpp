// Any text loads into a module without a fault, and the state it leaves writes and loads again.
#include "tests/sequencer/SequencerTestModule.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    SequencerContext context;
    velmarin::test::SequencerTestModule module (&context, nullptr);
    module.loadFromXmlText (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
    module.writeModuleState();
    module.getStepLengthSamples();

    velmarin::test::SequencerTestModule copy (&context, nullptr, 0, { 0 });
    copy.loadFromXmlText (module.getStateText());
    copy.computeStepBoundaries (512);
    return 0;
}
