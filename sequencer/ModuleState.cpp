/*
 * Saves and restores a module's settings as MODULE_PARAM children keyed by an id attribute.
 * writeModuleState sets sixteen children in moduleXml, with the progression and the module data
 * written as base64 text. loadModuleState reads children back through range-checked helpers, keeps
 * in moduleXml a copy of each child it accepted, and then replaces an unsupported progression
 * type. loadFromXmlText screens the text before parsing and loads under the module's lock, and
 * getStateText returns moduleXml as it stands.
 */
#include "sequencer/MidiModule.h"

#include "sequencer/ModulatorProgressionFormat.h"
#include "sequencer/Utf8Text.h"
#include "sequencer/ModuleStateKeys.h"
#include "sequencer/XmlChildValue.h"

#include <cmath>
#include <cstring>

namespace
{
namespace keys = ModuleStateKeys;

juce::String boolText (bool value) { return value ? "1" : "0"; }

juce::MemoryBlock decodeBlock (const juce::String& text)
{
    // JUCE's decoder allocates the byte count before the "." as it stands: a negative count would
    // write through a failed allocation, a huge one claim gigabytes. A count that the characters
    // after the "." cannot carry is not JUCE's form at all, and gives an empty block.
    const auto dot = text.indexOfChar ('.');
    // Text without a dot is passed to the decoder unchecked.
    if (dot >= 0)
    {
        // getLargeIntValue keeps a count beyond the int range from wrapping to a small or negative
        // value.
        const auto count = text.substring (0, dot).getLargeIntValue();
        // Base64 carries 6 bits per character, rounded up to whole bytes: 8 characters after the
        // dot hold (8 × 6 + 7) / 8 = 6 bytes, so a count of 7 is refused.
        const auto capacity = ((juce::int64) (text.length() - dot - 1) * 6 + 7) / 8;
        if (count < 0 || count > capacity)
            return {};
    }

    // Otherwise a malformed text decodes as far as JUCE's decoder gets; the readers check sizes.
    juce::MemoryBlock block;
    block.fromBase64Encoding (text);
    return block;
}

juce::String progressionText (const ModulatorProgression& progression)
{
    juce::MemoryOutputStream stream;
    writeModulatorProgression (stream, progression);
    // The 47 binary bytes travel as base64, which decodeBlock and readModulatorProgression undo.
    return stream.getMemoryBlock().toBase64Encoding();
}

// JUCE 7's parser loops forever on a processing instruction followed by text inside an element
// ("<a><?p?>x</a>"). A module state has none besides its leading declaration.
bool hasProcessingInstructionInside (const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith ("<?"))
    {
        // Only the leading declaration is skipped, and a declaration with no "?>" is refused
        // outright.
        const auto declarationEnd = body.indexOf ("?>");
        if (declarationEnd < 0)
            return true;
        body = body.substring (declarationEnd + 2);
    }
    // Any later "<?" refuses the whole text, wherever it appears.
    return body.contains ("<?");
}

bool readInt (const juce::String& text, int low, int high, int& member)
{
    const auto value = text.getIntValue();
    // An out-of-range value leaves member unchanged and marks the child as not taken, so it is
    // also left out of moduleXml. getIntValue reads "abc" as 0, so that text is refused for
    // sequencer mode (1..3).
    if (value < low || value > high)
        return false;
    member = value;
    return true;
}

bool readBool (const juce::String& text, bool& member)
{
    // Any value above 0 reads as true and anything else as false; this helper never refuses, so
    // these children are always kept.
    member = text.getIntValue() > 0;
    return true;
}

// Reals take any finite value: an infinite or undefined length or velocity would reach the engine.
bool readReal (const juce::String& text, double& member)
{
    const auto value = text.getDoubleValue();
    if (! std::isfinite (value))
        return false;
    member = value;
    return true;
}
} // namespace

void MidiModule::writeModuleState()
{
    auto* xml = &moduleXml;
    const juce::String tag (keys::parameterTag);
    setChildValue (xml, tag, keys::sequencerMode, juce::String (sequencerMode));
    setChildValue (xml, tag, keys::keepOriginalNotes, boolText (gateSettings.generateModeKeepOriginalNotes));
    setChildValue (xml, tag, keys::resetOnMidi, boolText (gateSettings.generateModeResetOnMidi));
    setChildValue (xml, tag, keys::gateLengthType, juce::String (gateSettings.generateModeGateLengthType));
    setChildValue (xml, tag, keys::gateRelativeLength, juce::String (gateSettings.generateModeGateLengthRelativeLength));
    setChildValue (xml, tag, keys::gateSecondsLength, juce::String (gateSettings.generateModeGateLengthSecondsLength));
    setChildValue (xml, tag, keys::gateSyncedLength, juce::String (gateSettings.generateModeGateLengthSyncedLength));
    setChildValue (xml, tag, keys::velocity, juce::String (gateSettings.generateModeVelocity));
    setChildValue (xml, tag, keys::transposeType, juce::String (modifyModeTransposeType));
    setChildValue (xml, tag, keys::addingKeepOriginalNote, boolText (addingSettings.addingModeKeepOriginalNote));
    setChildValue (xml, tag, keys::addingTransposed, boolText (addingSettings.addingModeTranposed));
    setChildValue (xml, tag, keys::addingPolyphonic, boolText (addingSettings.addingModePolyphonic));
    setChildValue (xml, tag, keys::addingGated, boolText (addingSettings.addingModeGated));
    setChildValue (xml, tag, keys::addingProbability, juce::String (addingSettings.addingModeProbability));
    // The progression goes through its binary form and the module data through
    // serialiseModuleData, and both end as base64 text.
    setChildValue (xml, tag, keys::progression, progressionText (progression));
    setChildValue (xml, tag, keys::moduleData, serialiseModuleData().toBase64Encoding());
}

