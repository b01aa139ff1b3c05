#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmarin::companion
{

// One line of the link registry, read as the companion sees it.
struct InstanceEntry
{
    juce::String pipeName;
    std::int64_t refreshedAt = 0;  // milliseconds since 1970; 0 when the line's time is unreadable
    juce::String product;          // the pipe name's product part ("velmarin"), empty when the name has another form
    int instanceId = -1;           // the pipe name's instance id, -1 when the name has another form
    // Nothing serves the pipe: its FIFOs do not exist. The line stays in the registry after its
    // instance unloads, until it goes stale.
    bool pipeMissing = false;

    // An instance refreshes its line every minute; a line much older than that belongs to an
    // instance that has ended.
    static constexpr std::int64_t staleAfterMs = 150000;
    bool isStale (std::int64_t now) const noexcept { return refreshedAt <= 0 || now - refreshedAt > staleAfterMs; }
};

// Reads a pipe name of the form prefix_product_id_2_time into entry's product and instance id.
void parsePipeName (InstanceEntry& entry);

// The registry's entries in file order, each with whether its pipe exists.
std::vector<InstanceEntry> readInstances();

// The instance id as the plug-in's settings overlay shows it: six upper-case hexadecimal digits.
juce::String formatInstanceId (int instanceId);

// Which pipe to talk to: target may be a pipe name, or an instance id of six hexadecimal digits
// (the settings overlay's form); an empty target means the most recently refreshed live Velmarin
// instance whose pipe exists (or, when no live line has a pipe, the most recently refreshed live
// line: an instance making its pipe afresh has none for a moment). Among several lines for one id
// the freshest wins. Nothing when no line fits; error then says why.
std::optional<InstanceEntry> chooseInstance (const std::vector<InstanceEntry>& entries, const juce::String& target,
                                             std::int64_t now, juce::String& error);

} // namespace velmarin::companion
