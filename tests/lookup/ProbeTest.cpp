/*
 * Tests the ICMP echo probe end to end, inside a private network namespace where loopback is the
 * only link. An IcmpWitness thread reads every ICMP packet from a raw socket, records the echo
 * requests and answers each one by a per-request script. It can send correct replies or misleading
 * ones that should not count as an answer. Each test sets the kernel's echo and ping_group_range
 * sysctls, starts a witness, runs the probe in this process as root or through probe_tool as
 * "nobody", then calls Finish to compare the requests seen and the result. initTestCase must
 * succeed, or init skips every test.
 */
#include "lookup/detail/ProbeDetail.h"

#include "ChildProcess.h"
#include "PrivateNetwork.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon;

namespace {

// The target answers inside the test's own network namespace; nothing goes further.
constexpr char Target[] = "127.0.0.1";
// The address CheckRequests expects as every request's destination.
constexpr Ipv4Address TargetAddress = {127, 0, 0, 1};
// Source address for the witness's misleading replies, so their sender differs from the target.
constexpr Ipv4Address OtherLoopback = {127, 0, 0, 3};
// The exact echo payload CheckRequests requires of every request, seven bytes and no more.
const QByteArray Payload("\x20\x00\x20\x00\x20\x00\x20", 7);
// Minimum time the rows expect for each unanswered attempt; a run with two silent attempts must
// last at least 2 * 220 = 440 ms.
constexpr qint64 AttemptMs = 220;
constexpr qint64 HangMs = 10000; // far beyond two attempts; only a hang gets here

/// How the witness answers one echo request that it sees.
enum class Response {
    None,             // stay silent (the kernel too, when told to ignore echoes)
    Answer,           // a proper echo reply from the target
    FromOtherAddress, // a reply with the right identifier, from 127.0.0.3
    OtherIdentifier,  // from the target, for another identifier
    OtherSequence,    // from the target, for another sequence number
    OtherType,        // a timestamp reply carrying the request's identifier and sequence
    ForeignThenAnswer // a reply from 127.0.0.3, then the proper one
};

// One echo request as the witness parsed it from the wire; source is where the witness sends its
// answer.
struct EchoRequest {
    Ipv4Address source{};
    Ipv4Address destination{};
    quint16 identifier = 0;
    quint16 sequence = 0;
    QByteArray payload;
};

// Sums the message as 16-bit big-endian words, pads an odd last byte with zero, folds carries back
// into the low 16 bits and complements the result. Example: bytes 08 00 01 become 0x0800 + 0x0100
// = 0x0900, which complements to 0xF6FF. A sum of 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF. The
// checksum field must be zero when this is called.
quint16 Checksum(const QByteArray& message)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < message.size(); i += 2) {
        const quint32 high = static_cast<quint8>(message[i]);
        const quint32 low = i + 1 < message.size() ? static_cast<quint8>(message[i + 1]) : 0;
        sum += high << 8 | low;
    }
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<quint16>(~sum);
}

// Builds an IPv4 socket address with port zero, copying the four address bytes in network order.
sockaddr_in SocketAddress(const Ipv4Address& address)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    std::memcpy(&result.sin_addr, address.data(), 4);
    return result;
}

