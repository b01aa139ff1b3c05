#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>

struct ConfigNames;

// The preset store: the nine built-in presets and the user's preset files. The files themselves
// are handled by ConfigNames, which knows the folder; nothing here is cached between calls.
// Message thread only.
class Presets
{
public:
    // A preset as it is handed around: the name shown to the user and its state XML text.
    struct Preset
    {
        juce::String name;
        juce::String xml;
    };

    static constexpr int numStockPresets = 9;

    Presets (ConfigNames* config, std::function<juce::XmlElement()> stateFunction);

    // The built-in presets, always the same nine in the same order.
    juce::Array<Preset> stockPresets() const;
    // The user's preset files, sorted by name (case-sensitive: upper case before lower case).
    juce::Array<Preset> userPresets() const;

    // Folder and file names and the preset-file operations (save, import, folder).
    ConfigNames* config = nullptr;
    // Produces the current state XML; the processor points it at its own state.
    std::function<juce::XmlElement()> stateFunction;
    // The name given to the last preset load; empty until then.
    std::optional<juce::String> currentPresetName;

private:
    std::array<juce::String, numStockPresets> stockPresetTexts;

    struct NameOrder
    {
        static int compareElements (const Preset& first, const Preset& second)
        {
            return first.name.compare (second.name);
        }
    };

    NameOrder nameOrder;
};
