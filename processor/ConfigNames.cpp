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

    if (! file.existsAsFile())
        file.create();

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
    if (auto document = juce::parseXML (getConfigFile()))
        return document;

    auto document = createDefaultDocument();
    saveConfig (document.get());
    return document;
}

bool ConfigNames::replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    if (! target.getParentDirectory().isDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);
        if (! stream.openedOk())
            return false;

        stream.setPosition (0);
        stream.truncate();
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

    while (auto* child = document->getChildByName (tooltipsTag))
        document->removeChildElement (child, true);

    document->createNewChildElement (tooltipsTag)->setAttribute (valueAttribute, enabled ? "1" : "0");
    saveConfig (document.get());
    return true;
}
