#include "lookup/Probe.h"

#include "lookup/LookupLog.h"
#include "lookup/detail/ProbeDetail.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/icmp.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quillon {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t EchoPayload[] = {0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20};
constexpr std::chrono::milliseconds EchoTimeout{220};
constexpr std::size_t ReplyBufferSize = 2012;
constexpr Ipv4Address Loopback = {127, 0, 0, 1};

constexpr std::uint8_t IcmpEchoReply = 0;
constexpr std::uint8_t IcmpEchoRequest = 8;
constexpr std::size_t IcmpHeaderSize = 8;

// The ping program waits EchoTimeout for the reply itself; this much more covers its start and
// exit on a busy machine before it is killed.
constexpr std::chrono::milliseconds PingGrace{500};

// The payload as iputils' ping spells a fill pattern, and the wait in its unit (seconds).
constexpr char PingPattern[] = "20002000200020";
constexpr char PingWait[] = "0.22";

enum class Attempt {
    Refused,  // this way is not open to us; another may be
    Failed,   // sent or tried, and no reply came
    Answered, // a reply to our own request arrived in time
};

/// Owns a socket or pidfd; closes it when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t RandomTag()
{
    std::uint16_t tag = 0;
    if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
        tag = static_cast<std::uint16_t>(::gettid() ^
                                         static_cast<int>(Clock::now().time_since_epoch().count()));
    return tag;
}

