#pragma once

#include "lookup/LookupConstants.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillon {

/// An IPv4 address as its four bytes in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

/// How one echo request reaches the network.
enum class EchoWay {
    Any,         ///< the first of the three below that the system allows, in that order
    Datagram,    ///< an unprivileged ICMP datagram socket (net.ipv4.ping_group_range)
    Raw,         ///< a raw ICMP socket (CAP_NET_RAW)
    PingProgram, ///< the system's ping program, which carries the privilege itself
};

/// Where the connectivity check looks; a default-constructed one is what the program uses.
struct ProbeSettings {
    /// Dotted IPv4 address that must answer the echo.
    std::string echoTarget = EchoTarget;
    /// Lists the host's IPv4 addresses; when empty, the interface list is read.
    std::function<std::vector<Ipv4Address>()> hostAddresses;
    EchoWay way = EchoWay::Any;
    /// The ping program, run directly (never through a shell).
    std::string pingProgram = "/bin/ping";
};

/// The IPv4 addresses of the host's interfaces; empty when the list cannot be read.
std::vector<Ipv4Address> InterfaceAddresses();

/// Yes when the host has an IPv4 address other than 127.0.0.1 and the echo target answers one
/// of at most two echo requests; no (without any request) when no such address exists.
bool ProbeConnectivity(const ProbeSettings& settings = {});

/// One echo request to the target, waiting at most 220 ms for its reply; false when none came
/// or the request could not be sent.
bool SendEchoProbe(const ProbeSettings& settings);

} // namespace quillon
