#pragma once

#include <juce_core/juce_core.h>

namespace velmarin::test
{
// Points HOME (and so JUCE's per-user folders) at a fresh folder for the lifetime of the object,
// so that tests never touch the real user's files and can run in parallel.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    const juce::File& folder() const noexcept { return home; }
    juce::File settingsFolder() const;

private:
    juce::String previousHome;
    bool hadPreviousHome = false;
    juce::File home;
};
} // namespace velmarin::test
