// The window's drop on an X display, with Qt's X11 platform: the two clipboard reads go to the
// display on connections of the program's own while the file's digests are computed, on threads
// beside the window's, and the comparison takes their answers. The display is a private Xvfb and
// the clipboard's owner is clipboard_tool, another X client that answers with a text, refuses,
// or never answers. The file is large enough for the MD5 pass to get a thread of its own, so that
// the sanitizers see the window's thread, the digest pass and the clipboard reads together.

#include "ChildProcess.h"
#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace quillon;
using namespace quillon::test;

namespace {

/// Both reads of a drop wait for the owner one second at most, together; the digests of the
/// file and a loaded machine take up to a second or two more. A read that waited for the owner
/// as Qt's own does would take 5 s per request.
constexpr qint64 DropLimitMs = 4000;

/// Above the size from which the MD5 pass runs on a thread of its own.
constexpr qsizetype FileSize = 600 * 1024;

/// The X display the test's application was started on; empty when none could be started.
QByteArray g_display;

} // namespace

class X11DropTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void compare_data();
    void compare();
    void silentOwnerThenAnswer();

private:
    /// Drops path on the window and returns what it shows then.
    Screen DropAndRead(const std::string& path);
    /// Starts clipboard_tool holding the clipboard as behaviour says; true once it owns it.
    bool Hold(ChildProcess& owner, const QByteArray& behaviour, const QString& text = {});

    QByteArray m_content = PatternBytes(FileSize, 32);
    std::string m_path;
};

void X11DropTests::initTestCase()
{
    if (g_display.isEmpty())
        QSKIP("Xvfb is missing or did not start: run scripts/deps.sh");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(m_dir.isValid());
    m_path = WriteFile(m_dir, "sample.bin", m_content);
    Show();
}

Screen X11DropTests::DropAndRead(const std::string& path)
{
    const DropOutcome outcome = DropUriList(*m_window, FileUri(path) + "\r\n", QPoint(300, 100));
    if (!outcome.dropAccepted)
        qWarning("the drop was not taken");
    return ReadScreen(*m_window);
}

bool X11DropTests::Hold(ChildProcess& owner, const QByteArray& behaviour, const QString& text)
{
    QStringList arguments{QStringLiteral(QUILLON_CLIPBOARD_TOOL), QStringLiteral("hold"),
                          QString::fromLatin1(behaviour)};
    if (!text.isNull())
        arguments.append(text);
    return owner.Start(arguments) && owner.ReadLine(30000) == "owned";
}

void X11DropTests::compare_data()
{
    QTest::addColumn<QByteArray>("behaviour"); // clipboard_tool's; empty for no owner at all
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("md5Colour");
    QTest::addColumn<QColor>("sha1Colour");

    const QString md5 = Hex(m_content, QCryptographicHash::Md5);
    const QString sha1 = Hex(m_content, QCryptographicHash::Sha1);
    QTest::newRow("no owner") << QByteArray() << QString() << Yellow << Yellow;
    QTest::newRow("MD5") << QByteArray("text") << md5 << Green << Yellow;
    QTest::newRow("MD5 in upper case") << QByteArray("text") << md5.toUpper() << Green << Yellow;
    QTest::newRow("SHA-1") << QByteArray("text") << sha1 << Yellow << Green;
    QTest::newRow("MD5 and a line feed") << QByteArray("text") << md5 + '\n' << Yellow << Yellow;
    QTest::newRow("SHA-256") << QByteArray("text") << Sha256Of(m_content) << Yellow << Yellow;
    QTest::newRow("refused") << QByteArray("refuse") << QString() << Yellow << Yellow;
    QTest::newRow("silent") << QByteArray("silent") << QString() << Yellow << Yellow;
}

void X11DropTests::compare()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, text);
    QFETCH(QColor, md5Colour);
    QFETCH(QColor, sha1Colour);

    ChildProcess owner;
    if (!behaviour.isEmpty())
        QVERIFY(Hold(owner, behaviour, text));
    QElapsedTimer dropping;
    dropping.start();
    const Screen screen = DropAndRead(m_path);
    const qint64 took = dropping.elapsed();

    QCOMPARE(screen.md5, Hex(m_content, QCryptographicHash::Md5));
    QCOMPARE(screen.sha1, Hex(m_content, QCryptographicHash::Sha1));
    QCOMPARE(screen.md5Colour, md5Colour);
    QCOMPARE(screen.sha1Colour, sha1Colour);
    QCOMPARE(screen.sha256Colour, Yellow);
    QVERIFY(screen.statusEnabled);
    QVERIFY2(took < DropLimitMs, qPrintable(QString("the drop took %1 ms").arg(took)));
}

void X11DropTests::silentOwnerThenAnswer()
{
    // A drop whose owner never answered leaves nothing behind: the next drop asks afresh, and
    // a field that was green goes back to yellow when the clipboard no longer matches.
    const QString md5 = Hex(m_content, QCryptographicHash::Md5);
    {
        ChildProcess owner;
        QVERIFY(Hold(owner, "text", md5));
        QCOMPARE(DropAndRead(m_path).md5Colour, Green);
    }
    {
        ChildProcess silent;
        QVERIFY(Hold(silent, "silent"));
        QCOMPARE(DropAndRead(m_path).md5Colour, Yellow);
    }
    ChildProcess owner;
    QVERIFY(Hold(owner, "text", md5.toUpper()));
    QCOMPARE(DropAndRead(m_path).md5Colour, Green);
}

int main(int argc, char** argv)
{
    // The display must exist before the application connects to it.
    ChildProcess xvfb;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
        xvfb.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                    "1024x768x24"}))
        g_display = xvfb.ReadLine(30000).trimmed();
    if (!g_display.isEmpty())
        g_display.prepend(':');
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", g_display);
    // No session bus: without one D-Bus would start a bus of its own on the X display for Qt's
    // accessibility, which outlives the test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-bus");
    qputenv("QT_QPA_PLATFORM", g_display.isEmpty() ? "offscreen" : "xcb");
    QApplication application(argc, argv);
    X11DropTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "X11DropTest.moc"
