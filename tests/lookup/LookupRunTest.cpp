/*
 * Runs RunLookup end to end. A network probe comes first: it checks the host's addresses and
 * echoes 127.0.0.1. Only when both pass does it fetch a report for a SHA-256 from the loopback
 * HTTPS server and turn it into a one-line summary. Each row stores a report under the digest of
 * its own tag, and may drop the host address, silence echo replies through a sysctl, withhold
 * trust or point at a closed port. The tests compare the summary, the exact request path, and the
 * lines logged under quillon.lookup when debug output is on.
 */
#include "lookup/detail/LookupRunDetail.h"

#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "Reports.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using quillon::test::LoopbackServer;
using quillon::test::TwoOfSixtySevenReport;

namespace {

// The key each request is expected to carry after apikey= in its path.
const std::string TestKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

/// A SHA-256 in the form the shell passes: 64 lowercase hex digits.
std::string Sha256Of(const QByteArray& seed)
{
    // toHex gives lowercase digits, two per byte, so 32 hash bytes become 64 characters.
    return QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().toStdString();
}

/// A port of 127.0.0.1 that nothing listens on: bound for a moment, then closed.
int ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 0 stands for failure here, and the caller checks it.
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port stays 0 if either bind (to port 0, so the kernel chooses) or getsockname fails.
    int port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

/// Collects what the lookup writes to its log category while it lives.
class LookupLogCapture {
public:
    // Installs Record process-wide and keeps the replaced handler, so other categories still reach
    // it.
    LookupLogCapture() { s_previous = qInstallMessageHandler(&Record); }
    ~LookupLogCapture()
    {
        // The previous handler is restored first, then the lines are cleared under the lock, so
        // the next capture starts empty.
        qInstallMessageHandler(s_previous);
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    LookupLogCapture(const LookupLogCapture&) = delete;
    LookupLogCapture& operator=(const LookupLogCapture&) = delete;

    // Returns a copy taken under the lock, so the caller may read it while lookups still log.
    static QStringList Lines()
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void Record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // A message can arrive with no category, so the pointer is checked first. Only the
        // category named exactly quillon.lookup is kept.
        if (context.category && qstrcmp(context.category, "quillon.lookup") == 0) {
            std::lock_guard lock(s_mutex);
            s_lines.append(text);
            return;
        }
        // All other messages go to the handler that was in place before the capture.
        s_previous(type, context, text);
    }

    // The state is static because a message handler is a plain function with no object. The mutex
    // guards s_lines, since lookups on several threads may log at once.
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class LookupRunTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void runs_data();
    void runs();
    void concurrentRuns();
    void logSaysWhy_data();
    void logSaysWhy();
    void logSilentByDefault();

private:
    /// Endpoints aimed at the loopback server; the probe's echo goes to 127.0.0.1.
    LookupEndpoints Endpoints(bool trustServer = true) const;
    /// The host's addresses as the probe sees them: 127.0.0.2 counts as a network address;
    /// 127.0.0.1 alone does not.
    static std::vector<Ipv4Address> HostAddresses(bool hostHasAddress = true);

    LoopbackServer m_server;
    bool m_privateNetwork = false;
};

void LookupRunTests::initTestCase()
{
    m_privateNetwork = quillon::test::EnterPrivateNetwork();
    if (!m_privateNetwork)
        qInfo("no private network namespace (needs root); staying on the host's loopback");
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
}

void LookupRunTests::init()
{
    m_server.clearRequests();
    // Echo replies are turned back on before each test, since rows of runs and logSaysWhy may turn
    // them off. The sysctl is written only inside the test's own namespace.
    if (m_privateNetwork)
        QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0"));
}

LookupEndpoints LookupRunTests::Endpoints(bool trustServer) const
{
    LookupEndpoints endpoints;
    // The origin of the HTTPS listener, so every lookup's request lands on that listener.
    endpoints.ReportHost = m_server.origin("https");
    endpoints.ApiKey = TestKey;
    endpoints.Probe.EchoAddress = "127.0.0.1";
    // Without this, only the platform's store is consulted. The server's certificate then fails
    // and no request is sent.
    if (trustServer)
        endpoints.Fetch.CaFile = m_server.authorityFile();
    return endpoints;
}

std::vector<Ipv4Address> LookupRunTests::HostAddresses(bool hostHasAddress)
{
    return {hostHasAddress ? Ipv4Address{127, 0, 0, 2} : Ipv4Address{127, 0, 0, 1}};
}

void LookupRunTests::runs_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("hostHasAddress");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<bool>("echoAnswered");
    QTest::addColumn<bool>("hasSummary");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("requests");

