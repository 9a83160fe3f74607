/*
 * Drives FetchToMemory end to end against LoopbackServer's plain, TLS and proxy listeners.
 * initTestCase enters a private network namespace when it can, clears proxy variables, loads
 * libcurl through InitialiseFetching and starts the server once. init clears the proxy variables
 * and the server's request log before each test, so every count of seen requests starts from zero.
 * Tests compare the returned body (an empty optional when there is none), the capacity the fetch
 * reports, and the requests the server recorded. Those records cover headers, ALPN, proxy use,
 * overlapping threads and the process's SIGPIPE handling.
 */
#include "lookup/detail/FetchDetail.h"

#include "LoopbackServer.h"
#include "MappedFiles.h"
#include "PrivateNetwork.h"

#include <QtTest>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using quillon::test::LoopbackServer;
using quillon::test::MapsContain;
using quillon::test::PatternBody;
using quillon::test::ToBytes;

namespace {

// What loopback_server.py sends for its error pages.
const QByteArray Page404 = "<html><body><h1>404 Not Found</h1></body></html>\n";
const QByteArray Page500 = "<html><body><h1>500 Internal Server Error</h1></body></html>\n";

// These are all the variables a proxies row may set. init unsets every one, so one row's proxy
// cannot carry into the next test.
const char* const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

/// A loopback port with nothing listening on it.
int ClosedPort()
{
    // Binding to port 0 lets the kernel pick a free port, read back by getsockname. The socket is
    // closed at once, so nothing listens there when a row connects, though nothing holds the port
    // either.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        qFatal("cannot find a free port");
    ::close(fd);
    // sin_port is in network byte order, so it is converted back before use.
    return ntohs(address.sin_port);
}

} // namespace

class FetchTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bodies_data();
    void bodies();
    void redirectLoopStopsAfterThirtyRedirects();
    void sizes_data();
    void sizes();
    void requestHeaders_data();
    void requestHeaders();
    void certificates_data();
    void certificates();
    void unreachable_data();
    void unreachable();
    void proxies_data();
    void proxies();
    void concurrentFetches();
    void signalsAreLeftAlone();

private:
    // Options that trust the authority file of the loopback server, so its HTTPS certificates
    // verify.
    FetchOptions Trusting() const { return FetchOptions{m_server.authorityFile()}; }

    LoopbackServer m_server;
    // Set only inside a private namespace. Rows that could send traffic off the machine are
    // skipped without it.
    bool m_privateNetwork = false;
};

void FetchTests::initTestCase()
{
    // In a namespace of its own nothing can leave the machine, even a name lookup.
    m_privateNetwork = quillon::test::EnterPrivateNetwork();
    if (!m_privateNetwork)
        qInfo("no private network namespace (needs root); staying on the host's loopback");
    // Proxy variables inherited from the caller's environment would route requests through another
    // host.
    for (const char* name : ProxyVariables)
        qunsetenv(name);
    // libcurl is loaded by the first fetch, not before: a program that never looks a report
    // up never maps it.
    QVERIFY(!MapsContain("libcurl"));
    // This must succeed and is what maps libcurl; the check just before fails if anything earlier
    // loaded it.
    QVERIFY(InitialiseFetching());
    QVERIFY(MapsContain("libcurl"));
    // The server starts after libcurl is loaded, so the map check above sees only what the fetch
    // code did.
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
}

void FetchTests::init()
{
    for (const char* name : ProxyVariables)
        qunsetenv(name);
    m_server.clearRequests();
}

