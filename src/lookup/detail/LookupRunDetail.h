#pragma once

// The lookup for a host of given addresses, for tests that run it against loopback.

#include "lookup/LookupRun.h"
#include "lookup/detail/ProbeDetail.h"

#include <vector>

namespace quillon {

/// RunLookup on a host with these IPv4 addresses (in place of its interfaces' own).
std::optional<QString> RunLookup(const std::string& sha256Hex, const LookupEndpoints& endpoints,
                                 const std::vector<Ipv4Address>& hostAddresses);

} // namespace quillon
