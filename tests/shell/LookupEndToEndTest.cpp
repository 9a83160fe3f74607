// "Get status" from the button to the summary in the real window, with the lookup the program
// plugs in (probe, HTTPS request, summary) aimed at loopback: the probe's host address list
// and echo target, and the report service's host, are the only things changed.

#include "lookup/LookupRun.h"

#include "DropSimulation.h"
#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "Reports.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace quillon;
using namespace quillon::test;

namespace {

const QByteArray UnknownFile =
    R"({"response_code": 0, "resource": "4f1c", "verbose_msg": "The requested resource is not )"
    R"(among the finished, queued or pending scans"})";

QString ReportPath(const QString& sha256)
{
    return "/vtapi/v2/file/report?resource=" + sha256 + "&apikey=" + QLatin1String(ReportApiKey);
}

} // namespace

class LookupEndToEndTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void loopRunsWhileTheAnswerIsHeldBack();
    void clickOnSummaryOpensTheWebReportOnce();
    void pressingAgainFetchesAgain();
    void dropDuringSlowLookupDiscardsTheStaleSummary();
    void stalledAnswerLeavesTheWindowUsable();
    void fiftyLookupsWithDropsBetween();

private:
    /// Shows a fresh window whose lookup goes to listener; the probe sees the host address
    /// 127.0.0.2 (which counts) or only 127.0.0.1 (which does not), and echoes to 127.0.0.1.
    void ShowLoopbackWindow(const QString& listener = QStringLiteral("https"),
                            bool hostHasAddress = true);
    /// Drops a new file with this content; its SHA-256.
    QString Drop(const QByteArray& content);
    /// Waits until no worker runs any more, then delivers what they posted.
    bool WorkersFinished();
    /// Holds back the answer on sha256 until cleanup at the latest.
    void Hold(const QString& sha256)
    {
        m_server.hold(sha256);
        m_held.append(sha256);
    }
    QStringList ReportRequests() const
    {
        QStringList paths;
        for (const SeenRequest& request : m_server.requests())
            if (request.listener == u"https")
                paths.append(request.path);
        return paths;
    }
    QPushButton* Status() { return Find<QPushButton>(*m_window, "GetStatusButton"); }
    QLineEdit* Report() { return Find<QLineEdit>(*m_window, "ReportField"); }

    LoopbackServer m_server;
    QTemporaryDir m_dir;
    int m_files = 0;
    QStringList m_held;
    // Every copy of the window's lookup function holds this: the test's, the window's, and one
    // per running worker, which lets go only after posting its summary.
    std::shared_ptr<int> m_workerToken;
    std::shared_ptr<OpenedAddresses> m_opened;
    std::unique_ptr<MainWindow> m_window;
};

void LookupEndToEndTests::initTestCase()
{
    // As root, everything the test and its workers send stays in a namespace of its own.
    if (!EnterPrivateNetwork())
        qInfo("no private network namespace (needs root); staying on the host's loopback");
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    ConfigureApplication(*qApp);
    // The request carries the program's own key, whatever a build chose: 64 lowercase digits.
    QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(QLatin1String(ReportApiKey)).hasMatch());
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
}

void LookupEndToEndTests::init()
{
    m_server.clearRequests();
    m_workerToken = std::make_shared<int>(0);
    m_opened = std::make_shared<OpenedAddresses>();
}

void LookupEndToEndTests::cleanup()
{
    for (const QString& sha256 : std::as_const(m_held))
        m_server.release(sha256);
    m_held.clear();
    QVERIFY(WorkersFinished());
    m_window.reset();
}

