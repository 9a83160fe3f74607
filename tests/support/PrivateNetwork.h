#pragma once

// Lets a test put its network traffic into a namespace of its own in which only loopback
// exists: nothing sent there can leave the machine, and the namespace's ICMP settings are the
// test's to change. Needs CAP_SYS_ADMIN (the tests run as root in CI).

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {

/// Moves the calling thread, and every thread and process it starts later, into a new network
/// namespace with loopback up; false (and nothing changed, or only loopback missing) on failure.
/// Call it on the main thread before any other thread of the test exists.
inline bool EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

/// Sets a sysctl of the caller's network namespace, named as under /proc/sys
/// ("net/ipv4/icmp_echo_ignore_all"); false when it cannot be written.
inline bool WriteSysctl(const char* name, const QByteArray& value)
{
    QFile file(QByteArray("/proc/sys/") + name);
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

} // namespace quillon::test
