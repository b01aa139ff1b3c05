#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE resolves every font's typeface through the desktop's default look-and-feel only, so the
// embedded typeface has to come from the default. Every editor in the process shares this one
// default through a SharedResourcePointer: the first editor installs it, the last one to close
// restores whatever was the default before. It supplies the typeface and nothing else; each
// editor's own style (tooltips, their side and switch) lives on its own panel, so editors of
// different instances never see each other's settings.
class SharedTypefaceLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SharedTypefaceLookAndFeel();
    ~SharedTypefaceLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    const juce::Typeface::Ptr& getTypeface() const noexcept { return typeface; }

private:
    juce::Typeface::Ptr typeface;
    juce::WeakReference<juce::LookAndFeel> previousDefault;

    JUCE_DECLARE_NON_COPYABLE (SharedTypefaceLookAndFeel)
};