/// Watches every ICMP message on the namespace's loopback through a raw socket, keeps the echo
/// requests, and answers them as its script says (request n gets script[n]).
class IcmpWitness {
public:
    // The thread starts only if both the raw socket and the wake eventfd opened; otherwise isValid
    // stays false and Finish has nothing to join.
    explicit IcmpWitness(QList<Response> script = {}) : m_script(std::move(script))
    {
        m_socket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        if (m_socket >= 0 && m_wake >= 0)
            m_thread = std::thread([this] { Watch(); });
    }
    // Finish joins the thread before the descriptors close, so Watch never polls a closed
    // descriptor.
    ~IcmpWitness()
    {
        Finish();
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_wake >= 0)
            ::close(m_wake);
    }
    IcmpWitness(const IcmpWitness&) = delete;
    IcmpWitness& operator=(const IcmpWitness&) = delete;

    // True while watching or after a clean Finish; false only if setup failed.
    bool isValid() const { return m_thread.joinable() || m_finished; }

    /// Takes in what has already arrived, stops, and returns every echo request seen.
    QList<EchoRequest> Finish()
    {
        // A second call finds the thread already joined and just returns the same list.
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            if (::write(m_wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
                qFatal("cannot wake the witness"); // joining would wait for ever
            m_thread.join();
            m_finished = true;
        }
        return m_requests;
    }

private:
    // Loops until the eventfd is signalled. A failed poll, such as one interrupted by a signal,
    // simply retries.
    void Watch()
    {
        for (;;) {
            pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
            // The timeout of -1 makes poll block until a packet or the wake signal arrives.
            if (::poll(waits, 2, -1) < 0)
                continue;
            // Everything our probe sent is queued by the time it returns: read it all first.
            ReadQueued();
            if (waits[1].revents & POLLIN)
                return;
        }
    }

    // Drains the raw socket without blocking and returns at the first empty read. Packets arrive
    // with their IP header, and anything that is not a complete echo request is skipped. This
    // includes the kernel's replies and the witness's own replies, whose types are 0 and 14.
    void ReadQueued()
    {
        unsigned char packet[4096];
        for (;;) {
            const ssize_t size = ::recv(m_socket, packet, sizeof packet, MSG_DONTWAIT);
            if (size <= 0)
                return;
            // The header length is the low nibble of the first byte in 32-bit words: a first byte
            // of 0x45 gives 5 * 4 = 20 bytes.
            const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
            const std::size_t total = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
            // Rejects truncated packets, packets too short for the 8-byte ICMP header, and any
            // type other than 8.
            if (total > static_cast<std::size_t>(size) || total < header + 8 || packet[header] != 8)
                continue; // not an echo request
            EchoRequest request;
            std::memcpy(request.source.data(), packet + 12, 4);
            std::memcpy(request.destination.data(), packet + 16, 4);
            request.identifier = static_cast<quint16>(packet[header + 4] << 8 | packet[header + 5]);
            request.sequence = static_cast<quint16>(packet[header + 6] << 8 | packet[header + 7]);
            request.payload = QByteArray(reinterpret_cast<const char*>(packet + header + 8),
                                         static_cast<qsizetype>(total - header - 8));
            // Request n takes script entry n; past the end of the script the witness stays silent.
            const Response response = m_script.value(m_requests.size(), Response::None);
            m_requests.append(request);
            Respond(request, response);
        }
    }

    // Each case names a reply that a careful probe must ignore, except Answer and the second send
    // of ForeignThenAnswer.
    void Respond(const EchoRequest& request, Response response)
    {
        switch (response) {
        case Response::None:
            return;
        case Response::Answer:
            return Send(request, request.destination, 0, request.identifier, request.sequence);
        case Response::FromOtherAddress:
            return Send(request, OtherLoopback, 0, request.identifier, request.sequence);
        case Response::OtherIdentifier:
            // The XOR changes every identifier, so it can never match the request's.
            return Send(request, request.destination, 0, request.identifier ^ 0x5a5a,
                        request.sequence);
        case Response::OtherSequence:
            // The value is truncated to 16 bits in Send, so a sequence of 65535 goes out as 0.
            return Send(request, request.destination, 0, request.identifier, request.sequence + 1);
        case Response::OtherType:
            return Send(request, request.destination, 14, request.identifier, request.sequence);
        case Response::ForeignThenAnswer:
            Send(request, OtherLoopback, 0, request.identifier, request.sequence);
            return Send(request, request.destination, 0, request.identifier, request.sequence);
        }
    }

    // Builds an ICMP message of the given type echoing the request's payload, then sends it from a
    // fresh raw socket bound to from. Binding picks the source address the probe sees. Failures
    // only warn, so the test then sees no answer instead of stopping.
    static void Send(const EchoRequest& request, const Ipv4Address& from, quint8 type,
                     int identifier, int sequence)
    {
        QByteArray message(8, '\0');
        message[0] = static_cast<char>(type);
        message[4] = static_cast<char>(identifier >> 8);
        message[5] = static_cast<char>(identifier);
        message[6] = static_cast<char>(sequence >> 8);
        message[7] = static_cast<char>(sequence);
        // The checksum covers header and payload, so it is computed after the payload is appended
        // and while bytes 2 and 3 are still zero.
        message += request.payload;
        const quint16 sum = Checksum(message);
        message[2] = static_cast<char>(sum >> 8);
        message[3] = static_cast<char>(sum);

        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        const sockaddr_in source = SocketAddress(from);
        const sockaddr_in destination = SocketAddress(request.source);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
            ::sendto(fd, message.constData(), static_cast<std::size_t>(message.size()), 0,
                     reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0)
            qWarning("the witness could not send its answer");
        if (fd >= 0)
            ::close(fd);
    }

    // Read by the watch thread while it runs; written only by the constructor and destructor.
    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;
    bool m_finished = false;
    QList<Response> m_script;
    QList<EchoRequest> m_requests; // written by the thread until it is joined
};