void LookupEndToEndTests::ShowLoopbackWindow(const QString& listener, bool hostHasAddress)
{
    LookupEndpoints endpoints; // the program's own, but for where they point
    endpoints.reportHost = m_server.origin(listener);
    endpoints.probe.echoTarget = "127.0.0.1";
    const Ipv4Address address =
        hostHasAddress ? Ipv4Address{127, 0, 0, 2} : Ipv4Address{127, 0, 0, 1};
    endpoints.probe.hostAddresses = [address] { return std::vector<Ipv4Address>{address}; };
    endpoints.fetch.caFile = m_server.authorityFile();
    m_window = ShowWindow(m_opened, [endpoints, token = m_workerToken](const std::string& sha256) {
        return RunLookup(sha256, endpoints);
    });
}

QString LookupEndToEndTests::Drop(const QByteArray& content)
{
    const std::string path =
        WriteFile(m_dir, "dropped-" + QByteArray::number(++m_files) + ".bin", content);
    if (!DropUriList(*m_window, FileUri(path), QPoint(300, 100)).dropAccepted)
        qWarning("the drop was refused");
    return Sha256Of(content);
}

bool LookupEndToEndTests::WorkersFinished()
{
    const long idle = m_window ? 2 : 1;
    const bool done = QTest::qWaitFor([&] { return m_workerToken.use_count() == idle; }, 30000);
    QCoreApplication::sendPostedEvents();
    return done;
}

void LookupEndToEndTests::answers_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QByteArray>("mode");     // how the server answers; see loopback_server.py
    QTest::addColumn<QString>("listener");    // where the report request goes
    QTest::addColumn<bool>("hostHasAddress"); // besides 127.0.0.1
    QTest::addColumn<bool>("hasSummary");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("requests"); // report requests the HTTPS server sees

    const QString https = QStringLiteral("https");
    QTest::newRow("2 of 67") << TwoOfSixtySevenReport << QByteArray() << https << true << true
                             << TwoOfSixtySevenSummary << 1;
    QTest::newRow("two-digit positives") << ReportWithPositives(12) << QByteArray() << https << true
                                         << true << SummaryWithPositives(12) << 1;
    QTest::newRow("unknown resource")
        << UnknownFile << QByteArray() << https << true << true << "File_Unknown" << 1;
    QTest::newRow("no address but 127.0.0.1: no request")
        << TwoOfSixtySevenReport << QByteArray() << https << false << false << QString() << 0;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << https << true << false
                                << QString() << 1;
    QTest::newRow("connection closed in the body")
        << TwoOfSixtySevenReport << QByteArray("cut-length") << https << true << false << QString()
        << 1;
    QTest::newRow("connection closed in a chunk")
        << TwoOfSixtySevenReport << QByteArray("cut-chunked") << https << true << false << QString()
        << 1;
    // Nobody asked for compression, so the gzip bytes are the report. Its header is 1f 8b 08
    // and then a zero flags byte (RFC 1952), where the text ends; 8b is no UTF-8 and decodes
    // to U+FFFD. Three units: the window is all of them, and the date slot is empty.
    QTest::newRow("gzip body that was not asked for")
        << TwoOfSixtySevenReport << QByteArray("gzip") << https << true << true
        << QString::fromUtf16(u"\u001f\ufffd\u0008 (LastScan: )") << 1;
    // Both targets would answer with a report if the redirect were followed.
    const std::string localReport = WriteFile(m_dir, "local-report.json", TwoOfSixtySevenReport);
    QTest::newRow("redirect to file://")
        << TwoOfSixtySevenReport << "redirect file://" + QByteArray::fromStdString(localReport)
        << https << true << false << QString() << 1;
    QTest::newRow("redirect to ftp://")
        << TwoOfSixtySevenReport
        << "redirect " + QByteArray::fromStdString(m_server.url("ftp", "/r.json")) << https << true
        << false << QString() << 1;
    QTest::newRow("TLS port speaks noise")
        << TwoOfSixtySevenReport << QByteArray() << QString("tls_noise") << true << false
        << QString() << 0;
    QTest::newRow("TLS port answers in plain HTTP")
        << TwoOfSixtySevenReport << QByteArray() << QString("tls_plaintext") << true << false
        << QString() << 0;
    QTest::newRow("noise after the handshake")
        << TwoOfSixtySevenReport << QByteArray() << QString("https_noise") << true << false
        << QString() << 0;
}

