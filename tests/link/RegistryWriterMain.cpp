// Writes registry and lock lines from a process of its own, for the concurrent-writer test:
// refreshes and claims <prefix>_0 .. <prefix>_<count-1> twice, then removes the odd ones.
#include "link/LinkRegistryFiles.h"

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const juce::String prefix (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();
    LinkRegistryFiles files;

    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i)
        {
            files.refreshRegistryEntry (prefix + "_" + juce::String (i));
            files.addLockEntry (prefix + "_" + juce::String (i));
        }

    for (int i = 1; i < count; i += 2)
    {
        files.removeRegistryEntry (prefix + "_" + juce::String (i));
        files.removeLockEntry (prefix + "_" + juce::String (i));
    }

    return 0;
}
