#pragma once

// The connectivity check's parts, for the lookup library and its tests.

#include "lookup/Probe.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quillon {

/// An IPv4 address as its four bytes in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

/// The IPv4 addresses of the host's interfaces; empty when the list cannot be read.
std::vector<Ipv4Address> InterfaceAddresses();

/// ProbeConnectivity for a host with these IPv4 addresses (in place of its interfaces' own).
bool ProbeConnectivity(const ProbeSettings& settings,
                       const std::vector<Ipv4Address>& hostAddresses);

/// One echo request to the target, waiting at most 220 ms for its reply; false when none came
/// or the request could not be sent.
bool SendEchoProbe(const ProbeSettings& settings);

} // namespace quillon