void FetchTests::bodies_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<QByteArray>("expected");

    // Every row runs once over plain HTTP and once over TLS, with the listener name prefixed to
    // the row tag.
    for (const QString listener : {"http", "https"}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(listener + ": " + name));
        };
        *row("200 abc") << listener << QByteArray("/abc") << true << QByteArray("abc");
        *row("200 empty") << listener << QByteArray("/empty") << false << QByteArray();
        *row("204") << listener << QByteArray("/no-content") << false << QByteArray();
        *row("404 page") << listener << QByteArray("/not-found") << true << Page404;
        *row("500 page") << listener << QByteArray("/server-error") << true << Page500;
        *row("302 to 200") << listener << QByteArray("/redirect") << true
                           << QByteArray("second body");
        *row("redirect loop") << listener << QByteArray("/loop") << false << QByteArray();
    }
}

void FetchTests::bodies()
{
    QFETCH(QString, listener);
    QFETCH(QByteArray, path);
    QFETCH(bool, hasBody);
    QFETCH(QByteArray, expected);

    // An error page still counts as a body. Whether bytes arrived decides the result, not the
    // status, while an empty 200 and a 204 both give no value.
    const auto body = FetchToMemory(m_server.url(listener, path.toStdString()), Trusting());
    QCOMPARE(body.has_value(), hasBody);
    if (body) {
        QCOMPARE(body->size(), static_cast<std::size_t>(expected.size())); // no terminating zero
        QCOMPARE(ToBytes(body), expected);
    }
}

void FetchTests::redirectLoopStopsAfterThirtyRedirects()
{
    QVERIFY(!FetchToMemory(m_server.url("http", "/loop")));
    const auto seen = m_server.requests();
    // The loop row in bodies is expected to stop at this same limit, as the 31 recorded requests
    // for /loop show.
    QCOMPARE(seen.size(), 31); // the first request and thirty redirects followed
    for (const auto& request : seen)
        QCOMPARE(request.path, QString("/loop"));
}

void FetchTests::sizes_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<qint64>("minCapacity");
    QTest::addColumn<qint64>("maxCapacity");

    // The same block size and body limit that FetchStateTest works with.
    constexpr qint64 Step = 524288;
    constexpr qint64 Cap = qint64{64} * 1024 * 1024;
    // libcurl hands over at most 16 KiB at a time, so one growth ends between these bounds.
    constexpr qint64 LargestPiece = 16384;
    // For the 512 KiB + 1 row, the byte that passes the first block arrives in some piece p of 1
    // to 16384 bytes. Capacity ends as Step + p + Step, from 2 * Step + 1 when p = 1 up to 2 *
    // Step + 16384. Rows that fit in one block keep Capacity at Step.
    for (const QString listener : {"http", "https"}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(listener + ": " + name));
        };
        *row("one byte") << listener << 1LL << 1000 << true << Step << Step;
        *row("512 KiB in 1000-byte chunks") << listener << Step << 1000 << true << Step << Step;
        *row("512 KiB in one chunk") << listener << Step << int(Step) << true << Step << Step;
        *row("512 KiB + 1 grows once")
            << listener << Step + 1 << 1000 << true << 2 * Step + 1 << 2 * Step + LargestPiece;
    }
    // The body just under the limit is left to the AppendBody table: growing a block to 64 MiB
    // in 512 KiB steps is slow under the sanitizers, and one crossing of the limit proves the
    // refusal end to end.
    QTest::newRow("http: 64 MiB + 1 is refused")
        << QString("http") << Cap + 1 << (1 << 20) << false << 0LL << 0LL;
}

void FetchTests::sizes()
{
    QFETCH(QString, listener);
    QFETCH(qint64, size);
    QFETCH(int, chunk);
    QFETCH(bool, hasBody);
    QFETCH(qint64, minCapacity);
    QFETCH(qint64, maxCapacity);

    // FetchToMemory writes the final buffer capacity here. It is only checked when a body came
    // back.
    std::int32_t capacity = 0;
    // For example, /bytes/524289/1000 asks for 524289 pattern bytes sent in chunks of 1000.
    const auto path = QStringLiteral("/bytes/%1/%2").arg(size).arg(chunk).toStdString();
    const auto body = FetchToMemory(m_server.url(listener, path), Trusting(), &capacity);
    QCOMPARE(body.has_value(), hasBody);
    if (!body)
        return;
    QCOMPARE(static_cast<qint64>(body->size()), size);
    // PatternBody(size) is the content expected for a /bytes path of that size, so a lost,
    // repeated or reordered chunk shows.
    QVERIFY(ToBytes(body) == PatternBody(size));
    QVERIFY2(capacity >= minCapacity && capacity <= maxCapacity,
             qPrintable(QString::number(capacity)));
}

