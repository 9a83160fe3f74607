#pragma once

#include "lookup/LookupConstants.h"

#include <string>

namespace quillon {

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
    std::string EchoAddress = EchoTarget;
    EchoWay Way = EchoWay::Any;
    /// The ping program, run directly (never through a shell).
    std::string PingProgram = "/bin/ping";
};

/// Yes when the host has an IPv4 address other than 127.0.0.1 on one of its interfaces and the
/// echo target answers one of at most two echo requests; no (without any request) when no such
/// address exists.
bool ProbeConnectivity(const ProbeSettings& settings = {});

} // namespace quillon
