#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every parameter reports itself to the host as a meta-parameter: changing one may move others
// (macro mode switches the fade mode, tempo sync resets the jitter, presets replace everything).
template <typename ParameterBase>
class MetaParameter : public ParameterBase
{
public:
    using ParameterBase::ParameterBase;

    bool isMetaParameter() const override { return true; }
};