// Counts entries in /proc/self/fd, including "." and ".." and the descriptor opendir itself holds.
// The total is only meaningful compared with another call, which is how echoes uses it.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// answer is what the probe reported; elapsedMs covers the whole run, including process start-up
// when run as "nobody".
struct ProbeRun {
    bool answer = false;
    qint64 elapsedMs = 0;
};

// These names label the data rows and are also the way argument probe_tool takes. An unlisted enum
// value gives an empty string.
QString WayName(EchoWay way)
{
    switch (way) {
    case EchoWay::Any:
        return "any";
    case EchoWay::Datagram:
        return "datagram";
    case EchoWay::Raw:
        return "raw";
    case EchoWay::PingProgram:
        return "ping";
    }
    return {};
}

} // namespace

// Registers the types so addColumn and QFETCH can carry them through the data rows.
Q_DECLARE_METATYPE(EchoWay)
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(QList<Response>)
Q_DECLARE_METATYPE(Ipv4Address)
Q_DECLARE_METATYPE(QList<Ipv4Address>)

class ProbeTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void echoes_data();
    void echoes();
    void foreignReplies_data();
    void foreignReplies();
    void hostAddresses_data();
    void hostAddresses();
    void interfaceList();
    void fallback_data();
    void fallback();
    void hungPingProgramIsKilled();
    void pingInheritsOnlyItsStandardStreams();
    void pingAnswersWhenChildSignalIsIgnored();
    void concurrentProbes();

private:
    /// A ping program in dir that runs body as a shell script; its path.
    static QString FakePing(const QTemporaryDir& dir, const QString& body);
    /// Runs ProbeConnectivity with the test's target: in this process as root, or through
    /// probe_tool as the unprivileged user "nobody".
    ProbeRun Run(EchoWay way, const QList<Ipv4Address>& addresses, bool asNobody,
                 const QString& pingProgram = {});
    void CheckRequests(const QList<EchoRequest>& requests, int expected);

    // Set only when initTestCase gets through every step; init skips each test with m_skipReason
    // otherwise.
    bool m_ready = false;
    QString m_skipReason;
    // Copies of the system's ping, in a folder that everyone may enter: one with the file
    // capability cap_net_raw (as Debian 12 ships ping), one with none (as Debian 13 does, where
    // ping relies on the ICMP datagram socket that net.ipv4.ping_group_range grants).
    QTemporaryDir m_pings;
    // Full paths inside m_pings, filled by initTestCase and passed to the probe as its ping
    // program.
    QString m_capablePing;
    QString m_plainPing;
};

