#include "link/FreshestRegistryLines.h"

#include "link/LinkRegistryFiles.h"

#include <algorithm>

namespace
{
// A CR LF between lines.
constexpr std::int64_t lineEndSize = 2;
} // namespace

FreshestRegistryLines::FreshestRegistryLines (std::int64_t maximum) : maximumSize (maximum) {}

bool FreshestRegistryLines::isStaler (const Line& a, const Line& b) noexcept
{
    if (a.alwaysKept != b.alwaysKept)
        return b.alwaysKept;
    if (a.refreshedAt != b.refreshedAt)
        return a.refreshedAt < b.refreshedAt;
    return a.position < b.position;
}

void FreshestRegistryLines::addLine (const juce::String& text, bool alwaysKept)
{
    Line line { LinkRegistryFiles::refreshTimeOf (text), nextPosition++, text,
                (std::int64_t) text.getNumBytesAsUTF8() + lineEndSize, alwaysKept };

    // A line that cannot fit even alone is no reason to drop others. One staler than a line
    // already dropped goes too, so that no line is kept while a fresher one went.
    if (line.size - lineEndSize > maximumSize || (anyDropped && ! isStaler (freshestDropped, line)))
        return;

    // With the stalest on top of the heap.
    const auto fresherFirst = [] (const Line& a, const Line& b) { return isStaler (b, a); };
    keptSize += line.size;
    kept.push_back (std::move (line));
    std::push_heap (kept.begin(), kept.end(), fresherFirst);

    // The last line has no line end.
    while (keptSize - lineEndSize > maximumSize)
    {
        std::pop_heap (kept.begin(), kept.end(), fresherFirst);
        keptSize -= kept.back().size;
        // Every line kept is fresher than every line dropped, so this is the freshest dropped.
        freshestDropped = std::move (kept.back());
        freshestDropped.text = {};
        anyDropped = true;
        kept.pop_back();
    }
}

void FreshestRegistryLines::endPendingLine()
{
    if (pendingTooLong)
        ++nextPosition; // dropped: it could never fit
    else
        addLine (juce::String::createStringFromData (pendingLine.data(), (int) pendingLine.size()));

    pendingLine.clear();
    pendingTooLong = false;
}

void FreshestRegistryLines::addBytes (const char* bytes, std::size_t size)
{
    const auto* position = bytes;
    const auto* end = bytes + size;

    if (! anyText && size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        position += 3;

    for (; position < end; ++position)
    {
        const auto character = *position;
        anyText = true;

        if (afterCarriageReturn)
        {
            afterCarriageReturn = false;
            if (character == '\n')
                continue;
        }

        if (character == '\r' || character == '\n')
        {
            endPendingLine();
            afterCarriageReturn = character == '\r';
        }
        else if ((std::int64_t) pendingLine.size() > maximumSize)
        {
            pendingTooLong = true; // held no further: memory stays bounded whatever the file holds
        }
        else
        {
            pendingLine += character;
        }
    }
}

juce::StringArray FreshestRegistryLines::takeLines (bool wholeFile)
{
    // Text that ends with a line end has one more, empty, line; a cut file's last line is a part.
    if (wholeFile && anyText)
        endPendingLine();

    std::sort (kept.begin(), kept.end(), [] (const Line& a, const Line& b) { return a.position < b.position; });

    juce::StringArray lines;
    lines.ensureStorageAllocated ((int) kept.size());
    for (auto& line : kept)
        lines.add (std::move (line.text));

    kept.clear();
    keptSize = 0;
    return lines;
}

void FreshestRegistryLines::keepFreshestWithin (juce::StringArray& lines, std::int64_t maximumSize, int alwaysKept)
{
    FreshestRegistryLines freshest (maximumSize);
    for (int i = 0; i < lines.size(); ++i)
        freshest.addLine (lines[i], i == alwaysKept);
    lines = freshest.takeLines();
}
