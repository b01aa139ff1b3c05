// Any payload is refused or read without touching memory past its end; an accepted one, written
// again, reads back and writes to the very same bytes.
#include "link/OstrelMessageFormat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto message = readOstrelMessage (juce::MemoryBlock (data, size));
    if (! message.has_value())
        return 0;

    const auto written = writeOstrelMessage (*message);
    const auto reread = readOstrelMessage (written);
    if (! reread.has_value() || writeOstrelMessage (*reread) != written)
        std::abort();
    return 0;
}