void ProbeTests::initTestCase()
{
    // Without root none of the setup can run, so the tests are skipped with a reason instead of
    // failing.
    if (::geteuid() != 0) {
        m_skipReason = "the probe tests need root: a private network namespace, raw sockets "
                       "to watch the wire, and a switch to an unprivileged user";
        return;
    }
    if (!quillon::test::EnterPrivateNetwork()) {
        m_skipReason = "no private network namespace could be made (unshare -n)";
        return;
    }
    QVERIFY(m_pings.isValid());
    // Others get read and search on the folder so the copies can be run as "nobody" through
    // probe_tool.
    QVERIFY(QFile::setPermissions(m_pings.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString systemPing = QStandardPaths::findExecutable("ping");
    QVERIFY2(!systemPing.isEmpty(), "no ping program: run scripts/deps.sh --tests");
    m_capablePing = m_pings.filePath("ping-cap-net-raw");
    m_plainPing = m_pings.filePath("ping-plain");
    for (const QString& copy : {m_capablePing, m_plainPing})
        QVERIFY(QFile::copy(systemPing, copy)); // a copy carries no file capability
    // Only one copy gets the capability, so the fallback rows can compare a capable ping with a
    // plain one.
    QCOMPARE(quillon::test::RunToEnd({"setcap", "cap_net_raw+ep", m_capablePing}), 0);
    m_ready = true;
}

void ProbeTests::init()
{
    // Each test starts from the same sysctls, since echoes and fallback change them and leave them
    // changed.
    if (!m_ready)
        QSKIP(qPrintable(m_skipReason));
    // Root's group may open ICMP datagram sockets; the kernel answers echoes.
    QVERIFY(quillon::test::WriteSysctl("net/ipv4/ping_group_range", "0 0"));
    QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0"));
}

// In process the probe gets the list directly. As "nobody" the arguments are the tool, the way
// name, the target, the ping program and then each address as text. A missing pingProgram means
// the capable copy.
ProbeRun ProbeTests::Run(EchoWay way, const QList<Ipv4Address>& addresses, bool asNobody,
                         const QString& pingProgram)
{
    ProbeRun run;
    QElapsedTimer timer;
    if (!asNobody) {
        ProbeSettings settings;
        settings.EchoAddress = Target;
        settings.Way = way;
        settings.PingProgram = (pingProgram.isEmpty() ? m_capablePing : pingProgram).toStdString();
        const std::vector<Ipv4Address> list(addresses.begin(), addresses.end());
        timer.start();
        run.answer = ProbeConnectivity(settings, list);
        run.elapsedMs = timer.elapsed();
        return run;
    }
    // probe_tool prints "yes" on an answer; any other output, including none from a failed start,
    // counts as no answer.
    QStringList arguments{QStringLiteral(QUILLON_PROBE_TOOL), WayName(way), Target,
                          pingProgram.isEmpty() ? m_capablePing : pingProgram};
    for (const Ipv4Address& address : addresses) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, address.data(), text, sizeof text);
        arguments << text;
    }
    QByteArray output;
    timer.start();
    // HangMs bounds the child, so a hung tool shows up as a long elapsed time rather than a stuck
    // test.
    if (quillon::test::RunAsNobody(arguments, &output, HangMs) != 0)
        qWarning("probe_tool did not run");
    run.elapsedMs = timer.elapsed();
    run.answer = output.trimmed() == "yes";
    return run;
}

// QCOMPARE returns from this helper on failure, so a wrong count stops the per-request checks but
// still fails the test.
void ProbeTests::CheckRequests(const QList<EchoRequest>& requests, int expected)
{
    QCOMPARE(requests.size(), expected);
    for (const EchoRequest& request : requests) {
        QCOMPARE(request.destination, TargetAddress);
        QCOMPARE(request.payload, Payload); // 20 00 20 00 20 00 20, nothing more
    }
}

// Rows per way: the kernel answering gives one request at once. Silence on both attempts gives two
// requests and at least 440 ms. A witness answering only the second request gives two requests and
// at least 220 ms.
void ProbeTests::echoes_data()
{
    QTest::addColumn<EchoWay>("way");
    QTest::addColumn<bool>("kernelAnswers");
    QTest::addColumn<QList<Response>>("script");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("minElapsedMs");

    for (const EchoWay way : {EchoWay::Datagram, EchoWay::Raw, EchoWay::PingProgram}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(WayName(way) + ": " + name));
        };
        *row("answered at once") << way << true << QList<Response>{} << true << 1 << 0LL;
        *row("never answered") << way << false << QList<Response>{} << false << 2 << 2 * AttemptMs;
        *row("second request answered")
            << way << false << QList<Response>{Response::None, Response::Answer} << true << 2
            << AttemptMs;
    }
}

void ProbeTests::echoes()
{
    QFETCH(EchoWay, way);
    QFETCH(bool, kernelAnswers);
    QFETCH(QList<Response>, script);
    QFETCH(bool, answer);
    QFETCH(int, requests);
    QFETCH(qint64, minElapsedMs);

    // With echoes ignored the kernel stays silent and only the witness's script can answer.
    QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", kernelAnswers ? "0" : "1"));
    // The ping program is what a normal user has; the sockets are tried here as root.
    const bool asNobody = way == EchoWay::PingProgram;
    IcmpWitness witness(script);
    QVERIFY(witness.isValid());
    const int descriptors = OpenDescriptors();
    const ProbeRun run = Run(way, {{127, 0, 0, 2}}, asNobody);
    CheckRequests(witness.Finish(), requests);
    QCOMPARE(run.answer, answer);
    QVERIFY2(run.elapsedMs >= minElapsedMs && run.elapsedMs < HangMs,
             qPrintable(QString::number(run.elapsedMs) + " ms"));
    // Only an in-process run can leak descriptors into this process, so the count is compared only
    // then.
    if (!asNobody)
        QCOMPARE(OpenDescriptors(), descriptors); // each attempt closed its socket
}

