#include "tests/support/TestSupport.h"

#include <cstdlib>

namespace velmarin::test
{
ScopedTemporaryHome::ScopedTemporaryHome()
{
    if (const auto* value = std::getenv ("HOME"))
    {
        hadPreviousHome = true;
        previousHome = value;
    }

    home = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("velmarin-home", "", false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    if (hadPreviousHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    home.deleteRecursively();
}

juce::File ScopedTemporaryHome::settingsFolder() const
{
    return home.getChildFile (".config").getChildFile ("TolvaneSound").getChildFile ("Velmarin");
}
} // namespace velmarin::test
