#pragma once

// What the tests' own plug-ins, written straight on the CLAP ABI, tell a host about themselves:
// one main audio port each way and one automatable parameter.

#include "plugin/ClapAbi.h"

#include <cstring>

namespace velmarin::test
{

inline bool describeMainPort (uint32_t index, uint32_t channels, clapabi::AudioPortInfo* info)
{
    if (index != 0 || info == nullptr)
        return false;

    *info = {};
    std::strcpy (info->name, "Main");
    info->flags = clapabi::audioPortIsMain;
    info->channelCount = channels;
    info->portType = channels == 1 ? clapabi::portMono : clapabi::portStereo;
    info->inPlacePair = clapabi::invalidId;
    return true;
}

inline bool describeParam (uint32_t index, clapabi::Id id, const char* name, double minValue, double maxValue,
                           double defaultValue, clapabi::ParamInfo* info)
{
    if (index != 0 || info == nullptr)
        return false;

    *info = {};
    info->id = id;
    info->flags = clapabi::paramIsAutomatable;
    std::strcpy (info->name, name);
    info->minValue = minValue;
    info->maxValue = maxValue;
    info->defaultValue = defaultValue;
    return true;
}

inline bool CLAPABI_CALL noValueText (const clapabi::Plugin*, clapabi::Id, double, char*, uint32_t) { return false; }
inline bool CLAPABI_CALL noTextValue (const clapabi::Plugin*, clapabi::Id, const char*, double*) { return false; }

} // namespace velmarin::test
