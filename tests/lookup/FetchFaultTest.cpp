// The fetch against peers that break the rules: transfers cut short, TLS ports that speak
// something else, a compressed body nobody asked for, and redirects away from HTTP.

#include "lookup/HttpFetch.h"

#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "TestFiles.h"

#include <QtTest>
#include <zlib.h>

using namespace quillon;
using quillon::test::LoopbackServer;
using quillon::test::PatternBody;
using quillon::test::ToBytes;

namespace {

// The sizes of the bodies that loopback_server.py sends for /fault/... and over FTP.
constexpr qsizetype FaultBodySize = 1000;
constexpr qsizetype FtpBodySize = 600;

/// The content of a gzip stream, or nothing when it is not one whole stream.
std::optional<QByteArray> Gunzip(const QByteArray& compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) // 16: expect the gzip wrapper
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        char chunk[4096];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.avail_in != 0)
        return std::nullopt;
    return out;
}

} // namespace

class FetchFaultTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void brokenTransfers_data();
    void brokenTransfers();
    void compressedBodyComesAsSent_data();
    void compressedBodyComesAsSent();
    void redirects_data();
    void redirects();

private:
    FetchOptions Trusting() const { return FetchOptions{m_server.authorityFile()}; }
    QList<test::SeenRequest> RequestsTo(const QString& listener) const
    {
        QList<test::SeenRequest> seen = m_server.requests();
        seen.removeIf([&](const test::SeenRequest& r) { return r.listener != listener; });
        return seen;
    }

    LoopbackServer m_server;
    QTemporaryDir m_dir;
};

void FetchFaultTests::initTestCase()
{
    if (!quillon::test::EnterPrivateNetwork())
        qInfo("no private network namespace (needs root); staying on the host's loopback");
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
}

void FetchFaultTests::init()
{
    m_server.clearRequests();
}

void FetchFaultTests::brokenTransfers_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("requests"); // that the HTTP server saw; 0 where none is HTTP

    for (const QString listener : {"http", "https"}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(listener + ": " + name));
        };
        *row("closed halfway through a sized body")
            << listener << QByteArray("/fault/cut-length") << 1;
        *row("closed halfway through a chunk") << listener << QByteArray("/fault/cut-chunked") << 1;
        *row("closed before the last chunk")
            << listener << QByteArray("/fault/unended-chunked") << 1;
    }
    QTest::newRow("TLS port answers in plain HTTP")
        << QString("tls_plaintext") << QByteArray("/abc") << 0;
    QTest::newRow("TLS port answers noise") << QString("tls_noise") << QByteArray("/abc") << 0;
    QTest::newRow("TLS port hangs up") << QString("tls_hangup") << QByteArray("/abc") << 0;
    QTest::newRow("noise after the handshake") << QString("https_noise") << QByteArray("/abc") << 0;
}

void FetchFaultTests::brokenTransfers()
{
    QFETCH(QString, listener);
    QFETCH(QByteArray, path);
    QFETCH(int, requests);

    // A cut transfer gives nothing, not the part that arrived.
    const auto body = FetchToMemory(m_server.url(listener, path.toStdString()), Trusting());
    QVERIFY2(!body, qPrintable(QString::number(ToBytes(body).size()) + " bytes came back"));
    QCOMPARE(RequestsTo(listener).size(), requests);
}

void FetchFaultTests::compressedBodyComesAsSent_data()
{
    QTest::addColumn<QString>("listener");
    QTest::newRow("http") << QString("http");
    QTest::newRow("https") << QString("https");
}

void FetchFaultTests::compressedBodyComesAsSent()
{
    QFETCH(QString, listener);

    // No compression is asked for, so a body that comes compressed anyway is not decoded: the
    // caller gets the bytes as they were sent.
    const auto body = FetchToMemory(m_server.url(listener, "/fault/gzip"), Trusting());
    QVERIFY(body.has_value());
    const QByteArray bytes = ToBytes(body);
    QVERIFY(bytes.startsWith("\x1f\x8b\x08")); // a gzip member, deflate method
    const std::optional<QByteArray> content = Gunzip(bytes);
    QVERIFY(content.has_value());
    QCOMPARE(*content, PatternBody(FaultBodySize));

    const auto seen = RequestsTo(listener);
    QCOMPARE(seen.size(), 1);
    for (const auto& [name, value] : seen.front().headers)
        QVERIFY2(name.compare("Accept-Encoding", Qt::CaseInsensitive) != 0, qPrintable(value));
}

void FetchFaultTests::redirects_data()
{
    QTest::addColumn<std::string>("url");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("ftpContacted");

    const std::string localFile =
        quillon::test::WriteFile(m_dir, "local-secret", "a file on this machine\n");
    const auto redirectTo = [&](const QString& listener, const std::string& location) {
        return m_server.url(listener, "/fault/redirect?" + location);
    };
    const std::string ftpFile = m_server.url("ftp", "/report");
    const std::string ftpAddress =
        QStringLiteral("127.0.0.1:%1").arg(m_server.port("ftp")).toStdString();

    // The FTP server works: fetched directly, its file comes back.
    QTest::newRow("ftp, asked for directly") << ftpFile << true << PatternBody(FtpBodySize) << true;
    // A redirect within HTTP is followed.
    QTest::newRow("https to http")
        << redirectTo("https", m_server.url("http", "/abc")) << true << QByteArray("abc") << false;
    for (const QString listener : {"http", "https"}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(listener + " to " + name));
        };
        *row("file") << redirectTo(listener, "file://" + localFile) << false << QByteArray()
                     << false;
        *row("ftp") << redirectTo(listener, ftpFile) << false << QByteArray() << false;
        // Other schemes, aimed at the FTP port, which records whatever reaches it.
        *row("dict") << redirectTo(listener, "dict://" + ftpAddress + "/d:word") << false
                     << QByteArray() << false;
        *row("gopher") << redirectTo(listener, "gopher://" + ftpAddress + "/1") << false
                       << QByteArray() << false;
    }
}

void FetchFaultTests::redirects()
{
    QFETCH(std::string, url);
    QFETCH(bool, hasBody);
    QFETCH(QByteArray, expected);
    QFETCH(bool, ftpContacted);

    const auto body = FetchToMemory(url, Trusting());
    QCOMPARE(body.has_value(), hasBody);
    QCOMPARE(ToBytes(body), expected);
    QCOMPARE(!RequestsTo("ftp").isEmpty(), ftpContacted);
}

QTEST_GUILESS_MAIN(FetchFaultTests)
#include "FetchFaultTest.moc"
