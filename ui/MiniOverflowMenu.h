#pragma once

#include "ui/ButtonFontLookAndFeels.h"
#include "ui/SettingsOverlay.h"

// The narrow settings overlay, used at half size: the same settings over five pages, with larger
// text and full-width buttons. No manual link, no download, no keys.
class MiniOverflowMenu : public SettingsOverlay
{
public:
    MiniOverflowMenu (PellitonV1AudioProcessor&, juce::AudioProcessorValueTreeState&, PresetsComponent&);
    ~MiniOverflowMenu() override;

    void resized() override;

private:
    MiniOverflowMenuButtonLookAndFeel buttonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
