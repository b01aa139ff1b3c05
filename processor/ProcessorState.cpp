#include "processor/PellitonV1AudioProcessor.h"

#include "link/OstrelMessageFormat.h"

namespace
{
// The instance id as stored: leading white space and one sign allowed, reading stops at the first
// other character, no digits give 0, and values beyond 32 bits saturate.
std::int64_t parseInstanceId (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    std::int64_t value = 0;
    while (juce::CharacterFunctions::isDigit (*p))
    {
        value = juce::jmin<std::int64_t> (value * 10 + (*p - '0'), (std::int64_t) std::numeric_limits<int>::max() + 1);
        ++p;
    }

    value = negative ? -value : value;
    return juce::jlimit<std::int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

// A stored value that is not a finite number ("nan", "inf", "1e999") would pass the parameters'
// range clamps and turn every output sample into NaN. Such a value counts as missing, except
// that the parameter keeps its current value rather than taking its default: the text is
// replaced by that value before the state is loaded.
void keepCurrentValuesForNonFiniteOnes (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idAttribute ("id"), valueAttribute ("value");

    // Every child is looked at: the parameter state reads "id" and "value" whatever the tag.
    for (auto* child : state.getChildIterator())
    {
        if (! child->hasAttribute (valueAttribute))
            continue;

        // Read as the parameter state reads it.
        const auto loaded = (float) juce::var (child->getStringAttribute (valueAttribute));
        if (std::isfinite (loaded))
            continue;

        if (auto* current = parameters.getRawParameterValue (child->getStringAttribute (idAttribute)))
            child->setAttribute (valueAttribute, juce::var ((double) current->load()).toString());
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> PellitonV1AudioProcessor::copyStateXml()
{
    // copyState flushes the parameters into the tree and copies it under the state's lock.
    return parameterState.copyState().createXml();
}

void PellitonV1AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = copyStateXml();
    xml->setAttribute (instanceIdAttribute, getInstanceId());
    copyXmlToBinary (*xml, destData);
}

void PellitonV1AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        if (xml->hasTagName (parameterState.state.getType()))
        {
            keepCurrentValuesForNonFiniteOnes (*xml, parameterState);
            parameterState.replaceState (juce::ValueTree::fromXml (*xml));
        }

        if (xml->hasAttribute (instanceIdAttribute))
        {
            const auto id = parseInstanceId (xml->getStringAttribute (instanceIdAttribute));
            if (id >= 0)
            {
                instanceId.store ((int) id, std::memory_order_relaxed);
                link.setInstanceId ((int) id); // the pipe is named after it
            }
        }
    }

    // A direction changed by a restore applies from the next block without the crossfade.
    currentReverse.store (readBool (reversePlayback), std::memory_order_relaxed);
}

juce::XmlElement PellitonV1AudioProcessor::getStateXml()
{
    auto xml = copyStateXml();
    xml->removeAttribute (instanceIdAttribute);
    return *xml;
}

void PellitonV1AudioProcessor::loadPreset (const juce::String& name, const juce::String& xmlText, bool resetLoops)
{
    // A text past the limits is not parsed, as one that does not parse.
    if (auto xml = Presets::isWithinPresetLimits (xmlText) ? juce::parseXML (xmlText) : nullptr)
    {
        if (xml->hasTagName (parameterState.state.getType()))
        {
            keepCurrentValuesForNonFiniteOnes (*xml, parameterState);
            parameterState.replaceState (juce::ValueTree::fromXml (*xml));
        }
    }

    currentReverse.store (readBool (reversePlayback), std::memory_order_relaxed);
    presets.setCurrentPresetName (name);

    if (resetLoops)
    {
        for (int i = 0; i < numSlots; ++i)
            stopLooper (getLooper (i));
        stopLooper (getRecorder());
        submitLooperCommand ({ LooperCommand::abandonRecording, nullptr });
    }
}

juce::String PellitonV1AudioProcessor::getStateMessageText()
{
    return getStateXml().toString();
}

void PellitonV1AudioProcessor::sendStateToPeers()
{
    OstrelMessage message;
    message.type = OstrelMessage::Type::state;
    message.stateXml = getStateMessageText();
    link.sendData (writeOstrelMessage (message));
}
