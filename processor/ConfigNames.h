#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// Folder, file, tag and attribute names of the per-user settings file and the presets folder,
// and the operations on them. Every operation reads the disk afresh: other instances, in this
// process or others, share the same files without any lock.
struct ConfigNames
{
    std::shared_ptr<juce::FileChooser> chooserHolder;
    juce::String makerFolderName { "TolvaneSound" };
    juce::String productFolderName { "Velmarin" };
    juce::String presetsFolderName { "Presets" };
    juce::String settingsFileName { "config.user" };
    juce::String formerSettingsFileName { "config.txt" };
    juce::String presetExtension { ".velmarin" };
    juce::String rootTag { "config" };
    juce::String valueAttribute { "attr" };
    juce::String tooltipsTag { "tooltips" };
    juce::String scaleTag { "windowSize" };

    // The settings folder, created level by level when missing.
    juce::File getConfigFolder() const;
    // The settings file, created empty when missing; removes the former settings file.
    juce::File getConfigFile() const;
    // The parsed document, or a freshly saved default document when the file is empty or malformed.
    std::unique_ptr<juce::XmlElement> loadConfig() const;
    // Writes the whole document through a temporary file that then replaces the settings file,
    // so that a concurrent reader sees either the old or the new document, never a partial one.
    bool saveConfig (const juce::XmlElement* element) const;
    bool setTooltipsEnabled (bool enabled) const;

    std::unique_ptr<juce::XmlElement> createDefaultDocument() const;

    // Writes text to a temporary file beside target and renames it over target.
    static bool replaceFileAtomically (const juce::File& target, const juce::String& text);
};
