// Closing the window while a lookup is blocked in its request: the program, built from the
// same shell code and ending the same way as the real one, runs with its lookup aimed at a
// loopback server that takes the request and never answers.

#include "ChildProcess.h"
#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>
#include <csignal>

using namespace quillon::test;

class ShutdownTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closeWhileTheLookupWaitsEndsAtOnce();

private:
    LoopbackServer m_server;
    QTemporaryDir m_dir;
};

void ShutdownTests::initTestCase()
{
    // The program's probe and request stay in this namespace.
    if (!EnterPrivateNetwork())
        qInfo("no private network namespace (needs root); staying on the host's loopback");
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    std::signal(SIGPIPE, SIG_IGN); // a program that died shows as a failed write, not our end
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.Start(), qPrintable(m_server.error()));
}

void ShutdownTests::closeWhileTheLookupWaitsEndsAtOnce()
{
    const QByteArray content = PatternBytes(5000, 21);
    const QString sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    m_server.setReport(sha256, "{}");
    m_server.setReportMode(sha256, "silent"); // the request is read and never answered
    const std::string path = WriteFile(m_dir, "waiting.bin", content);

    // Offscreen, as every test here: on X11 Qt's accessibility bridge starts a D-Bus thread
    // whose hand-overs inside Qt ThreadSanitizer cannot follow.
    ChildProcess program;
    QVERIFY(program.Start({QStringLiteral(QUILLON_LOOPBACK_PROGRAM),
                           QString::fromStdString(m_server.origin("https")),
                           QString::fromStdString(m_server.authorityFile())}));

    QVERIFY(program.Write("drop " + QByteArray::fromStdString(path) + "\n"));
    QCOMPARE(program.ReadLine(30000), QByteArray("dropped 1"));
    QVERIFY(program.Write("press\n"));
    QCOMPARE(program.ReadLine(30000), QByteArray("pressed 0"));

    // The worker has sent its request and waits for an answer that never comes.
    const QString requestPath = "/vtapi/v2/file/report?resource=" + sha256 + "&apikey=";
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 30000);
    QVERIFY(m_server.requests().front().path.startsWith(requestPath));
    QVERIFY(m_server.closedConnections().isEmpty());

    QVERIFY(program.Write("close\n"));
    QElapsedTimer closing;
    closing.start();
    const bool ended = program.WaitForExit(1000);
    const qint64 took = closing.elapsed();
    if (!ended)
        program.Kill();
    QVERIFY2(ended, "the program was still running a second after the close request");
    qInfo("ended %lld ms after the close request", took);
    QCOMPARE(program.exitCode(), 0);

    // The connection was still open when the program ended: its end is what closed it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.closedConnections().size(), 1, 10000);
    QVERIFY(m_server.closedConnections().front().startsWith(requestPath));
}

QTEST_GUILESS_MAIN(ShutdownTests)
#include "ShutdownTest.moc"
