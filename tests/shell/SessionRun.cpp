// A user's session with the real window, made to run under valgrind's memcheck: drops of every
// kind, copies with the confirmation box dismissed, the hex pane toggled, report lookups on
// worker threads against the loopback server (with the real probe, fetch and summary), the web
// report, and closing. Each part also checks what the user sees, so that a run that goes
// wrong does not pass for a clean one.

#include "lookup/HttpFetch.h"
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
#include <QDir>
#include <QtTest>

#include <atomic>
#include <unistd.h>

using namespace quillon;
using namespace quillon::test;

namespace {

/// Time for a step that valgrind slows down many times over (a TLS handshake among them).
constexpr int SlowStepMs = 120000;

/// Threads of this process, the UI thread and Qt's own included.
int ThreadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

} // namespace

class SessionRun : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void drops();
    void copiesAndToggles();
    void lookups();
    void closeWindow();

private:
    bool Drop(const QByteArray& payload)
    {
        return DropUriList(*m_window, payload, QPoint(300, 100)).dropAccepted;
    }
    /// Presses "Get status" and waits until the worker has ended and its result was handled.
    void Lookup();

    LoopbackServer m_server;
    std::shared_ptr<std::atomic<bool>> m_networkPath = std::make_shared<std::atomic<bool>>(true);
    QByteArray m_known;
};

void SessionRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // As root the echo and the report request stay inside a network of the test's own.
    if (::geteuid() == 0 && EnterPrivateNetwork())
        QVERIFY(WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0"));
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
    ConfigureApplication(*qApp);

    LookupEndpoints endpoints;
    endpoints.ReportHost = m_server.origin("https");
    endpoints.ApiKey = std::string(64, 'a');
    endpoints.Probe.EchoAddress = "127.0.0.1";
    endpoints.Fetch.CaFile = m_server.authorityFile();
    Show(endpoints,
         [networkPath = m_networkPath](const std::string& sha256Hex, const LookupEndpoints& to) {
             // 127.0.0.2 counts as a network address, 127.0.0.1 alone does not.
             const Ipv4Address host =
                 *networkPath ? Ipv4Address{127, 0, 0, 2} : Ipv4Address{127, 0, 0, 1};
             return RunLookup(sha256Hex, to, {host});
         });
}

void SessionRun::cleanupTestCase()
{
    m_window.reset();
    RemoveContents(m_dir);
}

void SessionRun::drops()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing to compare"));
    m_known = PatternBytes(70000, 21);
    // The collapsed window's pane is hidden: what it shows once the user expands the window.
    auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    const auto paneOnceExpanded = [&] {
        QTest::mouseClick(toggle, Qt::LeftButton);
        const QString shown = ReadScreen(*m_window).pane;
        QTest::mouseClick(toggle, Qt::LeftButton);
        return shown;
    };
    const std::string known = WriteFile(m_dir, "known.bin", m_known);
    QVERIFY(Drop(FileUri(known) + "\r\n"));
    const Screen loaded = ReadScreen(*m_window);
    QCOMPARE(loaded.md5, Hex(m_known, QCryptographicHash::Md5));
    QCOMPARE(loaded.sha256, Hex(m_known, QCryptographicHash::Sha256));
    QCOMPARE(paneOnceExpanded(), PaneTextFor(m_known));

    // Rejected drops of every kind leave the screen as it was.
    QByteArray manyUris;
    for (int i = 0; i < 10000; ++i)
        manyUris += FileUri(known) + "\r\n";
    const QList<QByteArray> rejected{
        FileUri(WriteFile(m_dir, "fifteen.bin", PatternBytes(15))) + "\r\n",
        FileUri(QFile::encodeName(m_dir.path()).toStdString()) + "\r\n",
        FileUri(known) + "\r\n" + FileUri(known) + "\r\n",
        FileUri(known) + "%G0\r\n",
        FileUri(known) + QByteArray("\0x\r\n", 4),
        QByteArray(),
        manyUris,
    };
    for (const QByteArray& payload : rejected) {
        Drop(payload);
        QCOMPARE(Differences(loaded, ReadScreen(*m_window)), QStringList());
    }

    // A name with every byte but '/', and a file that cannot be opened after its size was read.
    QByteArray name;
    for (int value = 1; value < 256; ++value) {
        if (value != '/')
            name.append(static_cast<char>(value));
    }
    const QByteArray odd = PatternBytes(300, 22);
    QVERIFY(Drop(FileUri(WriteFile(m_dir, name, odd)) + "\r\n"));
    QCOMPARE(ReadScreen(*m_window).sha1, Hex(odd, QCryptographicHash::Sha1));
    const std::string vanishing = WriteFile(m_dir, "vanishing.bin", odd);
    m_window->ObserveDropSteps([&](const char* step) {
        if (QLatin1String(step) == QLatin1String("entropy"))
            ::unlink(vanishing.c_str());
    });
    QVERIFY(Drop(FileUri(vanishing) + "\r\n"));
    m_window->ObserveDropSteps({});
    QCOMPARE(ReadScreen(*m_window).md5, QString());
    QCOMPARE(ReadScreen(*m_window).entropy, QString("0.000"));
    QCOMPARE(paneOnceExpanded(), QString());

    QVERIFY(Drop(FileUri(known) + "\r\n"));
    QCOMPARE(ReadScreen(*m_window).md5, Hex(m_known, QCryptographicHash::Md5));
}

