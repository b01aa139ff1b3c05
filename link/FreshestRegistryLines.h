#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// Keeps a registry within a size: of the lines given to it, in file order, the freshest (by the
// refresh time each line carries; a line without one is the stalest, and of two equally fresh the
// earlier in the file is the staler) that, joined with CR LF, fit within maximumSize. A line is
// dropped only for fresher ones, so the stalest always go first. Only the kept lines are held, so
// a file of any size can be fed through it in pieces.
class FreshestRegistryLines
{
public:
    explicit FreshestRegistryLines (std::int64_t maximumSize);

    // The next line of the registry. One marked alwaysKept counts as fresher than any other.
    void addLine (const juce::String& line, bool alwaysKept = false);

    // The next bytes of a registry file, split into lines as LinkRegistryFiles::splitLines splits
    // text; each line is read as the framework reads text, and a UTF-8 byte-order mark at the very
    // start is skipped (a UTF-16 file is not recognised).
    void addBytes (const char* bytes, std::size_t size);

    // The kept lines in file order. wholeFile: the bytes fed were the whole file; otherwise the
    // file was cut short and its last line, which may be a part of one, is dropped.
    juce::StringArray takeLines (bool wholeFile = true);

    // Drops the stalest of lines, never the one at alwaysKept, until they fit within maximumSize.
    static void keepFreshestWithin (juce::StringArray& lines, std::int64_t maximumSize, int alwaysKept);

private:
    struct Line
    {
        std::int64_t refreshedAt;
        std::int64_t position;
        juce::String text;
        std::int64_t size; // as written, with its line end
        bool alwaysKept;
    };

    // The order in which lines are dropped: a is dropped before b.
    static bool isStaler (const Line& a, const Line& b) noexcept;
    void endPendingLine();

    const std::int64_t maximumSize;
    std::vector<Line> kept; // a heap, the stalest on top
    std::int64_t keptSize = 0;
    std::int64_t nextPosition = 0;
    bool anyDropped = false;
    Line freshestDropped {};

    std::string pendingLine;
    bool pendingTooLong = false;
    bool afterCarriageReturn = false;
    bool anyText = false;
};
