#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/Presets.h"

#include <functional>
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

    //==============================================================================
    // Preset files: one state XML document per preset in the presets folder, named after the
    // preset with spaces as underscores plus the preset extension.

    // The presets folder inside the settings folder, created when missing.
    juce::File presetsFolder() const;
    // The file for a preset name, created empty when missing. A name that cannot become a plain
    // file name inside the folder gives juce::File() and creates nothing.
    juce::File presetFileForName (const juce::String& name) const;
    // One entry per preset file in the folder, in listing order; the name comes from the file's
    // own name with underscores shown as spaces. Hidden files (temporary files among them) are
    // not listed.
    juce::Array<Presets::Preset> listUserPresetFiles() const;
    // Writes the state as the preset's file, replacing any preset of that name. Returns false,
    // and leaves every file as it was, for an unusable name or a write that fails.
    bool savePreset (const juce::String& name, const juce::XmlElement& state) const;
    // Opens the import chooser and returns at once; completion runs on the message thread
    // once the chosen files are imported, also when the dialog was cancelled.
    void importPresets (std::function<void()> completion);
    // The chooser's completion: imports every chosen file that parses as XML, under the file's
    // own name; returns how many were stored.
    int importChosenFiles (const juce::FileChooser& chooser, const std::function<void()>& completion) const;
    int importChosenFiles (const juce::Array<juce::File>& files, const std::function<void()>& completion) const;

    // Whether a preset name makes a plain, visible file name inside the presets folder: not blank
    // (underscores count as spaces), no path separator, no leading '.'.
    static bool isUsablePresetName (const juce::String& name);
    // The preset name a file's own name stands for: the text before its last '.', underscores kept.
    static juce::String presetNameFromFileName (const juce::String& fileName);
};