void LookupEndToEndTests::answers()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, mode);
    QFETCH(QString, listener);
    QFETCH(bool, hostHasAddress);
    QFETCH(bool, hasSummary);
    QFETCH(QString, summary);
    QFETCH(int, requests);

    ShowLoopbackWindow(listener, hostHasAddress);
    const QByteArray content =
        PatternBytes(400, static_cast<quint32>(qHash(QTest::currentDataTag())));
    const QString sha256 = Drop(content);
    m_server.setReport(sha256, report);
    m_server.setReportMode(sha256, mode);
    // As if an earlier lookup had shown it: a lookup without a summary must leave it.
    Report()->setText(QStringLiteral("an earlier summary"));
    Screen expected = ReadScreen(*m_window);
    QVERIFY(expected.statusEnabled);

    QTest::mouseClick(Status(), Qt::LeftButton);
    QVERIFY(!Status()->isEnabled());
    QVERIFY(WorkersFinished());

    expected.statusEnabled = hasSummary;
    if (hasSummary)
        expected.report = summary;
    const Screen seen = ReadScreen(*m_window);
    QCOMPARE(Differences(seen, expected), QStringList());
    QCOMPARE(seen.statusEnabled, expected.statusEnabled);
    QVERIFY(seen == expected);

    QCOMPARE(ReportRequests(), QStringList(requests, ReportPath(sha256)));
    QCOMPARE(m_server.requests().size(), requests); // nothing went anywhere else (FTP included)
}

void LookupEndToEndTests::loopRunsWhileTheAnswerIsHeldBack()
{
    ShowLoopbackWindow();
    const QByteArray content = PatternBytes(1000, 7);
    const QString sha256 = Sha256Of(content);
    m_server.setReport(sha256, TwoOfSixtySevenReport);
    Hold(sha256);
    QCOMPARE(Drop(content), sha256);

    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(ReportRequests(), QStringList{ReportPath(sha256)}); // the worker waits for it

    // The request hangs on the worker's thread, and the window goes on handling events.
    bool timerRan = false;
    QTimer::singleShot(0, m_window.get(), [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    QCOMPARE(m_window->height(), ExpandedHeight);
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), QString());

    m_server.release(sha256);
    QTRY_COMPARE(Report()->text(), TwoOfSixtySevenSummary);
    QVERIFY(Status()->isEnabled());
}

void LookupEndToEndTests::clickOnSummaryOpensTheWebReportOnce()
{
    ShowLoopbackWindow();
    const QByteArray content = PatternBytes(2000, 8);
    m_server.setReport(Sha256Of(content), UnknownFile);
    Drop(content);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), QString("File_Unknown"));

    QTest::mouseClick(Report(), Qt::RightButton);
    QVERIFY(m_opened->urls.isEmpty());
    QTest::mouseClick(Report(), Qt::LeftButton);
    const QString expected =
        "https://www.virustotal.com/#/file/" + Hex(content, QCryptographicHash::Md5) + "/detection";
    QCOMPARE(m_opened->urls.size(), 1);
    QCOMPARE(m_opened->urls.front().toString(QUrl::FullyEncoded), expected);
}

void LookupEndToEndTests::pressingAgainFetchesAgain()
{
    ShowLoopbackWindow();
    const QByteArray content = PatternBytes(3000, 9);
    const QString sha256 = Sha256Of(content);
    m_server.setReport(sha256, TwoOfSixtySevenReport);
    Drop(content);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), TwoOfSixtySevenSummary);
    QVERIFY(Status()->isEnabled());

    // The service's answer changed meanwhile; the second press asks again and shows the new one.
    m_server.setReport(sha256, ReportWithPositives(12));
    QTest::mouseClick(Status(), Qt::LeftButton);
    QVERIFY(!Status()->isEnabled());
    QTRY_COMPARE(Report()->text(), SummaryWithPositives(12));
    QVERIFY(Status()->isEnabled());
    QCOMPARE(ReportRequests(), QStringList(2, ReportPath(sha256)));
}

