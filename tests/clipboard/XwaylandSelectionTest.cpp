// The clipboard of a Wayland session whose CLIPBOARD is owned by an X client of its Xwayland,
// read as a drop reads it: two reads under one bound of a second, with WAYLAND_DISPLAY and
// DISPLAY (Xwayland's) set as a Wayland client has them. The owner is clipboard_tool,
// answering, silent, refusing, sending incrementally, sending 2 MiB, or answering from inside a
// server grab, on two desktops:
//   weston   offers no data-control protocol, so the reader asks Xwayland itself;
//   sway     offers zwlr_data_control_manager_v1, so the reader asks sway, whose Xwayland
//            bridge asks the X owner and hands its answer on through a pipe.
// Every row bounds both reads together at about the bound plus a margin, and checks that the
// desktop is still there afterwards. A row judges the program only on a desktop that has shown,
// through its own tools, that it does what the row needs (its Xwayland serves X clients, sway's
// bridge offers the X owner's clipboard, the next copy is there to read): a desktop that did
// not is started again, three times at most, and a loaded machine makes that happen. weston is
// started on its x11 backend: on its headless one it has no seat, and weston 10 then ends at the
// first X clipboard owner. On sway an X window is shown first, as sway's bridge works only once an
// X window has had the focus. The test runs in a mount namespace of its own with an empty
// /tmp/.X11-unix and a network namespace of its own (root), so that the X servers it starts use
// display sockets, named and abstract, that no other program sees.

#include "ChildProcess.h"
#include "DropReads.h"
#include "PrivateNetwork.h"
#include "WaylandDesktops.h"
#include "clipboard/ClipboardRead.h"

#include <QtTest>
#include <csignal>
#include <memory>

using namespace quillon;
using namespace quillon::test;

namespace {

/// Whether the mount and network namespaces of the test's own were set up (needs root).
bool g_isolated = false;

/// clipboard_tool, copied into the test's folder, which everyone may enter: sway's Xwayland lets
/// in clients of sway's own user only, so on sway the owner runs as nobody.
QString g_tool;

/// The desktop's environment, also for the reads made in this process.
void UseEnvironment(const QList<QByteArray>& environment)
{
    for (const QByteArray& entry : environment) {
        const qsizetype equals = entry.indexOf('=');
        qputenv(entry.left(equals).constData(), entry.mid(equals + 1));
    }
}

/// The MIME types that the compositor offers for its clipboard to a data-control client.
QByteArray OfferedTypes(const WaylandDesktop& desktop)
{
    QByteArray types;
    RunToEnd(desktop.AsClient({"wl-paste", "--list-types"}), &types, 10000, desktop.Environment());
    return types;
}

} // namespace

class XwaylandSelectionTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void owner_data();
    void owner();

private:
    QTemporaryDir m_dir;
};

void XwaylandSelectionTests::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a mount namespace with a private /tmp/.X11-unix");
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(m_dir.isValid());
    // Everyone may enter, so that sway, run as nobody, reaches its runtime folder.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    g_tool = m_dir.filePath("clipboard_tool");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_CLIPBOARD_TOOL), g_tool));
}

void XwaylandSelectionTests::owner_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("first");     // ClipboardOutcome of the drop's first read
    QTest::addColumn<int>("second");    // and of its second
    QTest::addColumn<bool>("answered"); // the reads' text is the owner's, else empty

    const auto text = static_cast<int>(ClipboardOutcome::Text);
    const auto noDigest = static_cast<int>(ClipboardOutcome::NoDigest);
    const auto unanswered = static_cast<int>(ClipboardOutcome::Unanswered);

    // Through Xwayland itself, as on any X display.
    QTest::newRow("weston: no owner")
        << QByteArray("weston") << QByteArray() << text << text << false;
    QTest::newRow("weston: answers")
        << QByteArray("weston") << QByteArray("text") << text << text << true;
    QTest::newRow("weston: refuses: not text")
        << QByteArray("weston") << QByteArray("refuse") << noDigest << noDigest << false;
    QTest::newRow("weston: silent")
        << QByteArray("weston") << QByteArray("silent") << unanswered << unanswered << false;
    QTest::newRow("weston: incremental, trickling")
        << QByteArray("weston") << QByteArray("incr") << noDigest << noDigest << false;
    QTest::newRow("weston: 2 MiB at once")
        << QByteArray("weston") << QByteArray("huge") << noDigest << noDigest << false;
    QTest::newRow("weston: answers, having grabbed the server")
        << QByteArray("weston") << QByteArray("grab") << unanswered << unanswered << false;

    // Through data-control: sway's bridge converts the selection and writes what it gets into
    // the reader's pipe. A refusal reaches the reader as a pipe closed at once, which is an
    // empty clipboard; an incremental transfer as bytes that keep trickling.
    QTest::newRow("sway: no owner") << QByteArray("sway") << QByteArray() << text << text << false;
    QTest::newRow("sway: answers")
        << QByteArray("sway") << QByteArray("text") << text << text << true;
    QTest::newRow("sway: refuses: not text")
        << QByteArray("sway") << QByteArray("refuse") << text << text << false;
    QTest::newRow("sway: silent") << QByteArray("sway") << QByteArray("silent") << unanswered
                                  << unanswered << false;
    QTest::newRow("sway: incremental, trickling")
        << QByteArray("sway") << QByteArray("incr") << unanswered << unanswered << false;
    QTest::newRow("sway: 2 MiB at once")
        << QByteArray("sway") << QByteArray("huge") << noDigest << noDigest << false;
    QTest::newRow("sway: answers, having grabbed the server")
        << QByteArray("sway") << QByteArray("grab") << unanswered << unanswered << false;
}

