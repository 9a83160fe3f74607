// Runs one connectivity probe and prints "yes" or "no", so that a test can run the probe as
// another (unprivileged) user: probe_tool WAY TARGET PING_PROGRAM [HOST_ADDRESS...]
// WAY is any, datagram, raw or ping; without host addresses the interface list is read.

#include "lookup/detail/ProbeDetail.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    using namespace quillon;
    if (argc < 4) {
        std::fputs("usage: probe_tool WAY TARGET PING_PROGRAM [HOST_ADDRESS...]\n", stderr);
        return 2;
    }
    ProbeSettings settings;
    const char* const way = argv[1];
    if (std::strcmp(way, "datagram") == 0)
        settings.Way = EchoWay::Datagram;
    else if (std::strcmp(way, "raw") == 0)
        settings.Way = EchoWay::Raw;
    else if (std::strcmp(way, "ping") == 0)
        settings.Way = EchoWay::PingProgram;
    else if (std::strcmp(way, "any") != 0)
        return 2;
    settings.EchoAddress = argv[2];
    settings.PingProgram = argv[3];
    std::vector<Ipv4Address> addresses;
    for (int i = 4; i < argc; ++i) {
        Ipv4Address address;
        if (::inet_pton(AF_INET, argv[i], address.data()) != 1)
            return 2;
        addresses.push_back(address);
    }
    const bool answered =
        argc > 4 ? ProbeConnectivity(settings, addresses) : ProbeConnectivity(settings);
    std::puts(answered ? "yes" : "no");
    return 0;
}
