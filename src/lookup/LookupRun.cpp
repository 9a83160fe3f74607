#include "lookup/LookupRun.h"

#include "lookup/ReportSummary.h"
#include "lookup/detail/LookupRunDetail.h"
#include "lookup/detail/ProbeDetail.h"

#include <new>

namespace quillon {

std::optional<QString> RunLookup(const std::string& sha256Hex, const LookupEndpoints& endpoints)
{
    // The interface list is read under the same guard as the rest of the lookup (see below).
    try {
        return RunLookup(sha256Hex, endpoints, InterfaceAddresses());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QString> RunLookup(const std::string& sha256Hex, const LookupEndpoints& endpoints,
                                 const std::vector<Ipv4Address>& hostAddresses)
{
    // The caller is a lookup's own thread: an exception leaving it would end the program,
    // while a lookup that runs out of memory should only come back empty, like any failure.
    try {
        if (!ProbeConnectivity(endpoints.Probe, hostAddresses))
            return std::nullopt; // no network path: no request at all
        const std::optional<std::vector<char>> body = FetchToMemory(
            ReportRequestUrl(endpoints.ReportHost, sha256Hex, endpoints.ApiKey), endpoints.Fetch);
        if (!body)
            return std::nullopt;
        return SummariseReport(DecodeReportBody(*body));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon
