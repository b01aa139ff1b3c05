#pragma once

// Thread-local markers that tell the parameter listeners where a change comes from.
// JUCE calls parameter listeners synchronously on the thread that sets the value,
// so a marker set around our own calls is enough to recognise them.

namespace velmarin::clap
{

// Around a change the host made: it must not come back to the host as a plug-in change.
class HostChangeScope
{
public:
    static constexpr int allParameters = -2;

    HostChangeScope (const void* owner, int parameterIndex) noexcept;
    ~HostChangeScope();

    HostChangeScope (const HostChangeScope&) = delete;
    HostChangeScope& operator= (const HostChangeScope&) = delete;

    // True inside a scope of this owner that covers the parameter.
    static bool covers (const void* owner, int parameterIndex) noexcept;

private:
    const void* previousOwner;
    int previousIndex;
};

// Around process() and params.flush: changes made in there leave at their end.
class AudioCallbackScope
{
public:
    explicit AudioCallbackScope (const void* owner) noexcept;
    ~AudioCallbackScope();

    AudioCallbackScope (const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator= (const AudioCallbackScope&) = delete;

    static bool isInside (const void* owner) noexcept;

private:
    const void* previous;
};

} // namespace velmarin::clap
