// "Get status" from the button to the summary in the real window, over two lookups: a table
// in the test's process whose answers the test holds back and lets go (the worker thread, the
// hand-over of its summary to the UI thread, a drop during a lookup), and the lookup the program
// plugs in (probe, HTTPS request, summary) aimed at a loopback server, where only the probe's
// host address list and echo target and the report service's host are changed. The flows that
// both can drive run over both; the server's ways of answering, and what only a real request
// shows, run on the loopback one.

#include "lookup/detail/LookupRunDetail.h"

#include "DropSimulation.h"
#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "Reports.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <mutex>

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

/// A lookup that answers from a table, in the test's process: it records the digests it was
/// asked about and waits, on the worker's thread, while the test holds a digest back.
class TableLookup {
public:
    std::optional<QString> Run(const std::string& sha256Hex)
    {
        const QString sha256 = QString::fromStdString(sha256Hex);
        std::unique_lock lock(m_mutex);
        m_asked.append(sha256);
        m_changed.wait(lock, [&] { return !m_held.contains(sha256); });
        return m_answers.value(sha256);
    }
    void SetAnswer(const QString& sha256, std::optional<QString> summary)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert(sha256, std::move(summary));
    }
    void Hold(const QString& sha256)
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(sha256);
    }
    void Release(const QString& sha256)
    {
        std::lock_guard lock(m_mutex);
        m_held.remove(sha256);
        m_changed.notify_all();
    }
    QStringList Asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, std::optional<QString>> m_answers; // a digest not listed has no summary
    QSet<QString> m_held;
    QStringList m_asked;
};

} // namespace

class LookupFlowTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    // Over both lookups.
    void heldAnswerLeavesTheLoopRunning();
    void pressingAgainFetchesAgain();
    void noSummaryLeavesTheReportAndTheButtonDisabled();
    void nothingBeforeAnyDrop();
    void dropDuringLookupDiscardsTheLateSummary();
    void droppingTheSameFileAgainEmptiesTheReport();
    void windowGoneBeforeTheSummary();

    // The loopback lookup only.
    void answers_data();
    void answers();
    void clickOnSummaryOpensTheWebReportOnce();
    void stalledAnswerLeavesTheWindowUsable();
    void fiftyLookupsWithDropsBetween();

private:
    /// Whether this row runs the loopback lookup. QSKIP leaves only the function it is written
    /// in, so a test for the loopback lookup alone checks this itself and skips there.
    bool Loopback() const
    {
        QFETCH_GLOBAL(bool, loopback);
        return loopback;
    }
    /// Shows a fresh window with this row's lookup.
    void ShowWindowWithLookup();
    /// Shows a fresh window whose lookup goes to listener; the probe sees the host address
    /// 127.0.0.2 (which counts) or only 127.0.0.1 (which does not), and echoes to 127.0.0.1.
    void ShowLoopbackWindow(const QString& listener = QStringLiteral("https"),
                            bool hostHasAddress = true);
    /// Drops a file with this content (under a new name unless one is given); its SHA-256.
    QString Drop(const QByteArray& content, const QByteArray& name = {});
    /// Waits until no worker runs any more, then delivers what they posted.
    bool WorkersFinished();

    /// The lookup of sha256 finds a report of this many positives, or none at all.
    void Answer(const QString& sha256, int positives);
    void AnswerNothing(const QString& sha256);
    /// Holds back the answer on sha256 until Release, or cleanup at the latest.
    void Hold(const QString& sha256);
    void Release(const QString& sha256);
    /// The digests the lookups asked about, in order (for the loopback lookup, the requests made
    /// on the service's HTTPS port).
    QStringList Asked() const;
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
    int m_files = 0;
    QStringList m_held;
    std::shared_ptr<TableLookup> m_table;
    // Every copy of the window's lookup function holds this: the test's, the window's, and one
    // per running worker, which lets go once its lookup has returned.
    std::shared_ptr<int> m_workerToken;
    // The threads that ran a lookup. A worker's summary reaches the window only when its thread
    // reports that it finished, a moment after the lookup returned; the thread then deletes
    // itself.
    struct WorkerThreads {
        std::mutex mutex;
        QList<QPointer<QThread>> threads;
        void Add(QThread* thread)
        {
            const std::lock_guard lock(mutex);
            threads.append(thread);
        }
        bool AllGone()
        {
            const std::lock_guard lock(mutex);
            return std::all_of(threads.cbegin(), threads.cend(),
                               [](const QPointer<QThread>& thread) { return thread.isNull(); });
        }
    };
    std::shared_ptr<WorkerThreads> m_workerThreads;
    QString m_reportHost; // of the loopback window
};

void LookupFlowTests::initTestCase_data()
{
    QTest::addColumn<bool>("loopback");
    QTest::newRow("table") << false;
    QTest::newRow("loopback") << true;
}

void LookupFlowTests::initTestCase()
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