/// The row's desktop with an X owner of its clipboard, as the desktop's own tools show it.
struct OwnedDesktop {
    std::unique_ptr<WaylandDesktop> session;
    ChildProcess xWindow; // sway: the X window that gave Xwayland the focus
    ChildProcess owner;
};

/// Starts the desktop and has clipboard_tool take its clipboard as behaviour says (no owner
/// when empty). Returns what the desktop failed to do, empty once it is ready: the program has
/// no part in any of it.
QString StartOwned(OwnedDesktop& desktop, bool sway, const QByteArray& behaviour,
                   const QString& digest, const QString& under)
{
    if (sway)
        desktop.session = std::make_unique<SwayDesktop>();
    else
        desktop.session = std::make_unique<WestonDesktop>();
    WaylandDesktop& session = *desktop.session;
    if (!session.Start(under))
        return "the desktop did not come up";
    // sway hands its seat to Xwayland, and with it the bridge between the two clipboards, when
    // an X window first takes the focus; the window stays, as the application that copied would.
    if (sway) {
        if (!desktop.xWindow.Start(session.AsClient({g_tool, "show"}), session.Environment()) ||
            desktop.xWindow.ReadLine(30000) != "shown")
            return "sway's Xwayland did not show an X window";
        // sway focuses the window once its window manager has managed it: on a loaded machine
        // that may come late, or never (sway 1.12, when Xwayland served the window before the
        // window manager had taken the root).
        if (desktop.xWindow.ReadLine(15000) != "focused")
            return "sway did not focus the X window: its bridge between the clipboards is off";
    }
    if (behaviour.isEmpty())
        return {};
    if (!desktop.owner.Start(
            session.AsClient({g_tool, "hold", QString::fromLatin1(behaviour), digest}),
            session.Environment()) ||
        desktop.owner.ReadLine(30000) != "owned")
        return "the X owner did not take the clipboard";
    // sway's bridge asks the new owner for its types before it offers the selection to Wayland
    // clients; until then they see the clipboard before it. On a loaded machine sway 1.10 now and
    // then never offers it.
    if (sway &&
        !QTest::qWaitFor([&] { return OfferedTypes(session).contains("text/plain"); }, 10000))
        return "sway's bridge did not offer the X owner's clipboard to Wayland clients";
    return {};
}

/// Has a new X program copy digest until the desktop's own reader shows it (wl-paste through
/// sway's bridge; clipboard_tool on Xwayland), three copies at most: after a misbehaving owner
/// a desktop may still be bringing its Xwayland back. Empty once the desktop showed it, else
/// what the desktop did instead.
QString CopyUntilShown(WaylandDesktop& session, bool sway, const QString& digest,
                       ChildProcess& next)
{
    const QStringList reader =
        sway ? QStringList{"wl-paste", "--no-newline"} : QStringList{g_tool, "read"};
    for (int copy = 1; copy <= 3; ++copy) {
        if (!session.Alive())
            return "the compositor ended (its log is above)";
        next.Terminate();
        if (!next.Start(session.AsClient({g_tool, "hold", "text", digest}),
                        session.Environment()) ||
            next.ReadLine(30000) != "owned") {
            qInfo("copy %d: the next X program did not take the clipboard", copy);
            continue;
        }
        const bool shown = QTest::qWaitFor(
            [&] {
                QByteArray text;
                RunToEnd(session.AsClient(reader), &text, 5000, session.Environment());
                return next.Exited() || text == digest.toLatin1();
            },
            15000);
        if (shown && next.pid() > 0)
            return {};
        qInfo("copy %d: the desktop's own reader did not show the next program's copy", copy);
    }
    return session.Alive() ? "its own reader never showed the next program's copy"
                           : "the compositor ended (its log is above)";
}

