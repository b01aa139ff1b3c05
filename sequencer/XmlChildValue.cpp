/*
 * Updates or creates an id-keyed child of parent. Only the first matching child is updated, and
 * children with the tag but another id are left alone.
 */
#include "sequencer/XmlChildValue.h"

juce::XmlElement* setChildValue (juce::XmlElement* parent, const juce::String& tag, const juce::String& id,
                                 const juce::String& value)
{
    if (parent == nullptr)
        return nullptr;

    for (auto* child : parent->getChildWithTagNameIterator (tag))
    {
        if (child->getStringAttribute ("id") == id)
        {
            child->setAttribute ("value", value);
            return child;
        }
    }

    auto* child = parent->createNewChildElement (tag);
    child->setAttribute ("id", id);
    child->setAttribute ("value", value);
    return child;
}
