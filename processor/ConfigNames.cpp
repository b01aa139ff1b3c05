/*
 * Keeps a per-user settings file and a folder of user presets under the application-data
 * directory. Settings are an XML document with a tooltips child; loading falls back to a default
 * document that is then written out, and every write goes through replaceFileAtomically. Presets
 * are files named after the preset with spaces turned into underscores, and locatePresetFile
 * refuses names that would leave the folder. importPresets runs an asynchronous file chooser and
 * saves each parseable XML file as a preset, then calls the completion.
 */
#include "processor/ConfigNames.h"

juce::File ConfigNames::getConfigFolder() const
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile (makerFolderName)
                      .getChildFile (productFolderName);
    folder.createDirectory();
    return folder;
}

juce::File ConfigNames::getConfigFile() const
{
    auto folder = getConfigFolder();
    auto file = folder.getChildFile (settingsFileName);

    // Created empty: parsing an empty file fails, so loadConfig then writes the default document
    // into it.
    if (! file.existsAsFile())
        file.create();

    // The former settings file is deleted each time the settings file is looked up.
    auto former = folder.getChildFile (formerSettingsFileName);
    if (former.existsAsFile())
        former.deleteFile();

    return file;
}

std::unique_ptr<juce::XmlElement> ConfigNames::createDefaultDocument() const
{
    auto document = std::make_unique<juce::XmlElement> (rootTag);
    document->setAttribute ("Version", "1.0");
    document->createNewChildElement (tooltipsTag)->setAttribute (valueAttribute, "1");
    return document;
}

std::unique_ptr<juce::XmlElement> ConfigNames::loadConfig() const
{
    // A missing, empty or malformed file gives the default document.
    if (auto document = juce::parseXML (getConfigFile()))
        return document;

    auto document = createDefaultDocument();
    // The default is returned even when saving it fails.
    saveConfig (document.get());
    return document;
}

bool ConfigNames::replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    // A temporary file cannot be made in a folder that does not exist.
    if (! target.getParentDirectory().isDirectory())
        return false;

    // The text goes to a hidden temporary file beside the target and only then replaces it, so a
    // failed write leaves the old file untouched.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);
        if (! stream.openedOk())
            return false;

        // Truncating from position 0 makes the file hold exactly the new text, not text appended
        // to older contents.
        stream.setPosition (0);
        stream.truncate();
        // UTF-8 without a byte-order mark, line endings left as they are.
        stream.writeText (text, false, false, nullptr);
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool ConfigNames::saveConfig (const juce::XmlElement* element) const
{
    if (element == nullptr)
        return false;

    return replaceFileAtomically (getConfigFile(), element->toString());
}

bool ConfigNames::setTooltipsEnabled (bool enabled) const
{
    auto document = loadConfig();
    if (document == nullptr)
        return false;

    // Every tooltips child is removed, duplicates included, so exactly one remains after saving.
    while (auto* child = document->getChildByName (tooltipsTag))
        document->removeChildElement (child, true);

    document->createNewChildElement (tooltipsTag)->setAttribute (valueAttribute, enabled ? "1" : "0");
    return saveConfig (document.get());
}

//==============================================================================
juce::File ConfigNames::presetsFolder() const
{
    auto folder = getConfigFolder().getChildFile (presetsFolderName);
    folder.createDirectory();
    return folder;
}

bool ConfigNames::isUsablePresetName (const juce::String& name)
{
    // A separator or a leading dot would put the file elsewhere or hide it from the listing;
    // a blank name would list as nothing.
    return name.replaceCharacter ('_', ' ').trim().isNotEmpty()
        && ! name.containsAnyOf ("/\\")
        && ! name.startsWithChar ('.');
}

juce::String ConfigNames::presetNameFromFileName (const juce::String& fileName)
{
    const auto lastDot = fileName.lastIndexOfChar ('.');
    // Examples: "My_Preset.velmarin" gives "My_Preset", "a.b.c" gives "a.b", and ".x" stays ".x"
    // because its only dot is at index 0.
    return lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
}

namespace
{
// Where the preset of that name lives, or juce::File() when the name cannot become a plain file
// name inside the folder. Built from the full path rather than with getChildFile, which would
// read a leading '~' as a home folder.
juce::File locatePresetFile (const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    if (! ConfigNames::isUsablePresetName (name))
        return {};

    // Example: "Warm Pad" becomes "Warm_Pad" followed by the extension.
    const auto fileName = name.replaceCharacter (' ', '_') + extension;
    const juce::File file (juce::File::addTrailingSeparator (folder.getFullPathName()) + fileName);

    // Any name whose path resolves to another folder or another file name is refused.
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};

    return file;
}
} // namespace

juce::File ConfigNames::presetFileForName (const juce::String& name) const
{
    const auto file = locatePresetFile (presetsFolder(), name, presetExtension);

    // An empty placeholder file is created for a new name.
    if (file != juce::File() && ! file.exists())
        file.create();

    return file;
}

juce::Array<Presets::Preset> ConfigNames::listUserPresetFiles() const
{
    juce::Array<Presets::Preset> presets;
    const auto folder = presetsFolder();

    if (! folder.isDirectory())
        return presets;

    // Only the folder itself is searched, and hidden files are skipped.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                   false, "*" + presetExtension))
    {
        presets.add ({ presetNameFromFileName (file.getFileName()).replaceCharacter ('_', ' '),
                       file.loadFileAsString() });
    }

    return presets;
}

bool ConfigNames::savePreset (const juce::String& name, const juce::XmlElement& state) const
{
    const auto location = locatePresetFile (presetsFolder(), name, presetExtension);

    if (location == juce::File())
        return false;

    // Checked before presetFileForName creates a placeholder, so a failed save knows whether it
    // made that file.
    const auto existedBefore = location.exists();
    const auto target = presetFileForName (name);

    if (replaceFileAtomically (target, state.toString()))
        return true;

    // Never leave the empty placeholder behind: it would list as a preset that loads nothing.
    if (! existedBefore)
        target.deleteFile();

    return false;
}

void ConfigNames::importPresets (std::function<void()> completion)
{
    // Held in a member so the chooser outlives this call while it is shown asynchronously.
    chooserHolder = std::make_shared<juce::FileChooser> ("Supported filetypes: .velmarin", juce::File(),
                                                         "*" + presetExtension, true);

    auto* self = this;
    chooserHolder->launchAsync (juce::FileBrowserComponent::openMode
                                    | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::canSelectMultipleItems,
                                [self, completion = std::move (completion)] (const juce::FileChooser& chooser)
                                {
                                    self->importChosenFiles (chooser, completion);
                                });
}

int ConfigNames::importChosenFiles (const juce::FileChooser& chooser, const std::function<void()>& completion) const
{
    return importChosenFiles (chooser.getResults(), completion);
}

int ConfigNames::importChosenFiles (const juce::Array<juce::File>& files, const std::function<void()>& completion) const
{
    int imported = 0;

    for (const auto& file : files)
    {
        juce::XmlDocument document (file);
        const auto element = document.getDocumentElement();

        // Files that do not parse as XML are skipped.
        if (element == nullptr)
            continue;

        // The preset is named after the file's base name; an existing preset of that name is
        // replaced.
        if (savePreset (presetNameFromFileName (file.getFileName()), *element))
            ++imported;
    }

    // The completion runs once whatever the count, zero included.
    if (completion != nullptr)
        completion();

    return imported;
}
