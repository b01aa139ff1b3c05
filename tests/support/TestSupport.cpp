/*
 * Swaps HOME for a fresh temporary folder in the constructor. The destructor puts back the
 * previous value, or unsets HOME if there was none, and then deletes that folder with everything
 * in it.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <vector>

namespace velmarin::test
{
ScopedTemporaryHome::ScopedTemporaryHome()
{
    if (const auto* value = std::getenv ("HOME"))
    {
        hadPreviousHome = true;
        previousHome = value;
    }

    // mkdtemp: several test processes run at once and must never share a home.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velmarin-home-XXXXXX").getFullPathName();
    // The copy keeps the terminating null byte, because mkdtemp rewrites the XXXXXX in place in a
    // writable C string.
    std::vector<char> path (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
    home = juce::File (juce::String (mkdtemp (path.data())));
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
