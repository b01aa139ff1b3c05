#include "ui/SharedTypefaceLookAndFeel.h"

#include "ui/EmbeddedTypeface.h"

SharedTypefaceLookAndFeel::SharedTypefaceLookAndFeel() : typeface (createEmbeddedTypeface())
{
    auto& desktop = juce::Desktop::getInstance();
    previousDefault = &desktop.getDefaultLookAndFeel();
    desktop.setDefaultLookAndFeel (this);
    // Faces resolved under the previous default are cached by name; drop them so the embedded one applies.
    juce::Typeface::clearTypefaceCache();
}

SharedTypefaceLookAndFeel::~SharedTypefaceLookAndFeel()
{
    auto& desktop = juce::Desktop::getInstance();

    if (&desktop.getDefaultLookAndFeel() == this)
        desktop.setDefaultLookAndFeel (previousDefault.get());

    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr SharedTypefaceLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return typeface;
}
