#include "lookup/LookupRun.h"

#include "lookup/ReportSummary.h"

#include <new>

namespace quillon {

std::optional<QString> RunLookup(const std::string& sha256Hex, const LookupEndpoints& endpoints)
{
    // The caller is a lookup's own thread: an exception leaving it would end the program,
    // while a lookup that runs out of memory should only come back empty, like any failure.
    try {
        if (!ProbeConnectivity(endpoints.probe))
            return std::nullopt; // no network path: no request at all
        const std::optional<std::vector<char>> body = FetchToMemory(
            ReportRequestUrl(endpoints.reportHost, sha256Hex, endpoints.apiKey), endpoints.fetch);
        if (!body)
            return std::nullopt;
        return SummariseReport(DecodeReportBody(*body));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon
