/*
 * Reads the link registry into InstanceEntry values and chooses which one the companion talks to.
 * readInstances checks each line's pipe on disk and parses its name; chooseInstance then matches
 * an explicit target by pipe name first and by six-hex instance id second, or, with no target,
 * prefers the freshest live Velmarin line whose pipe exists. formatInstanceId gives the six-digit
 * upper-case form that the id lookup accepts.
 */
#include "InstanceDirectory.h"

#include "link/LinkPipeConnection.h"
#include "link/LinkRegistryFiles.h"

namespace velmarin::companion
{

namespace
{
constexpr const char* productName = "velmarin";

bool isSixHexDigits (const juce::String& text)
{
    return text.length() == 6 && text.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

void parsePipeName (InstanceEntry& entry)
{
    const auto parts = juce::StringArray::fromTokens (entry.pipeName, "_", {});

    // The name must split into exactly five tokens with a third of one to nine decimal digits,
    // which keeps getIntValue within int; otherwise the entry keeps its empty product and -1 id.
    // For example "p_velmarin_42_2_9" gives product "velmarin" and id 42.
    if (parts.size() != 5 || parts[2].isEmpty() || ! parts[2].containsOnly ("0123456789") || parts[2].length() > 9)
        return;

    entry.product = parts[1];
    entry.instanceId = parts[2].getIntValue();
}

std::vector<InstanceEntry> readInstances()
{
    std::vector<InstanceEntry> entries;

    for (const auto& line : LinkRegistryFiles().readRegistry())
    {
        InstanceEntry entry;
        entry.pipeName = line.pipeName;
        entry.refreshedAt = line.refreshedAt;
        // Whether the pipe exists is checked at read time, for each line.
        entry.pipeMissing = ! LinkPipeConnection::pipeExists (line.pipeName);
        parsePipeName (entry);
        entries.push_back (entry);
    }

    return entries;
}

juce::String formatInstanceId (int instanceId)
{
    // Only the low 24 bits show, so 255 prints "0000FF" and 0x1ABCDEF prints "ABCDEF".
    return juce::String::toHexString (instanceId & 0xFFFFFF).paddedLeft ('0', 6).toUpperCase();
}

std::optional<InstanceEntry> chooseInstance (const std::vector<InstanceEntry>& entries, const juce::String& target,
                                             std::int64_t now, juce::String& error)
{
    const InstanceEntry* best = nullptr;
    const auto consider = [] (const InstanceEntry*& chosen, const InstanceEntry& entry)
    {
        // Keeps the later refresh; on a tie the entry met first in file order stays.
        if (chosen == nullptr || entry.refreshedAt > chosen->refreshedAt)
            chosen = &entry;
    };

    if (target.isEmpty())
    {
        const InstanceEntry* freshestServed = nullptr;
        for (const auto& entry : entries)
        {
            // Only lines parsed as Velmarin and not stale count; best tracks all of them,
            // freshestServed only those with a pipe.
            if (entry.product == productName && ! entry.isStale (now))
            {
                consider (best, entry);
                if (! entry.pipeMissing)
                    consider (freshestServed, entry);
            }
        }

        // A line outlives its instance until it goes stale; one whose pipe is gone is passed over.
        if (freshestServed != nullptr)
            best = freshestServed;

        if (best == nullptr)
            error = "no running Velmarin instance is listed in the registry (see the list command)";
    }
    else
    {
        // An explicit target is matched regardless of staleness, product or a missing pipe.
        for (const auto& entry : entries)
            if (entry.pipeName == target)
                consider (best, entry);

        // The target is read as an id only when no pipe name matched; "00002A" gives 42, compared
        // with each parsed id.
        if (best == nullptr && isSixHexDigits (target))
        {
            const auto wanted = target.getHexValue32();

            for (const auto& entry : entries)
                if (entry.product == productName && entry.instanceId == wanted)
                    consider (best, entry);
        }

        if (best == nullptr)
            error = "no instance \"" + target + "\" is listed in the registry (see the list command)";
    }

    if (best == nullptr)
        return std::nullopt;

    // A copy is returned because best points into entries.
    return *best;
}

} // namespace velmarin::companion