bool MidiModule::loadModuleState (const juce::XmlElement* element)
{
    // A null element fails before moduleXml is touched. Otherwise the old children are dropped
    // first, and only accepted ones are added back.
    if (element == nullptr)
        return false;

    moduleXml.deleteAllChildElements();

    // Children are read in document order, so for a repeated id the last one wins, and every
    // accepted copy is kept.
    for (auto* child : element->getChildWithTagNameIterator (keys::parameterTag))
    {
        const auto id = child->getStringAttribute ("id");
        const auto value = child->getStringAttribute ("value");
        // The progression and module data branches never clear taken, so their children are always
        // kept, even when decoding falls back to defaults.
        bool taken = true;

        if (id == keys::sequencerMode)                taken = readInt (value, 1, 3, sequencerMode);
        else if (id == keys::keepOriginalNotes)       taken = readBool (value, gateSettings.generateModeKeepOriginalNotes);
        else if (id == keys::resetOnMidi)             taken = readBool (value, gateSettings.generateModeResetOnMidi);
        else if (id == keys::gateLengthType)          taken = readInt (value, 1, 5, gateSettings.generateModeGateLengthType);
        else if (id == keys::gateRelativeLength)      taken = readReal (value, gateSettings.generateModeGateLengthRelativeLength);
        else if (id == keys::gateSecondsLength)       taken = readReal (value, gateSettings.generateModeGateLengthSecondsLength);
        else if (id == keys::gateSyncedLength)        taken = readInt (value, 0, 22, gateSettings.generateModeGateLengthSyncedLength);
        else if (id == keys::velocity)                taken = readReal (value, gateSettings.generateModeVelocity);
        else if (id == keys::transposeType)           taken = readInt (value, 0, 1, modifyModeTransposeType);
        else if (id == keys::addingKeepOriginalNote)  taken = readBool (value, addingSettings.addingModeKeepOriginalNote);
        else if (id == keys::addingTransposed)        taken = readBool (value, addingSettings.addingModeTranposed);
        else if (id == keys::addingPolyphonic)        taken = readBool (value, addingSettings.addingModePolyphonic);
        else if (id == keys::addingGated)             taken = readBool (value, addingSettings.addingModeGated);
        else if (id == keys::addingProbability)       taken = readReal (value, addingSettings.addingModeProbability);
        else if (id == keys::progression)
        {
            const auto block = decodeBlock (value);
            juce::MemoryInputStream stream (block, false);
            // A malformed or short block makes the reader fall back to the default or clamp, and
            // progression is replaced either way.
            progression = readModulatorProgression (stream);
        }
        else if (id == keys::moduleData)
        {
            // The settings first: a loaded start offset moves the positions, which must end as stored.
            const auto block = decodeBlock (value);
            loadModuleData (block);
            loadSequencePosition (block);
        }
        else
        {
            taken = false;
        }

        if (taken)
            moduleXml.addChildElement (new juce::XmlElement (*child));
    }

    // This runs after all children, so it covers a loaded type and an untouched one alike. If no
    // type in the list is supported, the default's clocked type stays.
    if (! isProgressionTypeSupported (progression.type))
    {
        progression = ModulatorProgression::defaultProgression();
        for (const auto type : { progressionClocked, progressionStatic, progressionNoteTriggered, progressionPerLoopCycle })
        {
            if (isProgressionTypeSupported (type))
            {
                progression.type = type;
                break;
            }
        }
    }

    // Returns true for any non-null element, even when no child was taken.
    return true;
}

void MidiModule::loadFromXmlText (const juce::String& text)
{
    // A string built from malformed UTF-8 would lead JUCE's parser past its end.
    const auto* utf8 = text.toRawUTF8();
    // strlen stops at the first zero byte, so anything after an embedded zero is dropped before
    // checking.
    const auto checkedText = decodeUtf8Text (utf8, std::strlen (utf8));
    // Refused text leaves the module exactly as it was, just like text that fails to parse.
    if (hasProcessingInstructionInside (checkedText))
        return;

    if (const auto element = juce::XmlDocument::parse (checkedText))
    {
        // The message thread serialises this module for its notices under the same lock.
        const juce::ScopedLock sl (lock);
        loadModuleState (element.get());
    }
}

juce::String MidiModule::getStateText() const
{
    // After a load this holds only the accepted children, not a fresh write of the current
    // settings.
    return moduleXml.toString();
}