    QByteArray twelve = TwoOfSixtySevenReport;
    // The same report with positives 12, to check a two-digit count.
    twelve.replace("\"positives\": 2", "\"positives\": 12");

    // The one-digit summary begins with a space that the two-digit one lacks, so the count fills
    // two characters either way.
    QTest::newRow("2 of 67") << TwoOfSixtySevenReport << true << true << true << true
                             << " total: 67 / positives: 2  (LastScan: 2018-07-30 09:15:02)" << 1;
    QTest::newRow("two-digit positives")
        << twelve << true << true << true << true
        << "total: 67 / positives: 12  (LastScan: 2018-07-30 09:15:02)" << 1;
    // A response_code of 0 is expected to give the fixed text File_Unknown.
    QTest::newRow("file unknown to the service")
        << QByteArray(R"({"response_code": 0, "resource": "x", "verbose_msg": "not found"})")
        << true << true << true << true << "File_Unknown" << 1;
    // An object with none of the report's fields still gives a summary, with an empty scan time.
    QTest::newRow("no report at all")
        << QByteArray("{}") << true << true << true << true << "{} (LastScan: )" << 1;
    // An empty body gives no summary, though its request was sent.
    QTest::newRow("empty body") << QByteArray() << true << true << true << false << QString() << 1;
    QTest::newRow("only 127.0.0.1: no request")
        << TwoOfSixtySevenReport << false << true << true << false << QString() << 0;
    QTest::newRow("echo unanswered: no request")
        << TwoOfSixtySevenReport << true << true << false << false << QString() << 0;
    // The TLS check fails before any request, so the server records none.
    QTest::newRow("untrusted server")
        << TwoOfSixtySevenReport << true << false << true << false << QString() << 0;
}

void LookupRunTests::runs()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, hostHasAddress);
    QFETCH(bool, trustServer);
    QFETCH(bool, echoAnswered);
    QFETCH(bool, hasSummary);
    QFETCH(QString, summary);
    QFETCH(int, requests);

    if (!echoAnswered) {
        // Silencing the echo needs the test's own network namespace.
        if (!m_privateNetwork)
            QSKIP("needs a private network namespace (run as root)");
        QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1"));
    }
    // Each row's tag hashes to its own digest, so a report left by an earlier row never answers
    // this one.
    const std::string sha256 = Sha256Of(QTest::currentDataTag());
    m_server.setReport(QString::fromStdString(sha256), report);

    const std::optional<QString> result =
        RunLookup(sha256, Endpoints(trustServer), HostAddresses(hostHasAddress));
    QCOMPARE(result.has_value(), hasSummary);
    if (result)
        QCOMPARE(*result, summary);

    const auto seen = m_server.requests();
    QCOMPARE(seen.size(), requests);
    for (const auto& request : seen) {
        QCOMPARE(request.listener, QString("https"));
        // The path must hold exactly the digest and then the key, in that order, with nothing
        // more.
        QCOMPARE(request.path.toStdString(),
                 "/vtapi/v2/file/report?resource=" + sha256 + "&apikey=" + TestKey);
    }
}

void LookupRunTests::concurrentRuns()
{
    // As when the user presses "Get status" again for another file while a lookup still runs.
    constexpr int Count = 6;
    std::vector<std::string> digests;
    for (int i = 0; i < Count; ++i) {
        digests.push_back(Sha256Of(QByteArray::number(i)));
        QByteArray report = TwoOfSixtySevenReport;
        // Report i has positives i + 1 (1 to 6), so each summary shows whether its thread got its
        // own report.
        report.replace("\"positives\": 2", "\"positives\": " + QByteArray::number(i + 1));
        m_server.setReport(QString::fromStdString(digests.back()), report);
    }
    const LookupEndpoints endpoints = Endpoints();
    std::vector<std::optional<QString>> results(Count);
    std::vector<std::thread> threads;
    for (int i = 0; i < Count; ++i)
        threads.emplace_back([&results, &digests, endpoints, i] {
            results[i] = RunLookup(digests[i], endpoints, HostAddresses());
        });
    for (auto& thread : threads)
        thread.join();

    // The summary of each report: a one-digit count in place of the 2.
    const QString expected = " total: 67 / positives: %1  (LastScan: 2018-07-30 09:15:02)";
    for (int i = 0; i < Count; ++i) {
        QVERIFY(results[i].has_value());
        QCOMPARE(*results[i], expected.arg(i + 1));
    }
    // One request per lookup: none retried and none lost.
    QCOMPARE(m_server.requests().size(), Count);
}