// Each misleading reply must be ignored, so the probe tries twice and fails. A foreign reply
// followed by the real one ends on the first attempt with one request.
void ProbeTests::foreignReplies_data()
{
    QTest::addColumn<EchoWay>("way");
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("requests");

    for (const EchoWay way : {EchoWay::Datagram, EchoWay::Raw}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(WayName(way) + ": " + name));
        };
        *row("reply from another address") << way << Response::FromOtherAddress << false << 2;
        *row("reply for another identifier") << way << Response::OtherIdentifier << false << 2;
        *row("reply for another sequence number") << way << Response::OtherSequence << false << 2;
        *row("timestamp reply instead of echo reply") << way << Response::OtherType << false << 2;
        *row("foreign reply, then the real one") << way << Response::ForeignThenAnswer << true << 1;
    }
}

void ProbeTests::foreignReplies()
{
    QFETCH(EchoWay, way);
    QFETCH(Response, response);
    QFETCH(bool, answer);
    QFETCH(int, requests);

    QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1"));
    // One script entry per attempt, so both attempts get the same reply.
    IcmpWitness witness({response, response});
    QVERIFY(witness.isValid());
    const ProbeRun run = Run(way, {{127, 0, 0, 2}}, false);
    CheckRequests(witness.Finish(), requests);
    QCOMPARE(run.answer, answer);
}

void ProbeTests::hostAddresses_data()
{
    QTest::addColumn<QList<Ipv4Address>>("addresses");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("requests");

    QTest::newRow("none") << QList<Ipv4Address>{} << false << 0;
    QTest::newRow("only 127.0.0.1") << QList<Ipv4Address>{{127, 0, 0, 1}} << false << 0;
    QTest::newRow("127.0.0.1 twice")
        << QList<Ipv4Address>{{127, 0, 0, 1}, {127, 0, 0, 1}} << false << 0;
    QTest::newRow("only 127.0.0.2") << QList<Ipv4Address>{{127, 0, 0, 2}} << true << 1;
    QTest::newRow("127.0.1.1 after 127.0.0.1")
        << QList<Ipv4Address>{{127, 0, 0, 1}, {127, 0, 1, 1}} << true << 1;
    QTest::newRow("1.0.0.127 (127.0.0.1 reversed)")
        << QList<Ipv4Address>{{1, 0, 0, 127}} << true << 1;
    QTest::newRow("a public address") << QList<Ipv4Address>{{192, 0, 2, 10}} << true << 1;
}

void ProbeTests::hostAddresses()
{
    QFETCH(QList<Ipv4Address>, addresses);
    QFETCH(bool, answer);
    QFETCH(int, requests);

    IcmpWitness witness;
    QVERIFY(witness.isValid());
    QCOMPARE(Run(EchoWay::Raw, addresses, false).answer, answer);
    CheckRequests(witness.Finish(), requests);
}

void ProbeTests::interfaceList()
{
    // The namespace starts with loopback only.
    QCOMPARE(InterfaceAddresses(), std::vector<Ipv4Address>{TargetAddress});
    ProbeSettings settings;
    settings.EchoAddress = Target;
    settings.Way = EchoWay::Raw;
    {
        IcmpWitness witness;
        QVERIFY(!ProbeConnectivity(settings));
        CheckRequests(witness.Finish(), 0);
    }

    // Adding an address to lo makes InterfaceAddresses list a second address, and the probe then
    // sends one request that the kernel answers.
    const QStringList address{"192.0.2.10/32", "dev", "lo"};
    QCOMPARE(quillon::test::RunToEnd(QStringList{"ip", "address", "add"} + address), 0);
    const std::vector<Ipv4Address> listed = InterfaceAddresses();
    QVERIFY(std::find(listed.begin(), listed.end(), Ipv4Address{192, 0, 2, 10}) != listed.end());
    {
        IcmpWitness witness;
        QVERIFY(ProbeConnectivity(settings));
        CheckRequests(witness.Finish(), 1);
    }
    // The address is removed so later tests again see loopback alone.
    QCOMPARE(quillon::test::RunToEnd(QStringList{"ip", "address", "del"} + address), 0);
}

