/*
 * Implements both scopes by saving and restoring per-thread globals: each constructor stores the
 * current value and installs its own, and the destructor puts the stored value back. Nested scopes
 * therefore unwind in order, and other threads never see them.
 */
#include "ClapCallScopes.h"

namespace velmarin::clap
{

namespace
{
thread_local const void* applyingOwner = nullptr;
thread_local int applyingIndex = -1;
thread_local const void* audioCallbackOwner = nullptr;
} // namespace

HostChangeScope::HostChangeScope (const void* owner, int parameterIndex) noexcept
    : previousOwner (applyingOwner), previousIndex (applyingIndex)
{
    applyingOwner = owner;
    applyingIndex = parameterIndex;
}

HostChangeScope::~HostChangeScope()
{
    applyingOwner = previousOwner;
    applyingIndex = previousIndex;
}

bool HostChangeScope::covers (const void* owner, int parameterIndex) noexcept
{
    // allParameters (-2) matches any index; otherwise the index must equal the one installed by
    // the innermost scope.
    return applyingOwner == owner && (applyingIndex == allParameters || applyingIndex == parameterIndex);
}

AudioCallbackScope::AudioCallbackScope (const void* owner) noexcept
    : previous (audioCallbackOwner)
{
    audioCallbackOwner = owner;
}

AudioCallbackScope::~AudioCallbackScope()
{
    audioCallbackOwner = previous;
}

bool AudioCallbackScope::isInside (const void* owner) noexcept
{
    return audioCallbackOwner == owner;
}

} // namespace velmarin::clap