void LookupRunTests::logSaysWhy_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("hostHasAddress");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<bool>("echoAnswered");
    QTest::addColumn<QStringList>("lines"); // each matches one of the log's lines

    // The log names the echo method used. Any of the three is accepted.
    const QString answered = "^echo to 127\\.0\\.0\\.1 by (datagram socket|raw socket|ping "
                             "program): answered$";
    QTest::newRow("empty body") << QByteArray() << true << true << false << true
                                << QStringList{answered, "HTTP status 200, 0 body bytes$",
                                               "^no answer: the body is empty$"};
    // Result 7 is libcurl's couldn't-connect code, and 60 below is its peer-certificate failure.
    // The text in brackets is not checked.
    QTest::newRow("refused port") << TwoOfSixtySevenReport << true << true << true << true
                                  << QStringList{answered,
                                                 "^transfer ended: libcurl result 7 \\(.+\\), HTTP "
                                                 "status 0, 0 body bytes$"};
    QTest::newRow("untrusted server") << TwoOfSixtySevenReport << true << false << false << true
                                      << QStringList{answered, "^transfer ended: libcurl result 60 "
                                                               "\\(.+\\), HTTP status 0, "};
    QTest::newRow("only 127.0.0.1")
        << TwoOfSixtySevenReport << false << true << false << true
        << QStringList{"^no network path: the host has no IPv4 address but 127\\.0\\.0\\.1$"};
    QTest::newRow("echo unanswered")
        << TwoOfSixtySevenReport << true << true << false << false
        << QStringList{"^echo to 127\\.0\\.0\\.1 by (datagram socket|raw socket|ping program): "
                       "no answer$",
                       "^no network path: 127\\.0\\.0\\.1 did not answer two echo requests$"};
}

void LookupRunTests::logSaysWhy()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, hostHasAddress);
    QFETCH(bool, trustServer);
    QFETCH(bool, refusedPort);
    QFETCH(bool, echoAnswered);
    QFETCH(QStringList, lines);

    if (!echoAnswered) {
        if (!m_privateNetwork)
            QSKIP("needs a private network namespace (run as root)");
        QVERIFY(quillon::test::WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1"));
    }
    const std::string sha256 = Sha256Of(QTest::currentDataTag());
    m_server.setReport(QString::fromStdString(sha256), report);
    LookupEndpoints endpoints = Endpoints(trustServer);
    if (refusedPort) {
        const int port = ClosedLoopbackPort();
        QVERIFY(port != 0);
        // Points the report host at a port nothing listens on, so the transfer fails at connect.
        endpoints.ReportHost = "https://127.0.0.1:" + std::to_string(port);
    }

    // Capture starts before debug output is enabled, and the rules are reset straight after the
    // lookup, so later tests run with the default rules.
    const LookupLogCapture capture;
    QLoggingCategory::setFilterRules(QStringLiteral("quillon.lookup.debug=true"));
    const std::optional<QString> result =
        RunLookup(sha256, endpoints, HostAddresses(hostHasAddress));
    QLoggingCategory::setFilterRules(QString());
    // Every row is a failure, so no summary is expected.
    QVERIFY(!result);

    const QStringList logged = LookupLogCapture::Lines();
    for (const QString& line : lines) {
        // Each expected line is a pattern that must match at least one logged line. Order and
        // extra lines do not matter.
        const QRegularExpression pattern(line);
        QVERIFY2(pattern.isValid(), qPrintable(line));
        const bool found = std::any_of(logged.begin(), logged.end(), [&](const QString& entry) {
            return pattern.match(entry).hasMatch();
        });
        QVERIFY2(found, qPrintable(line + " not among:\n" + logged.join(QChar(u'\n'))));
    }
}

void LookupRunTests::logSilentByDefault()
{
    // Lookups that fail in each of the ways above say nothing unless asked.
    const std::string sha256 = Sha256Of("silent");
    // An empty report makes the trusted lookup fail after its request is sent.
    m_server.setReport(QString::fromStdString(sha256), QByteArray());
    const LookupLogCapture capture;
    QVERIFY(!RunLookup(sha256, Endpoints(), HostAddresses()));
    QVERIFY(!RunLookup(sha256, Endpoints(false), HostAddresses()));
    // Three failure paths: an empty body, an untrusted server and no host address.
    QVERIFY(!RunLookup(sha256, Endpoints(), HostAddresses(false)));
    // With no debug rule set, none of the three writes a line.
    QCOMPARE(LookupLogCapture::Lines(), QStringList());
    QCOMPARE(m_server.requests().size(), 1); // the untrusted server's request was never sent
}

QTEST_GUILESS_MAIN(LookupRunTests)
#include "LookupRunTest.moc"