void ProbeTests::fallback_data()
{
    QTest::addColumn<EchoWay>("way");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QByteArray>("pingGroupRange");
    QTest::addColumn<QString>("pingProgram");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("requests");

    const QString ping = m_capablePing;
    const QString noPing = "/nonexistent/ping";
    // A range covering every group, while "1 0" has its low end above its high end and so covers
    // none.
    const QByteArray everyGroup("0 2147483647");
    // Debian 12's own setting: no ICMP datagram sockets for nobody, ping carries cap_net_raw.
    QTest::newRow("user, Debian 12's setting: the ping program")
        << EchoWay::Any << true << QByteArray("1 0") << ping << true << 1;
    QTest::newRow("user, Debian 12's setting, no ping program")
        << EchoWay::Any << true << QByteArray("1 0") << noPing << false << 0;
    // Debian 13's: datagram sockets for every group, ping carries no capability.
    QTest::newRow("user, Debian 13's setting: datagram socket first")
        << EchoWay::Any << true << everyGroup << m_plainPing << true << 1;
    QTest::newRow("user, Debian 13's setting: the ping program uses the datagram socket too")
        << EchoWay::PingProgram << true << everyGroup << m_plainPing << true << 1;
    QTest::newRow("user, ping without capability outside ping_group_range")
        << EchoWay::PingProgram << true << QByteArray("1 0") << m_plainPing << false << 0;
    QTest::newRow("user in ping_group_range: datagram socket first")
        << EchoWay::Any << true << QByteArray("65534 65534") << noPing << true << 1;
    QTest::newRow("user may not open a raw socket")
        << EchoWay::Raw << true << QByteArray("65534 65534") << ping << false << 0;
    QTest::newRow("user outside ping_group_range gets no datagram socket")
        << EchoWay::Datagram << true << QByteArray("1 0") << ping << false << 0;
    // Root may use a raw socket even with no datagram sockets granted and no ping program.
    QTest::newRow("root outside ping_group_range: raw socket")
        << EchoWay::Any << false << QByteArray("1 0") << noPing << true << 1;
}

void ProbeTests::fallback()
{
    QFETCH(EchoWay, way);
    QFETCH(bool, asNobody);
    QFETCH(QByteArray, pingGroupRange);
    QFETCH(QString, pingProgram);
    QFETCH(bool, answer);
    QFETCH(int, requests);

    // This overrides the "0 0" that init set, for this row only.
    QVERIFY(quillon::test::WriteSysctl("net/ipv4/ping_group_range", pingGroupRange));
    IcmpWitness witness;
    QVERIFY(witness.isValid());
    QCOMPARE(Run(way, {{127, 0, 0, 2}}, asNobody, pingProgram).answer, answer);
    CheckRequests(witness.Finish(), requests);
}

