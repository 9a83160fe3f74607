// Any server answer gives "File_Unknown" or a summary of the fixed shape, never a crash.
#include "lookup/ReportSummary.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<char> body(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size);
    const QString report = quillon::DecodeReportBody(body);
    const QString summary = quillon::SummariseReport(report);
    if (summary == QLatin1String("File_Unknown"))
        return 0;
    if (!summary.contains(QLatin1String(" (LastScan: ")) || !summary.endsWith(QLatin1Char(')')))
        std::abort();
    // The window holds at most 30 units, grown only by " / " before each of at most three
    // " positives"; then come the 12-unit marker, at most 19 units of date and ")".
    if (summary.size() > 30 + 3 * 3 + 12 + 19 + 1)
        std::abort();
    return 0;
}
