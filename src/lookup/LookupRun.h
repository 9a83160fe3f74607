#pragma once

#include "lookup/HttpFetch.h"
#include "lookup/LookupConstants.h"
#include "lookup/Probe.h"

#include <QString>
#include <optional>
#include <string>

namespace quillon {

/// Where a lookup goes; a default-constructed one holds the program's own constants.
struct LookupEndpoints {
    std::string ReportHost = quillon::ReportHost;
    std::string ApiKey = ReportApiKey;
    ProbeSettings Probe;
    FetchOptions Fetch;
};

/// The background part of one lookup: probe, report request and summary. Nothing when the
/// probe finds no network path, the fetch brings no body or memory runs out. Shares nothing
/// with other runs.
std::optional<QString> RunLookup(const std::string& sha256Hex,
                                 const LookupEndpoints& endpoints = {});

} // namespace quillon