void ProbeTests::hungPingProgramIsKilled()
{
    // A ping that never ends (as one given an unreadable wait does) must not outlive its attempt.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pids");
    const QString program = dir.filePath("ping");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // $$ is the shell's PID, and exec keeps it for sleep, so each recorded PID is the process that
    // must be killed.
    script.write(("#!/bin/sh\necho $$ >> '" + pidFile + "'\nexec /bin/sleep 60\n").toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const ProbeRun run = Run(EchoWay::PingProgram, {{127, 0, 0, 2}}, false, program);
    QVERIFY(!run.answer);
    QVERIFY(run.elapsedMs < HangMs);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const QList<QByteArray> started = pids.readAll().trimmed().split('\n');
    QCOMPARE(started.size(), 2); // one per attempt
    for (const QByteArray& pid : started)
        QVERIFY2(!QFile::exists("/proc/" + pid), pid.constData()); // killed and reaped
}

QString ProbeTests::FakePing(const QTemporaryDir& dir, const QString& body)
{
    // The program is always named "ping" in dir, and the owner-only permissions mean only root can
    // run it. Both callers run the probe in this process as root.
    const QString program = dir.filePath("ping");
    QFile script(program);
    if (!script.open(QIODevice::WriteOnly) || script.write(("#!/bin/sh\n" + body).toUtf8()) < 0)
        qFatal("cannot write the ping program");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

void ProbeTests::pingInheritsOnlyItsStandardStreams()
{
    // ping runs with a privilege of its own: of what this process holds open (libcurl opens its
    // sockets without close-on-exec, and lookups overlap), it must get nothing.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString listing = dir.filePath("descriptors");
    const QString program = FakePing(dir, "exec /bin/ls -l /proc/self/fd > '" + listing + "'\n");
    QFile marker(dir.filePath("held open"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    // A plain open without O_CLOEXEC, so only the probe's own handling can keep this descriptor
    // out of ping.
    const int held = ::open(QFile::encodeName(marker.fileName()).constData(), O_RDONLY);
    QVERIFY(held > 2);
    const ProbeRun run = Run(EchoWay::PingProgram, {{127, 0, 0, 2}}, false, program);
    ::close(held);
    QVERIFY(run.answer); // the listing ended well

    QFile seen(listing);
    QVERIFY(seen.open(QIODevice::ReadOnly));
    QStringList descriptors;
    for (const QString& line : QString::fromUtf8(seen.readAll()).split('\n')) {
        const qsizetype arrow = line.indexOf(" -> ");
        if (arrow < 0)
            continue;
        const QString target = line.mid(arrow + 4);
        if (target.startsWith("/proc/") && target.endsWith("/fd"))
            continue; // the listing's own look at the folder
        // From an ls -l line, keeps the last word before the arrow (the descriptor number) and the
        // target.
        descriptors.append(line.left(arrow).section(' ', -1) + " " + target);
    }
    // Only descriptors 0 to 2 may appear. Standard output is the listing because the script
    // redirects it; the other two are /dev/null.
    QCOMPARE(descriptors.join(", "), "0 /dev/null, 1 " + listing + ", 2 /dev/null");
}

void ProbeTests::pingAnswersWhenChildSignalIsIgnored()
{
    // An ignored SIGCHLD is passed on through exec, and some launchers start programs so. The
    // probe must still learn how ping ended: here it ends at once with "answered".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString started = dir.filePath("started");
    const QString program = FakePing(dir, "echo ran >> '" + started + "'\nexit 0\n");
    const QStringList ignoring{"/usr/bin/env", "--ignore-signal=CHLD"};

    // The child does start with the signal ignored (bit 17 of the mask, counted from 1).
    QByteArray status;
    QCOMPARE(quillon::test::RunToEnd(
                 ignoring + QStringList{"/bin/grep", "^SigIgn:", "/proc/self/status"}, &status),
             0);
    // The SigIgn value is a hexadecimal mask where signal n sets bit n - 1.
    const quint64 ignored = status.mid(status.indexOf(':') + 1).trimmed().toULongLong(nullptr, 16);
    QVERIFY2(ignored & (quint64(1) << (SIGCHLD - 1)), status.constData());

    QByteArray output;
    // probe_tool runs under env with SIGCHLD ignored and way "ping". It must print "yes" after
    // exactly one run of the script.
    QCOMPARE(quillon::test::RunToEnd(
                 ignoring + QStringList{QUILLON_PROBE_TOOL, "ping", Target, program, "127.0.0.2"},
                 &output, HangMs),
             0);
    QFile runs(started);
    QVERIFY(runs.open(QIODevice::ReadOnly));
    QCOMPARE(runs.readAll(), QByteArray("ran\n")); // one attempt, answered
    QCOMPARE(output.trimmed(), QByteArray("yes"));
}

void ProbeTests::concurrentProbes()
{
    // Probes share nothing: each finds its own reply among the others' on the same loopback.
    constexpr int PerWay = 4;
    IcmpWitness witness;
    QVERIFY(witness.isValid());
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    // Four Datagram and four Raw probes run at once, and the kernel answers all of them since init
    // left echoes on.
    for (const EchoWay way : {EchoWay::Datagram, EchoWay::Raw}) {
        for (int i = 0; i < PerWay; ++i) {
            threads.emplace_back([way, &answered] {
                ProbeSettings settings;
                settings.EchoAddress = Target;
                settings.Way = way;
                if (ProbeConnectivity(settings, {{127, 0, 0, 2}}))
                    ++answered;
            });
        }
    }
    for (auto& thread : threads)
        thread.join();
    // Every probe must both answer and send exactly one request, so none took another's reply or
    // retried.
    QCOMPARE(answered.load(), 2 * PerWay);
    CheckRequests(witness.Finish(), 2 * PerWay);
}

// Builds a main with a QCoreApplication, and the moc include is needed because the test class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(ProbeTests)
#include "ProbeTest.moc"
