#include "processor/PellitonV1AudioProcessor.h"

void PellitonV1AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameterState.copyState();
    auto xml = state.createXml();
    xml->setAttribute (instanceIdAttribute, getInstanceId());
    copyXmlToBinary (*xml, destData);
}

void PellitonV1AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameterState.state.getType()))
            parameterState.replaceState (juce::ValueTree::fromXml (*xml));
}