void FetchTests::requestHeaders_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("alpn");

    // A plain connection has no ALPN, so the server records an empty string.
    QTest::newRow("http") << QString("http") << QString("");
    QTest::newRow("https") << QString("https") << QString("http/1.1");
    // This server would pick HTTP/2 if it were offered.
    QTest::newRow("https offering h2") << QString("https_h2") << QString("http/1.1");
}

void FetchTests::requestHeaders()
{
    QFETCH(QString, listener);
    QFETCH(QString, alpn);

    QCOMPARE(ToBytes(FetchToMemory(m_server.url(listener, "/abc"), Trusting())), QByteArray("abc"));
    const auto seen = m_server.requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].method, QString("GET"));
    // HTTP/1.1 even on the listener that would choose HTTP/2, matching the alpn column.
    QCOMPARE(seen[0].version, QString("HTTP/1.1"));
    QCOMPARE(seen[0].alpn, alpn);
    // Exactly libcurl's defaults plus our user agent: no compression, cookies or credentials.
    const QList<QPair<QString, QString>> expected{
        {"Host", QStringLiteral("127.0.0.1:%1").arg(m_server.port(listener))},
        {"User-Agent", "Mozilla/5.0 Gecko/41.0 Firefox/41.0"},
        {"Accept", "*/*"}};
    // The whole ordered list is compared, so an extra header, a different value or a changed order
    // fails.
    QCOMPARE(seen[0].headers, expected);
}

void FetchTests::certificates_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("authority"); // empty: the platform's own store only
    QTest::addColumn<bool>("hasBody");

    QTest::newRow("test authority trusted") << QString("https") << QString("test-ca") << true;
    // With no CaFile only the platform's store is consulted, and it does not hold the test
    // authority.
    QTest::newRow("platform store does not know the test authority")
        << QString("https") << QString("") << false;
    QTest::newRow("untrusted authority") << QString("https_rogue") << QString("test-ca") << false;
    QTest::newRow("same server with its authority trusted")
        << QString("https_rogue") << QString("rogue-ca") << true;
    QTest::newRow("certificate for another host name")
        << QString("https_other_name") << QString("test-ca") << false;
}

void FetchTests::certificates()
{
    QFETCH(QString, listener);
    QFETCH(QString, authority);
    QFETCH(bool, hasBody);

    // A default FetchOptions has no CaFile. It is set only when the row names an authority.
    FetchOptions options;
    if (!authority.isEmpty())
        options.CaFile = m_server.authorityFile(authority);
    const auto body = FetchToMemory(m_server.url(listener, "/abc"), options);
    QCOMPARE(body.has_value(), hasBody);
    if (body)
        QCOMPARE(ToBytes(body), QByteArray("abc"));
    else
        QVERIFY(m_server.requests().isEmpty()); // refused before any request was sent
}

void FetchTests::unreachable_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("needsPrivateNetwork");

    // ClosedPort runs while the table is built, so each row gets its own port.
    QTest::newRow("refused connection")
        << QStringLiteral("http://127.0.0.1:%1/abc").arg(ClosedPort()) << false;
    QTest::newRow("refused TLS connection")
        << QStringLiteral("https://127.0.0.1:%1/abc").arg(ClosedPort()) << false;
    // The next three rows are expected to fail on the URL itself, with nothing answering.
    QTest::newRow("empty URL") << "" << false;
    QTest::newRow("malformed URL") << "http://[127.0.0.1/abc" << false;
    QTest::newRow("unknown scheme") << "gopherx://127.0.0.1/abc" << false;
    // A name lookup may ask a name server; only inside the private namespace is that harmless.
    QTest::newRow("unresolvable host name") << "http://no-such-host.invalid/abc" << true;
}

