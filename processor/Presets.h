#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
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
    // The name given to the last preset load; empty until then. The link's thread writes it while
    // the editor may read it: other threads go through the two functions below, which lock.
    std::optional<juce::String> currentPresetName;
    void setCurrentPresetName (const juce::String& name);
    std::optional<juce::String> getCurrentPresetName() const;

    // Preset texts beyond these are not parsed (the link can send any text): the parser nests
    // one call per element level, and a preset is a few kilobytes two levels deep.
    static constexpr std::size_t maximumPresetTextBytes = 1024 * 1024;
    static constexpr int maximumPresetNesting = 32;
    // Whether a text is within both limits; looks at the tags only, without parsing.
    static bool isWithinPresetLimits (const juce::String& text);

private:
    std::array<juce::String, numStockPresets> stockPresetTexts;
    juce::CriticalSection currentNameLock;

    struct NameOrder
    {
        static int compareElements (const Preset& first, const Preset& second)
        {
            return first.name.compare (second.name);
        }
    };

    NameOrder nameOrder;
};
