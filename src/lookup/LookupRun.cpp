#include "lookup/LookupRun.h"

#include "lookup/ReportSummary.h"

namespace quillon {

std::optional<QString> RunLookup(const std::string& sha256Hex, const LookupEndpoints& endpoints)
{
    if (!ProbeConnectivity(endpoints.probe))
        return std::nullopt; // no network path: no request at all
    const std::optional<std::vector<char>> body =
        FetchToMemory(ReportRequestUrl(endpoints.reportHost, sha256Hex, endpoints.apiKey), endpoints.fetch);
    if (!body)
        return std::nullopt;
    return SummariseReport(DecodeReportBody(*body));
}

} // namespace quillon