void FetchTests::unreachable()
{
    QFETCH(QString, url);
    QFETCH(bool, needsPrivateNetwork);
    // The name lookup row runs only inside the namespace, where a query cannot leave the machine.
    if (needsPrivateNetwork && !m_privateNetwork)
        QSKIP("needs a private network namespace (run as root)");
    QVERIFY(!FetchToMemory(url.toStdString(), Trusting()));
}

void FetchTests::proxies_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value; PROXY stands for the test proxy
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("proxyMethod"); // what the proxy saw; empty when it saw nothing

    QTest::newRow("http_proxy for http")
        << QStringList{"http_proxy=PROXY"} << QString("http") << QString("GET");
    // For plain HTTP only the lower-case name is read. For https, both https_proxy and HTTPS_PROXY
    // are expected to work.
    QTest::newRow("HTTP_PROXY is not read")
        << QStringList{"HTTP_PROXY=PROXY"} << QString("http") << QString("");
    QTest::newRow("http_proxy is not for https")
        << QStringList{"http_proxy=PROXY"} << QString("https") << QString("");
    QTest::newRow("https_proxy for https")
        << QStringList{"https_proxy=PROXY"} << QString("https") << QString("CONNECT");
    QTest::newRow("HTTPS_PROXY for https")
        << QStringList{"HTTPS_PROXY=PROXY"} << QString("https") << QString("CONNECT");
    QTest::newRow("all_proxy for http")
        << QStringList{"all_proxy=PROXY"} << QString("http") << QString("GET");
    QTest::newRow("all_proxy for https")
        << QStringList{"all_proxy=PROXY"} << QString("https") << QString("CONNECT");
    QTest::newRow("ALL_PROXY for https")
        << QStringList{"ALL_PROXY=PROXY"} << QString("https") << QString("CONNECT");
    // no_proxy naming the target host wins over all_proxy, and NO_PROXY wins over http_proxy.
    QTest::newRow("no_proxy bypasses")
        << QStringList{"all_proxy=PROXY", "no_proxy=127.0.0.1"} << QString("https") << QString("");
    QTest::newRow("NO_PROXY bypasses")
        << QStringList{"http_proxy=PROXY", "NO_PROXY=127.0.0.1"} << QString("http") << QString("");
    QTest::newRow("no_proxy for another host")
        << QStringList{"all_proxy=PROXY", "no_proxy=other.test"} << QString("http")
        << QString("GET");
}

void FetchTests::proxies()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, listener);
    QFETCH(QString, proxyMethod);

    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port("proxy"));
    for (const QString& variable : variables) {
        // The name is split at the first '=' only, so section(1) keeps any '=' inside the value.
        // PROXY is then replaced with the proxy's URL.
        const QString name = variable.section(u'=', 0, 0);
        QString value = variable.section(u'=', 1);
        value.replace("PROXY", proxy);
        // This is set after init unset everything, so only this row's variables are in force for
        // the fetch.
        qputenv(qPrintable(name), value.toUtf8());
    }

    const auto body = FetchToMemory(m_server.url(listener, "/abc"), Trusting());
    // The proxy answers plain requests itself and tunnels CONNECT to the real server.
    QCOMPARE(ToBytes(body), QByteArray(proxyMethod == "GET" ? "via proxy" : "abc"));

    QStringList proxySaw;
    QStringList serverSaw;
    // Requests are sorted by listener. A tunnelled fetch reaches the server as a plain GET, while
    // the proxy logs only the CONNECT.
    for (const auto& request : m_server.requests())
        (request.listener == "proxy" ? proxySaw : serverSaw)
            .append(request.method + " " + request.path);
    const QString target = QStringLiteral("127.0.0.1:%1").arg(m_server.port(listener));
    if (proxyMethod.isEmpty()) {
        QCOMPARE(proxySaw, QStringList());
        QCOMPARE(serverSaw, QStringList{"GET /abc"});
    } else if (proxyMethod == "GET") {
        // A forwarded plain request carries the full URL in its request line. The proxy answers it
        // itself, so the server sees nothing.
        QCOMPARE(proxySaw, QStringList{"GET http://" + target + "/abc"});
        QCOMPARE(serverSaw, QStringList());
    } else {
        QCOMPARE(proxySaw, QStringList{"CONNECT " + target});
        QCOMPARE(serverSaw, QStringList{"GET /abc"});
    }
}