void SessionRun::copiesAndToggles()
{
    BoxDismisser boxes;
    const QList<QPair<const char*, QCryptographicHash::Algorithm>> buttons{
        {"CopyMd5Button", QCryptographicHash::Md5},
        {"CopySha1Button", QCryptographicHash::Sha1},
        {"CopySha256Button", QCryptographicHash::Sha256}};
    for (const auto& [button, algorithm] : buttons) {
        QTest::mouseClick(Find<QPushButton>(*m_window, button), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), Hex(m_known, algorithm));
    }
    QCOMPARE(boxes.Seen().size(), 3);

    auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(m_window->height(), ExpandedHeight);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(m_window->height(), CollapsedHeight);
}

void SessionRun::Lookup()
{
    const int threads = ThreadCount();
    QTest::mouseClick(Find<QPushButton>(*m_window, "GetStatusButton"), Qt::LeftButton);
    QVERIFY(!Find<QPushButton>(*m_window, "GetStatusButton")->isEnabled());
    // The lookup's thread posts its finished signal before it ends: once the thread count is
    // back where it was, the result waits in the queue.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threads, SlowStepMs);
    QCoreApplication::sendPostedEvents();
}

void SessionRun::lookups()
{
    const QString sha256 = Hex(m_known, QCryptographicHash::Sha256);
    m_server.setReport(sha256, TwoOfSixtySevenReport);
    auto* report = Find<QLineEdit>(*m_window, "ReportField");

    Lookup();
    QCOMPARE(report->text(), QString(" total: 67 / positives: 2  (LastScan: 2018-07-30 09:15:02)"));
    QVERIFY(Find<QPushButton>(*m_window, "GetStatusButton")->isEnabled());
    QTest::mouseClick(report, Qt::LeftButton);
    QCOMPARE(m_opened->urls.size(), 1);

    m_server.setReport(sha256, R"({"response_code": 0, "resource": ")" + sha256.toLatin1() +
                                   R"(", "verbose_msg": "not found"})");
    Lookup();
    QCOMPARE(report->text(), QString("File_Unknown"));

    // No network path: no request, the field keeps its text and the button stays disabled.
    *m_networkPath = false;
    Lookup();
    QCOMPARE(report->text(), QString("File_Unknown"));
    QVERIFY(!Find<QPushButton>(*m_window, "GetStatusButton")->isEnabled());
}

void SessionRun::closeWindow()
{
    m_window->close();
    QVERIFY(!m_window->isVisible());
    m_window.reset();
    QCoreApplication::processEvents();
}

QTEST_MAIN(SessionRun)
#include "SessionRun.moc"