void XwaylandSelectionTests::owner()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QByteArray, behaviour);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, answered);
    const QString digest = "0cc175b9c0f1b6a831c399e269772661";

    const bool sway = desktop == "sway";
    const QList<const char*> tools =
        sway ? QList<const char*>{"sway", "Xwayland", "wl-paste", "setpriv", "xprop"}
             : QList<const char*>{"Xvfb", "weston", "Xwayland", "xprop"};
    for (const char* tool : tools)
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    // The desktop is started again when it did not do what the row needs, or did not answer a
    // read within the bound where it should have, so that the row judges the program only on a
    // desktop that works.
    std::unique_ptr<OwnedDesktop> owned;
    QString failure;
    DropReads drop;
    bool dropMade = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        owned = std::make_unique<OwnedDesktop>();
        dropMade = false;
        failure = StartOwned(*owned, sway, behaviour, digest, m_dir.path());
        if (failure.isEmpty()) {
            UseEnvironment(owned->session->Environment());
            if (behaviour == "grab") {
                const int holds = RunToEnd(owned->session->AsClient({g_tool, "grab-holds"}),
                                           nullptr, 10000, owned->session->Environment());
                QVERIFY(holds == 0 || holds == 1);
                // Xwayland 22 lets the other clients in while one holds a server grab: there
                // the grabbing owner's answer arrives as any other.
                if (holds == 1) {
                    first = second = static_cast<int>(ClipboardOutcome::Text);
                    answered = true;
                }
            }
            drop = LoggedDrop();
            dropMade = true;
            if (Judgeable(drop, first, second))
                break;
            failure = "a read ran out of time where the owner answers";
            if (attempt == 3)
                break; // three in a row are the program's own: judged below
        }
        qInfo("attempt %d: %s", attempt, qPrintable(failure));
    }
    if (!failure.isEmpty() && !dropMade)
        QSKIP(qPrintable("the desktop failed three times, before the program had a part: " +
                         failure));
    WaylandDesktop& session = *owned->session;
    CheckDrop(drop, first, second, answered ? digest : QString());
    if (QTest::currentTestFailed())
        return;

    // A grab ends with its client. Then the desktop still serves the next program that copies,
    // and the next drop reads it. (weston keeps a copy of what the owner held after it has
    // gone, and hands 2 MiB of it to an X reader in parts, at which weston 14 loses its
    // Xwayland and starts another for the next X client: the next copy is made once the
    // desktop's own reader shows it.)
    owned->owner.CloseInput();
    QVERIFY(owned->owner.WaitForExit(10000));
    ChildProcess next;
    const QString desktopFailure = CopyUntilShown(session, sway, digest, next);
    if (!desktopFailure.isEmpty())
        QSKIP(qPrintable("the drop passed; then the desktop failed: " + desktopFailure +
                         "; the next drop is not judged"));
    QString nextText;
    const auto nextDropRead = [&] {
        const DropReads after = Drop();
        nextText = after.first.outcome == ClipboardOutcome::Text ? after.first.text : QString();
        return nextText == digest || !session.Alive();
    };
    const bool settled = QTest::qWaitFor(nextDropRead, 10000);
    // weston 14 now and then ends at an assertion of its selection code here, on a request whose
    // requestor is its own window: one the program never makes.
    if (!session.Alive())
        QSKIP("the drop passed; then the compositor ended under the next drop (its log is "
              "above); the next drop is not judged");
    QVERIFY2(settled, "the next drops did not read the next program's copy");
    QCOMPARE(nextText, digest);
}

int main(int argc, char** argv)
{
    // Before any thread exists: a mount namespace cannot be entered by one of several threads.
    // The network namespace makes the X servers' abstract sockets private as well.
    g_isolated = EnterPrivateDisplaySockets() && EnterPrivateNetwork();
    QCoreApplication application(argc, argv);
    XwaylandSelectionTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "XwaylandSelectionTest.moc"