void LookupEndToEndTests::dropDuringSlowLookupDiscardsTheStaleSummary()
{
    ShowLoopbackWindow();
    const QByteArray first = PatternBytes(500, 10);
    const QByteArray second = PatternBytes(500, 11);
    m_server.setReport(Sha256Of(first), ReportWithPositives(3));
    m_server.setReport(Sha256Of(second), ReportWithPositives(4));
    Hold(Sha256Of(first));

    Drop(first);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(ReportRequests().size(), 1);
    Drop(second);
    QVERIFY(Status()->isEnabled());

    // The first file's answer arrives after the second file was accepted: it is not shown.
    m_server.release(Sha256Of(first));
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), QString());
    QVERIFY(Status()->isEnabled());

    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), SummaryWithPositives(4));
    QCOMPARE(ReportRequests(),
             (QStringList{ReportPath(Sha256Of(first)), ReportPath(Sha256Of(second))}));
}

void LookupEndToEndTests::stalledAnswerLeavesTheWindowUsable()
{
    ShowLoopbackWindow();
    const QByteArray stalled = PatternBytes(700, 12);
    const QByteArray next = PatternBytes(700, 13);
    m_server.setReport(Sha256Of(stalled), TwoOfSixtySevenReport);
    m_server.setReportMode(Sha256Of(stalled), "stall"); // headers, then nothing
    Hold(Sha256Of(stalled));
    m_server.setReport(Sha256Of(next), ReportWithPositives(5));

    Drop(stalled);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(ReportRequests().size(), 1);

    // While the worker waits for a body, every action goes on working.
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    QCOMPARE(m_window->height(), ExpandedHeight);
    {
        BoxDismisser dismisser;
        QTest::mouseClick(Find<QPushButton>(*m_window, "CopyMd5Button"), Qt::LeftButton);
        QCOMPARE(dismisser.Seen().size(), 1);
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), Hex(stalled, QCryptographicHash::Md5));
    QVERIFY(!Status()->isEnabled());

    Drop(next);
    QCOMPARE(Find<QLineEdit>(*m_window, "Sha256Field")->text(), Sha256Of(next));
    QVERIFY(Status()->isEnabled());
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), SummaryWithPositives(5));
    QVERIFY(Status()->isEnabled());
    // The first worker is still waiting: the test, the window and that worker hold the token.
    QTRY_COMPARE(m_workerToken.use_count(), 3L);

    // Let the stalled answer end without its body: nothing is shown for it.
    m_server.release(Sha256Of(stalled));
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), SummaryWithPositives(5));
    QVERIFY(Status()->isEnabled());
}

void LookupEndToEndTests::fiftyLookupsWithDropsBetween()
{
    ShowLoopbackWindow();
    constexpr int Count = 50;
    QStringList digests;
    for (int i = 0; i < Count; ++i) {
        const QByteArray content = PatternBytes(100 + i, static_cast<quint32>(1000 + i));
        const QString sha256 = Sha256Of(content);
        digests.append(sha256);
        m_server.setReport(sha256, ReportWithPositives(i));
        QCOMPARE(Drop(content), sha256);
        QCOMPARE(Report()->text(), QString());
        QVERIFY(Status()->isEnabled());
        QTest::mouseClick(Status(), Qt::LeftButton);
        // Every third lookup is waited for; the others are overtaken by the next drop.
        if (i % 3 == 0)
            QTRY_COMPARE(Report()->text(), SummaryWithPositives(i));
    }
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), SummaryWithPositives(Count - 1));

    QStringList seen;
    for (const QString& path : ReportRequests())
        seen.append(path);
    QStringList expected;
    for (const QString& sha256 : std::as_const(digests))
        expected.append(ReportPath(sha256));
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(seen, expected);
}

QTEST_MAIN(LookupEndToEndTests)
#include "LookupEndToEndTest.moc"