void LookupFlowTests::init()
{
    m_server.clearRequests();
    m_table = std::make_shared<TableLookup>();
    m_workerToken = std::make_shared<int>(0);
    m_workerThreads = std::make_shared<WorkerThreads>();
    m_opened = std::make_shared<OpenedAddresses>();
}

void LookupFlowTests::cleanup()
{
    const QStringList held = m_held;
    for (const QString& sha256 : held)
        Release(sha256);
    QVERIFY(WorkersFinished());
    m_window.reset();
}

void LookupFlowTests::ShowWindowWithLookup()
{
    if (Loopback()) {
        ShowLoopbackWindow();
        return;
    }
    Show([table = m_table, token = m_workerToken,
          threads = m_workerThreads](const std::string& sha256) {
        threads->Add(QThread::currentThread());
        return table->Run(sha256);
    });
}

void LookupFlowTests::ShowLoopbackWindow(const QString& listener, bool hostHasAddress)
{
    LookupEndpoints endpoints; // the program's own, but for where they point
    endpoints.ReportHost = m_server.origin(listener);
    endpoints.Probe.EchoAddress = "127.0.0.1";
    endpoints.Fetch.CaFile = m_server.authorityFile();
    const std::vector<Ipv4Address> hostAddresses{hostHasAddress ? Ipv4Address{127, 0, 0, 2}
                                                                : Ipv4Address{127, 0, 0, 1}};
    m_reportHost = QString::fromStdString(endpoints.ReportHost);
    // The window hands its own endpoints to every lookup.
    Show(endpoints, [hostAddresses, token = m_workerToken, threads = m_workerThreads](
                        const std::string& sha256, const LookupEndpoints& aimedAt) {
        threads->Add(QThread::currentThread());
        return RunLookup(sha256, aimedAt, hostAddresses);
    });
}

QString LookupFlowTests::Drop(const QByteArray& content, const QByteArray& name)
{
    const QByteArray fileName =
        name.isEmpty() ? "dropped-" + QByteArray::number(++m_files) + ".bin" : name;
    const std::string path = WriteFile(m_dir, fileName, content);
    if (!DropUriList(*m_window, FileUri(path), QPoint(300, 100)).dropAccepted)
        qWarning("the drop was refused");
    return Sha256Of(content);
}

bool LookupFlowTests::WorkersFinished()
{
    const long idle = m_window ? 2 : 1;
    const bool done = QTest::qWaitFor(
        [&] { return m_workerToken.use_count() == idle && m_workerThreads->AllGone(); }, 30000);
    QCoreApplication::sendPostedEvents();
    return done;
}

void LookupFlowTests::Answer(const QString& sha256, int positives)
{
    if (Loopback())
        m_server.setReport(sha256, ReportWithPositives(positives));
    else
        m_table->SetAnswer(sha256, SummaryWithPositives(positives));
}

void LookupFlowTests::AnswerNothing(const QString& sha256)
{
    if (Loopback())
        m_server.setReport(sha256, QByteArray()); // an empty body has no summary
    else
        m_table->SetAnswer(sha256, std::nullopt);
}

void LookupFlowTests::Hold(const QString& sha256)
{
    m_held.append(sha256);
    if (Loopback())
        m_server.hold(sha256);
    else
        m_table->Hold(sha256);
}

void LookupFlowTests::Release(const QString& sha256)
{
    m_held.removeAll(sha256);
    if (Loopback())
        m_server.release(sha256);
    else
        m_table->Release(sha256);
}

QStringList LookupFlowTests::Asked() const
{
    if (!Loopback())
        return m_table->Asked();
    // A request is its digest when its path is exactly the report's; any other stays as it came.
    QStringList digests;
    for (const QString& path : ReportRequests()) {
        const QString sha256 =
            QUrlQuery(QUrl(path).query()).queryItemValue(QStringLiteral("resource"));
        digests.append(path == ReportPath(sha256) ? sha256 : path);
    }
    return digests;
}