void FetchTests::concurrentFetches()
{
    // Each fetch has its own handle and state; several at once must not disturb one another.
    constexpr int Count = 4;
    // Each thread writes only its own slot, and the slots are read after every join, so no lock is
    // needed.
    std::vector<std::optional<std::vector<char>>> bodies(Count);
    std::vector<std::thread> threads;
    const FetchOptions options = Trusting();
    for (int i = 0; i < Count; ++i) {
        // The sizes are 300000, 550000, 800000 and 1050000. Each passes the first 524288-byte
        // block except the first, so buffers grow while other transfers run.
        const std::string path = "/bytes/" + std::to_string(300000 + i * 250000) + "/4096";
        const std::string url = m_server.url("https", path);
        // url and options are copied into each thread; only bodies is shared, by reference.
        threads.emplace_back(
            [&bodies, i, url, options] { bodies[i] = FetchToMemory(url, options); });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < Count; ++i)
        QVERIFY(ToBytes(bodies[i]) == PatternBody(300000 + i * 250000));
}

void FetchTests::signalsAreLeftAlone()
{
    // A fetch runs on a worker while other threads go on, and fetches overlap: none may change
    // how the whole process treats a signal, not even while it waits for its answer.
    struct sigaction original {};
    // The current SIGPIPE action is saved so the scope guard below can restore it however the test
    // ends.
    QVERIFY(::sigaction(SIGPIPE, nullptr, &original) == 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    // Starting from the default action means any handler a fetch installs shows up as a
    // difference.
    QVERIFY(::sigaction(SIGPIPE, &standard, nullptr) == 0);
    const auto restore = qScopeGuard([&] { ::sigaction(SIGPIPE, &original, nullptr); });
    const auto disposition = [] {
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler;
    };

    const QString resource = "held";
    m_server.setReport(resource, "an answer");
    // The server keeps back the answer for this resource until release, so the fetch is still
    // waiting when the disposition is checked.
    m_server.hold(resource);
    const std::string url = m_server.url("https", "/vtapi/v2/file/report?resource=held");
    std::optional<std::vector<char>> body;
    std::thread worker([&] { body = FetchToMemory(url, Trusting()); });
    // On an early return from a failed check, this releases the held answer and joins the worker.
    // Destroying a joinable std::thread would call std::terminate.
    auto joined = qScopeGuard([&] {
        m_server.release(resource);
        worker.join();
    });
    // The request has arrived, and its answer is held back: the transfer is under way.
    QTRY_COMPARE(m_server.requests().size(), qsizetype(1));
    // This is checked mid-transfer, while the worker waits for the held answer.
    QVERIFY(disposition() == SIG_DFL);
    m_server.release(resource);
    worker.join();
    // The release and join have already happened in order, so the guard must not repeat them.
    joined.dismiss();
    QCOMPARE(ToBytes(body), QByteArray("an answer"));
    // This is checked again after the fetch finishes, in case a handler changed on the way out.
    QVERIFY(disposition() == SIG_DFL);
}

QTEST_GUILESS_MAIN(FetchTests)
#include "FetchTest.moc"
