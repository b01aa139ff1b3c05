#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The overlays close on Escape pressed alone; with Shift, Ctrl or Alt it is left to the host.
inline bool isPlainEscape (const juce::KeyPress& key) noexcept
{
    const auto modifiers = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::escapeKey && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown()
        && ! modifiers.isAltDown();
}
