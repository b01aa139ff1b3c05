/*
 * Turns a reply OstrelMessage into printable text: a state reply lists the PARAM children of its
 * XML, a module snapshot lists each entry's kind and size, and any other type is named from a
 * table indexed by its type value. moduleTypeName names module types from a second table, with
 * "unknown" outside it.
 */
#include "ReplyDescription.h"

#include <iterator>

namespace velmarin::companion
{

namespace
{
// Entry i names message type value i, so the order must follow the type's numbering.
const char* const messageTypeNames[] = { "module update", "snapshot request", "module snapshot", "MIDI", "reverse modes",
                                         "slide time", "pitch list", "playback", "playback sync", "state request",
                                         "state", "preset load" };

juce::String describeState (const juce::String& text)
{
    const auto xml = juce::parseXML (text);

    // Text that does not parse is reported only by its length.
    if (xml == nullptr)
        return "state: not XML (" + juce::String (text.length()) + " characters)";

    juce::StringArray lines;

    // Each direct PARAM child becomes an "id = value" line; a missing attribute prints as empty.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        lines.add ("  " + param->getStringAttribute ("id") + " = " + param->getStringAttribute ("value"));

    juce::String heading = "state: " + xml->getTagName() + " with " + juce::String (lines.size()) + " parameters";

    if (xml->hasAttribute ("ostrelId"))
        heading << ", instance id " << xml->getStringAttribute ("ostrelId");

    // The heading is put in front only after the loop, once the parameter count is known.
    lines.insert (0, heading);
    return lines.joinIntoString ("\n");
}

juce::String describeSnapshot (const OstrelMessage& message)
{
    juce::StringArray lines;
    lines.add ("module snapshot:");

    // The first entry is described as a module by its type name; the rest are numbered from 1 as
    // modulators.
    const auto& first = message.syncEntries[0];
    lines.add ("  first module: " + moduleTypeName (first.kind) + " (type " + juce::String (first.kind) + "), "
               + juce::String ((int) first.bytes.getSize()) + " bytes");

    for (size_t i = 1; i < message.syncEntries.size(); ++i)
    {
        const auto& entry = message.syncEntries[i];
        lines.add ("  modulator " + juce::String ((int) i) + ": kind " + juce::String (entry.kind) + ", "
                   + juce::String ((int) entry.bytes.getSize()) + " bytes");
    }

    lines.add ("  looper count: " + juce::String (message.syncLooperCount));
    return lines.joinIntoString ("\n");
}
} // namespace

juce::String moduleTypeName (int type)
{
    static const char* const names[] = { "none", "pitch shifter", "MIDI controller", "step sequencer", "Turing machine",
                                         "randomizer", "squares", "Brownian", "probability", "chord", "channels",
                                         "rhythm", "limiter", "timing" };

    // Type 3 gives "step sequencer"; -1 or 14 and above give "unknown".
    return type >= 0 && type < (int) std::size (names) ? juce::String (names[type]) : "unknown";
}

juce::String describeMessage (const OstrelMessage& message)
{
    // State and snapshot replies are checked before the table, so they get their full description.
    if (message.type == OstrelMessage::Type::state)
        return describeState (message.stateXml);

    if (message.type == OstrelMessage::Type::modulatorSync)
        return describeSnapshot (message);

    if (message.type >= 0 && message.type < (int) std::size (messageTypeNames))
        return juce::String ("message: ") + messageTypeNames[message.type];

    // A type outside the table prints its number, for example "message of type 40".
    return "message of type " + juce::String (message.type);
}

} // namespace velmarin::companion