void LookupFlowTests::heldAnswerLeavesTheLoopRunning()
{
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(1000, 7);
    const QString sha256 = Sha256Of(content);
    Answer(sha256, 2);
    Hold(sha256);
    QCOMPARE(Drop(content), sha256);
    QVERIFY(Status()->isEnabled());

    QTest::mouseClick(Status(), Qt::LeftButton);
    QVERIFY(!Status()->isEnabled());
    QTRY_COMPARE(Asked(), QStringList{sha256}); // the worker waits for the answer

    // The lookup hangs on the worker's thread, and the window goes on handling events.
    bool timerRan = false;
    QTimer::singleShot(0, m_window.get(), [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    QCOMPARE(m_window->height(), ExpandedHeight);
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), QString());

    Release(sha256);
    QTRY_COMPARE(Report()->text(), TwoOfSixtySevenSummary);
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::pressingAgainFetchesAgain()
{
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(3000, 9);
    const QString sha256 = Sha256Of(content);
    Answer(sha256, 2);
    Drop(content);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), TwoOfSixtySevenSummary);
    QVERIFY(Status()->isEnabled());

    // The answer changed meanwhile; the second press asks again and shows the new one.
    Answer(sha256, 12);
    Hold(sha256);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QVERIFY(!Status()->isEnabled());
    QTRY_COMPARE(Asked(), QStringList(2, sha256));
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), TwoOfSixtySevenSummary);
    Release(sha256);
    QTRY_COMPARE(Report()->text(), SummaryWithPositives(12));
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::noSummaryLeavesTheReportAndTheButtonDisabled()
{
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(100);
    const QString sha256 = Sha256Of(content);
    AnswerNothing(sha256);
    QCOMPARE(Drop(content, "b.bin"), sha256);
    Report()->setText(QStringLiteral("kept as it was"));
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Asked(), QStringList{sha256});
    QVERIFY(WorkersFinished());
    QVERIFY(!Status()->isEnabled());
    QCOMPARE(Report()->text(), QString("kept as it was"));

    // The next accepted drop enables it again.
    Drop(content, "b.bin");
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::nothingBeforeAnyDrop()
{
    ShowWindowWithLookup();
    m_window->StartLookup(); // the button is disabled; the action itself must refuse too
    QVERIFY(WorkersFinished());
    QCOMPARE(Asked(), QStringList());
    QCOMPARE(Report()->text(), QString());
}

void LookupFlowTests::dropDuringLookupDiscardsTheLateSummary()
{
    ShowWindowWithLookup();
    const QByteArray first = PatternBytes(500, 10);
    const QByteArray second = PatternBytes(500, 11);
    Answer(Sha256Of(first), 3);
    Answer(Sha256Of(second), 4);
    Hold(Sha256Of(first));

    Drop(first);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Asked(), QStringList{Sha256Of(first)});
    Drop(second);
    QVERIFY(Status()->isEnabled());
    QCOMPARE(Report()->text(), QString());

    // The first file's answer arrives after the second file was accepted: it is not shown.
    Release(Sha256Of(first));
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), QString());
    QVERIFY(Status()->isEnabled());

    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), SummaryWithPositives(4));
    QCOMPARE(Asked(), (QStringList{Sha256Of(first), Sha256Of(second)}));
}

void LookupFlowTests::droppingTheSameFileAgainEmptiesTheReport()
{
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(300, 4);
    Answer(Sha256Of(content), 2);
    Drop(content, "same.bin");
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), TwoOfSixtySevenSummary);

    Drop(content, "same.bin");
    QCOMPARE(Report()->text(), QString());
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::windowGoneBeforeTheSummary()
{
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(100, 5);
    const QString sha256 = Sha256Of(content);
    Answer(sha256, 2);
    Hold(sha256);
    Drop(content);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Asked(), QStringList{sha256});
    m_window.reset();
    Release(sha256);
    QVERIFY(WorkersFinished()); // the summary finds no window and is dropped
    ShowWindowWithLookup();
    QCOMPARE(Report()->text(), QString());
}

void LookupFlowTests::answers_data()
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

void LookupFlowTests::answers()
{
    if (!Loopback())
        QSKIP("needs the loopback server's ways of answering");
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

void LookupFlowTests::clickOnSummaryOpensTheWebReportOnce()
{
    if (!Loopback())
        QSKIP("needs the loopback server's ways of answering");
    ShowWindowWithLookup();
    const QByteArray content = PatternBytes(2000, 8);
    m_server.setReport(Sha256Of(content), UnknownFile);
    Drop(content);
    QTest::mouseClick(Status(), Qt::LeftButton);
    QTRY_COMPARE(Report()->text(), QString("File_Unknown"));

    QTest::mouseClick(Report(), Qt::RightButton);
    QVERIFY(m_opened->urls.isEmpty());
    QTest::mouseClick(Report(), Qt::LeftButton);
    // The web report lives on the window's report host, here the loopback server.
    QVERIFY(m_reportHost.startsWith("https://127.0.0.1:"));
    const QString expected =
        m_reportHost + "/#/file/" + Hex(content, QCryptographicHash::Md5) + "/detection";
    QCOMPARE(m_opened->urls.size(), 1);
    QCOMPARE(m_opened->urls.front().toString(QUrl::FullyEncoded), expected);
}

void LookupFlowTests::stalledAnswerLeavesTheWindowUsable()
{
    if (!Loopback())
        QSKIP("needs the loopback server's ways of answering");
    ShowWindowWithLookup();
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
    Release(Sha256Of(stalled));
    QVERIFY(WorkersFinished());
    QCOMPARE(Report()->text(), SummaryWithPositives(5));
    QVERIFY(Status()->isEnabled());
}

void LookupFlowTests::fiftyLookupsWithDropsBetween()
{
    if (!Loopback())
        QSKIP("needs the loopback server's ways of answering");
    ShowWindowWithLookup();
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

QTEST_MAIN(LookupFlowTests)
#include "LookupFlowTest.moc"