std::uint16_t ReadBigEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void WriteBigEndian16(std::uint8_t* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

/// Time left until deadline, as ppoll wants it; zero once it has passed.
timespec Remaining(Clock::time_point deadline)
{
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

/// The ICMP message in what a socket delivered: behind the IP header for a raw socket, the
/// whole datagram for an ICMP datagram socket. Null when it is too short to hold a header.
const std::uint8_t* IcmpMessage(const std::uint8_t* packet, std::size_t size, bool raw)
{
    std::size_t offset = 0;
    if (raw) {
        if (size < 20)
            return nullptr;
        offset = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    }
    if (size < offset + IcmpHeaderSize)
        return nullptr;
    return packet + offset;
}

/// One echo over an ICMP socket of the given type (SOCK_DGRAM or SOCK_RAW).
Attempt EchoBySocket(int type, in_addr target)
{
    const Descriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket)
        return Attempt::Refused;
    const bool raw = type == SOCK_RAW;
    if (raw) {
        // Everything ICMP that reaches the host comes to a raw socket; keep only echo replies.
        icmp_filter filter{};
        filter.data = ~(1U << IcmpEchoReply);
        ::setsockopt(socket.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }

    // A datagram socket replaces the identifier with its own and hands us only the replies
    // that carry it; a raw socket sends ours as it is.
    const std::uint16_t identifier = RandomTag();
    const std::uint16_t sequence = RandomTag();
    std::uint8_t request[IcmpHeaderSize + sizeof EchoPayload] = {IcmpEchoRequest};
    WriteBigEndian16(request + 4, identifier);
    WriteBigEndian16(request + 6, sequence);
    std::memcpy(request + IcmpHeaderSize, EchoPayload, sizeof EchoPayload);
    WriteBigEndian16(request + 2, InternetChecksum(request, sizeof request));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    const Clock::time_point deadline = Clock::now() + EchoTimeout;
    if (::sendto(socket.get(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(sizeof request))
        return Attempt::Failed;

    std::uint8_t reply[ReplyBufferSize];
    for (;;) {
        pollfd wait{socket.get(), POLLIN, 0};
        const timespec left = Remaining(deadline);
        const int ready = ::ppoll(&wait, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Attempt::Failed; // no reply in time
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(socket.get(), reply, sizeof reply, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Attempt::Failed; // for example an unreachable report on a datagram socket
        }
        const std::uint8_t* message = IcmpMessage(reply, static_cast<std::size_t>(got), raw);
        if (!message || from.sin_addr.s_addr != target.s_addr || message[0] != IcmpEchoReply)
            continue;
        if (raw && ReadBigEndian16(message + 4) != identifier)
            continue; // another program's echo
        if (ReadBigEndian16(message + 6) != sequence)
            continue;
        return Attempt::Answered;
    }
}

/// Reaps child; true when it exited with status 0.
bool ReapExitedWithZero(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Waits until child has ended or deadline has passed; true when it has ended (not yet reaped).
bool AwaitExit(pid_t child, Clock::time_point deadline)
{
    const Descriptor process(::pidfd_open(child, 0));
    if (process) {
        for (;;) {
            pollfd wait{process.get(), POLLIN, 0};
            const timespec left = Remaining(deadline);
            const int ready = ::ppoll(&wait, 1, &left, nullptr);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    }
    // Kernels before 5.3 have no pidfd: look every few milliseconds without reaping.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child)
            return true;
        if (Clock::now() >= deadline)
            return false;
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

/// Makes sure that the kernel keeps a child's exit status for us to read.
void KeepChildExitStatus()
{
    // An ignored SIGCHLD is passed on through exec, and some launchers start programs so; the
    // kernel then reaps ping the moment it ends, and waitpid finds no child to tell how it
    // ended. Nothing else in the program relies on it being ignored.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
            return;
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigemptyset(&standard.sa_mask);
        ::sigaction(SIGCHLD, &standard, nullptr);
    });
}

/// One echo through the system's ping program; its exit status 0 means a reply came.
Attempt EchoByPingProgram(const std::string& program, in_addr target)
{
    KeepChildExitStatus();
    char targetText[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &target, targetText, sizeof targetText))
        return Attempt::Failed;
    // clang-format off
    const char* const arguments[] = {
        "ping",
        "-n", "-q",        // numeric and quiet
        "-c", "1",         // one request
        "-s", "7",         // of 7 payload bytes: below 16 no timestamp is put in front
        "-p", PingPattern, // that hold the pattern
        "-W", PingWait,    // and wait 0.22 s for the reply
        targetText, nullptr};
    // clang-format on
    // ping reads its fractional wait in the C locale whatever it is given, but nothing else of
    // ours needs to reach it.
    const char* const environment[] = {"LC_ALL=C", nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return Attempt::Failed;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return Attempt::Failed;
    }
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // ping runs with a privilege of its own, and this process may hold descriptors open without
    // close-on-exec (libcurl opens its sockets so, and another lookup may be under way): it
    // gets its standard streams and nothing else.
    if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        return Attempt::Failed;
    }
    // The calling thread may block signals or the program may ignore some; ping needs neither.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const Clock::time_point deadline = Clock::now() + EchoTimeout + PingGrace;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes,
                      const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return Attempt::Failed; // no ping program here

    if (!AwaitExit(child, deadline))
        ::kill(child, SIGKILL); // not yet reaped, so the id is still this child's
    return ReapExitedWithZero(child) ? Attempt::Answered : Attempt::Failed;
}

/// Says how one echo went, for a reader of the lookup's log; returns attempt.
Attempt Logged(Attempt attempt, const char* way, const std::string& target)
{
    const char* const outcome = attempt == Attempt::Answered ? "answered"
                                : attempt == Attempt::Failed ? "no answer"
                                                             : "not allowed";
    qCDebug(LookupLog, "echo to %s by %s: %s", target.c_str(), way, outcome);
    return attempt;
}

} // namespace

std::vector<Ipv4Address> InterfaceAddresses()
{
    std::vector<Ipv4Address> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        Ipv4Address bytes;
        std::memcpy(bytes.data(), &address->sin_addr.s_addr, bytes.size());
        addresses.push_back(bytes);
    }
    ::freeifaddrs(list);
    return addresses;
}

bool ProbeConnectivity(const ProbeSettings& settings)
{
    // The interface list, not the host's own name: Debian maps that name to 127.0.1.1, which
    // would count as an address here although it says nothing about a network.
    return ProbeConnectivity(settings, InterfaceAddresses());
}

bool ProbeConnectivity(const ProbeSettings& settings, const std::vector<Ipv4Address>& hostAddresses)
{
    const bool beyondLoopback = std::any_of(hostAddresses.begin(), hostAddresses.end(),
                                            [](const Ipv4Address& a) { return a != Loopback; });
    if (!beyondLoopback) {
        qCDebug(LookupLog, "no network path: the host has no IPv4 address but 127.0.0.1");
        return false;
    }
    if (SendEchoProbe(settings) || SendEchoProbe(settings))
        return true;
    qCDebug(LookupLog, "no network path: %s did not answer two echo requests",
            settings.EchoAddress.c_str());
    return false;
}

bool SendEchoProbe(const ProbeSettings& settings)
{
    in_addr target{};
    const std::string& address = settings.EchoAddress;
    if (::inet_pton(AF_INET, address.c_str(), &target) != 1) {
        qCDebug(LookupLog, "no echo: %s is no IPv4 address", address.c_str());
        return false;
    }
    constexpr char DatagramWay[] = "datagram socket";
    constexpr char RawWay[] = "raw socket";
    constexpr char PingWay[] = "ping program";
    switch (settings.Way) {
    case EchoWay::Datagram:
        return Logged(EchoBySocket(SOCK_DGRAM, target), DatagramWay, address) == Attempt::Answered;
    case EchoWay::Raw:
        return Logged(EchoBySocket(SOCK_RAW, target), RawWay, address) == Attempt::Answered;
    case EchoWay::PingProgram:
        return Logged(EchoByPingProgram(settings.PingProgram, target), PingWay, address) ==
               Attempt::Answered;
    case EchoWay::Any:
        break;
    }
    // A stock desktop allows neither socket to a normal user (ping_group_range "1 0", no
    // CAP_NET_RAW); its ping program carries the capability instead.
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const Attempt attempt =
            Logged(EchoBySocket(type, target), type == SOCK_DGRAM ? DatagramWay : RawWay, address);
        if (attempt != Attempt::Refused)
            return attempt == Attempt::Answered;
    }
    return Logged(EchoByPingProgram(settings.PingProgram, target), PingWay, address) ==
           Attempt::Answered;
}

} // namespace quillon
