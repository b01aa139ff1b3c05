#pragma once

#include <juce_core/juce_core.h>

// Sets "value" on the first child of parent with this tag whose "id" is id, appending such a
// child ("id" then "value") when there is none. Returns the child, or null for a null parent.
juce::XmlElement* setChildValue (juce::XmlElement* parent, const juce::String& tag, const juce::String& id,
                                 const juce::String& value);
