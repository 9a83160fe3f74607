// How the program's process ends on real desktops: closed by the compositor right after its
// window maps and after a drop, many times over (QUILLON_CLOSE_COUNT closes of each kind per row,
// 3 unless set), ended by SIGTERM and SIGHUP as a session manager ends it at logout, and with
// its compositor killed under the window (and with it Xwayland, the X server of Qt on X11). After a
// close the process must be gone within a second of the close request with exit code 0; after every
// end it must be gone without a core dump, and nothing it printed may name an assertion or a mutex.
// The test runs in mount and network namespaces of its own (needs root), as desktop_clipboard_test
// does.
//
// How each compositor closes a window when asked by a script:
//   sway    swaymsg '[pid=N] kill': xdg_toplevel.close to a Wayland window, WM_DELETE_WINDOW
//           from its X window manager to an X11 window.
//   KWin    its scripting interface on the session bus: a script that calls closeWindow() on
//           the program's windows, as KWin's own Close does.
//   mutter  no close command of its own: its Alt+F4 key binding, pressed on a remote-desktop
//           keyboard of its session bus interface (org.gnome.Mutter.RemoteDesktop).
//   weston  none (no command interface, no way in for keys): the program gets the close
//           request from inside, as Qt turns either message into one.

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "SessionDesktops.h"
#include "TestFiles.h"
#include "WaylandDesktops.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>

using namespace quillon::test;

namespace {

bool g_isolated = false;

/// A copy of quillon_loopback_program in the test's folder, which everyone may enter.
QString g_program;
/// LSAN_OPTIONS for the program, naming a suppressions file that it can read; empty without.
QByteArray g_leakOptions;

/// How one process of the program ends.
enum class Ending { CloseAfterMap, CloseAfterDrop, Terminate, HangUp, CompositorKilled };

const char* EndingName(Ending ending)
{
    switch (ending) {
    case Ending::CloseAfterMap:
        return "closed right after the map";
    case Ending::CloseAfterDrop:
        return "closed after a drop";
    case Ending::Terminate:
        return "SIGTERM";
    case Ending::HangUp:
        return "SIGHUP";
    case Ending::CompositorKilled:
        return "compositor killed";
    }
    return "";
}

/// The process id of the server that made the Unix socket at path, or 0.
pid_t ServerOf(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= qsizetype(sizeof address.sun_path))
        return 0;
    std::copy(path.begin(), path.end(), address.sun_path);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return known ? peer.pid : 0;
}

QByteArray Variable(const QList<QByteArray>& environment, const QByteArray& name)
{
    for (const QByteArray& entry : environment)
        if (entry.startsWith(name + "="))
            return entry.mid(name.size() + 1);
    return {};
}

/// Asks KWin to close the windows of process pid: a script, loaded and run through KWin's
/// scripting interface, calls closeWindow() on them (windowList in KWin 6, clientList in 5).
/// KWin reads the script's file after start() has answered, so it stays loaded until KWin
/// ends with its desktop.
bool KwinClose(const WaylandDesktop& desktop, const QString& folder, pid_t pid)
{
    const QString name = QString("quillon-close-%1").arg(pid);
    QFile script(folder + "/" + name + ".js");
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QString("const windows = workspace.windowList ? workspace.windowList()"
                         " : workspace.clientList();\n"
                         "for (const w of windows) if (w.pid === %1) w.closeWindow();\n")
                     .arg(pid)
                     .toUtf8());
    script.close();
    const SessionBus bus(desktop.Environment());
    const auto scripting = [&](const QString& method, const QVariantList& arguments = {}) {
        return bus.Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, arguments);
    };
    const QDBusMessage loaded = scripting("loadScript", {script.fileName(), name});
    return loaded.type() == QDBusMessage::ReplyMessage &&
           loaded.arguments().value(0).toInt() >= 0 &&
           scripting("start").type() == QDBusMessage::ReplyMessage;
}

/// Presses Alt+F4, mutter's Close binding, on a keyboard of a remote-desktop session of
/// mutter's; the focused window is asked to close.
bool MutterAltF4(const WaylandDesktop& desktop)
{
    MutterRemoteDesktop remote(desktop.Environment());
    bool pressed = remote.Start(0);
    constexpr uint AltL = 0xffe9;
    constexpr uint F4 = 0xffc1;
    for (const auto& [key, down] : {std::pair{AltL, true}, {F4, true}, {F4, false}, {AltL, false}})
        pressed = pressed && remote.Keysym(key, down);
    return pressed;
}

/// The program's mapped X window, as xdotool finds it by the process id Qt sets on it; empty
/// when there is none.
QByteArray XWindowOf(const WaylandDesktop& desktop, pid_t pid)
{
    QByteArray windows;
    if (RunToEnd(
            desktop.AsClient({"xdotool", "search", "--onlyvisible", "--pid", QString::number(pid)}),
            &windows, 10000, desktop.Environment()) != 0)
        return {};
    return windows.trimmed().split('\n').value(0).trimmed();
}

/// What a user does when mutter's Alt+F4 did nothing to a window that looks focused: the window
/// is brought forward as a taskbar does (the window manager's _NET_ACTIVE_WINDOW), then Alt+F4
/// again. The window the window manager named active before is logged.
bool MutterActivateAndAltF4(const WaylandDesktop& desktop, pid_t pid)
{
    const QByteArray window = XWindowOf(desktop, pid);
    QByteArray active;
    RunToEnd(desktop.AsClient({"xprop", "-root", "_NET_ACTIVE_WINDOW"}), &active, 10000,
             desktop.Environment());
    qInfo("mutter names %s; the program's window is %s", active.trimmed().constData(),
          window.isEmpty() ? "not found"
                           : QByteArray::number(window.toULong(), 16).prepend("0x").constData());
    if (!window.isEmpty())
        RunToEnd(desktop.AsClient({"xdotool", "windowactivate", QString::fromLatin1(window)}),
                 nullptr, 10000, desktop.Environment());
    QTest::qWait(200);
    return MutterAltF4(desktop);
}

/// Removes the socket and the lock of X display ":N" that the killed compositor made for its
/// Xwayland: left behind, the next compositor would take the display number over unseen.
void ForgetDisplay(const QByteArray& display, pid_t compositor)
{
    const QString number = QString::fromLatin1(display.mid(1));
    QFile lock("/tmp/.X" + number + "-lock");
    if (lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toInt() == compositor)
        lock.remove();
    QFile::remove("/tmp/.X11-unix/X" + number);
}

/// The figures of one kind of end on one desktop.
struct Figures {
    QList<qint64> milliseconds;
    int failures = 0;
    /// The last run failed because the compositor ended before the program's window showed.
    bool compositorEndedFirst = false;
};

} // namespace

class DesktopCloseTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endings_data();
    void endings();

private:
    /// Starts the program on desktop and ends it as ending says; false (with a message) when
    /// the process did not end as it must. Adds the time from the request to its end.
    bool RunOnce(WaylandDesktop& desktop, const QByteArray& platform, Ending ending, int delayMs,
                 const std::function<bool(pid_t, int)>& requestClose, Figures& figures);

    QTemporaryDir m_dir;
    std::string m_path;
    int m_count = 3;
};

void DesktopCloseTests::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a mount namespace with a private /tmp/.X11-unix");
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "SWAYSOCK"})
        qunsetenv(name);
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    m_path = WriteFile(m_dir, "download.iso", PatternBytes(3000, 13));
    g_program = m_dir.filePath("quillon_loopback_program");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_LOOPBACK_PROGRAM), g_program));
    // A program run as nobody (sway's client) must read the leak checker's suppressions at its
    // exit, also when the checkout is a private folder: a copy lies beside the program.
    const QByteArray leaks = qgetenv("LSAN_OPTIONS");
    if (leaks.startsWith("suppressions=") && !leaks.contains(':')) {
        const QString copy = m_dir.filePath("lsan.supp");
        QVERIFY(QFile::copy(QFile::decodeName(leaks.mid(qstrlen("suppressions="))), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::Permissions(0x6644)));
        g_leakOptions = "LSAN_OPTIONS=suppressions=" + QFile::encodeName(copy);
    }
    if (qEnvironmentVariableIsSet("QUILLON_CLOSE_COUNT"))
        m_count = std::max(1, qEnvironmentVariableIntValue("QUILLON_CLOSE_COUNT"));
}

bool DesktopCloseTests::RunOnce(WaylandDesktop& desktop, const QByteArray& platform, Ending ending,
                                int delayMs, const std::function<bool(pid_t, int)>& requestClose,
                                Figures& figures)
{
    ChildProcess program;
    figures.compositorEndedFirst = false;
    const auto fail = [&](const QByteArray& why) {
        qWarning("%s, %s: %s", platform.constData(), EndingName(ending), why.constData());
        program.Kill();
        ++figures.failures;
        return false;
    };
    // What the program prints goes to a file of its own; its standard output answers the test.
    QTemporaryFile printed(m_dir.path() + "/printed-XXXXXX");
    if (!printed.open() || !printed.setPermissions(QFile::Permissions(0x6666)))
        return fail("no file for what the program prints");
    QList<QByteArray> environment = desktop.Environment();
    environment += {"QT_QPA_PLATFORM=" + platform,
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-test-bus"};
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty()) {
        // The X keyboard library's unterminated strndup buffers trip the strict string checks.
        QList<QByteArray> options = asan.split(':');
        options.removeIf([](const QByteArray& o) { return o.startsWith("strict_string_checks"); });
        environment.append("ASAN_OPTIONS=" + options.join(':'));
    }
    if (!g_leakOptions.isEmpty())
        environment.append(g_leakOptions);
    if (!program.Start(
            desktop.AsClient({"sh", "-c", "exec 2>\"$0\"; exec \"$@\"", printed.fileName(),
                              g_program, "https://127.0.0.1:9", "/dev/null"}),
            environment))
        return fail("the program did not start");
    const auto ask = [&](const QByteArray& command) {
        return program.Write(command + "\n") ? program.ReadLine(30000) : QByteArray();
    };

    // The icon follows the window's first frame, which the compositor shows once it maps it;
    // then the window has the focus, which mutter's Alt+F4 needs, as a user sees it open.
    QElapsedTimer mapping;
    mapping.start();
    while (ask("icon") != "icon 1" || ask("active") != "active 1") {
        if (!desktop.Alive()) {
            figures.compositorEndedFirst = true;
            return fail("the compositor ended before the window showed (its log is above)");
        }
        if (mapping.elapsed() > 30000)
            return fail("no window within 30 s");
        QTest::qWait(5);
    }
    if (ending == Ending::CloseAfterDrop &&
        ask("drop " + QByteArray::fromStdString(m_path)) != "dropped 1")
        return fail("the drop was not taken");
    QTest::qWait(delayMs);

    const pid_t pid = program.pid();
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    bool requested = false;
    switch (ending) {
    case Ending::CloseAfterMap:
    case Ending::CloseAfterDrop:
        requested = requestClose ? requestClose(pid, 0) : program.Write("close\n");
        break;
    case Ending::Terminate:
        requested = ::kill(pid, SIGTERM) == 0;
        break;
    case Ending::HangUp:
        requested = ::kill(pid, SIGHUP) == 0;
        break;
    case Ending::CompositorKilled: {
        // Its Xwayland ends with it, so an X11 window loses its X server too.
        QByteArray socket = Variable(desktop.Environment(), "WAYLAND_DISPLAY");
        if (!socket.startsWith('/'))
            socket = Variable(desktop.Environment(), "XDG_RUNTIME_DIR") + "/" + socket;
        const pid_t compositor = ServerOf(socket);
        requested = compositor > 0 && ::kill(compositor, SIGKILL) == 0;
        if (requested)
            ForgetDisplay(Variable(desktop.Environment(), "DISPLAY"), compositor);
        break;
    }
    }
    const qint64 requestTook = sinceRequest.elapsed();
    if (!requested)
        return fail("the end could not be requested");
    // A close has a second from the moment the window has it; the compositor's own way there
    // (a key, a script) may take longer on a loaded machine, 15 s at most. The other ends have a
    // few seconds, as the process is not asked but told.
    const bool closing = ending == Ending::CloseAfterMap || ending == Ending::CloseAfterDrop;
    QElapsedTimer sinceClose;
    sinceClose.start();
    if (closing) {
        // Now and then mutter 48 under load lets its Alt+F4 go nowhere while the program waits
        // idle in its event loop: the compositor's close is asked again, twice at most.
        QByteArray line = program.ReadLine(5000);
        for (int again = 0; again < 2 && line != "closing"; ++again) {
            qInfo("%s, %s: no close request reached the window; the compositor is asked again",
                  platform.constData(), EndingName(ending));
            if (requestClose && !requestClose(pid, again + 1))
                break;
            line = program.ReadLine(5000);
        }
        if (line != "closing")
            return fail("the window had no close request 15 s after the request (" +
                        QByteArray::number(requestTook) + " ms to make it)\n" + ThreadStacks(pid));
        sinceClose.start();
    }
    const qint64 delivered = sinceRequest.elapsed();
    const bool ended = program.WaitForExit(closing ? 1000 : 5000);
    const qint64 took = sinceClose.elapsed();
    figures.milliseconds.append(took);
    if (closing && delivered >= 1000)
        qInfo("%s, %s: the close request reached the window %lld ms after the request",
              platform.constData(), EndingName(ending), delivered);
    if (!ended) {
        // Where it waits, for the one who reads the log.
        return fail("still running " + QByteArray::number(took) + " ms after the window had " +
                    (closing ? "its close request" : "the request") + " (" +
                    QByteArray::number(requestTook) + " ms to make the request)\n" +
                    ThreadStacks(pid));
    }
    const QByteArray output = printed.readAll();
    if (output.contains("ssert") || output.contains("utex"))
        return fail("printed: " + output);
    if (program.coreDumped())
        return fail("dumped core on signal " + QByteArray::number(program.signal()));
    if (closing && program.exitCode() != 0)
        return fail("exit code " + QByteArray::number(program.exitCode()) + ", signal " +
                    QByteArray::number(program.signal()) + ", printed: " + output);
    const int told = ending == Ending::Terminate ? SIGTERM : SIGHUP;
    const bool signalled = ending == Ending::Terminate || ending == Ending::HangUp;
    if (program.signal() != 0 && !(signalled && program.signal() == told))
        return fail("ended by signal " + QByteArray::number(program.signal()) +
                    ", printed: " + output);
    return true;
}

void DesktopCloseTests::endings_data()
{
    QTest::addColumn<QString>("compositor");
    QTest::addColumn<QByteArray>("platform");
    for (const char* compositor : {"weston", "sway", "mutter", "KWin"})
        for (const char* platform : {"wayland", "xcb"})
            QTest::newRow(qPrintable(QString("%1 %2").arg(compositor, platform)))
                << QString::fromLatin1(compositor) << QByteArray(platform);
}

// Each row starts its desktop once, then runs the program to each end in turn; the
// compositor's death comes last, as it ends the desktop.
void DesktopCloseTests::endings()
{
    QFETCH(QString, compositor);
    QFETCH(QByteArray, platform);
    std::unique_ptr<WaylandDesktop> desktop;
    std::function<bool(pid_t, int)> requestClose;
    if (compositor == "weston") {
        for (const char* tool : {"Xvfb", "weston", "Xwayland"})
            if (!HaveProgram(tool))
                QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
        desktop = std::make_unique<WestonDesktop>();
    } else if (compositor == "mutter") {
        for (const char* tool : {"mutter", "Xwayland", "dbus-daemon", "xdotool", "xprop"})
            if (!HaveProgram(tool))
                QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
        desktop = std::make_unique<MutterDesktop>();
        requestClose = [&desktop, platform](pid_t pid, int attempt) {
            // mutter 50 under load now and then lets Alt+F4 go nowhere for an X window closed
            // right after its map, though Qt has the window focused; asking again alone did not
            // mend it.
            return attempt > 0 && platform == "xcb" ? MutterActivateAndAltF4(*desktop, pid)
                                                    : MutterAltF4(*desktop);
        };
    } else if (compositor == "KWin") {
        for (const char* tool : {"Xvfb", "kwin_wayland", "Xwayland", "dbus-daemon"})
            if (!HaveProgram(tool))
                QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
        desktop = std::make_unique<KwinDesktop>();
        requestClose = [&desktop, this](pid_t pid, int) {
            return KwinClose(*desktop, m_dir.path(), pid);
        };
    } else {
        for (const char* tool : {"sway", "swaymsg", "Xwayland", "setpriv"})
            if (!HaveProgram(tool))
                QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
        desktop = std::make_unique<SwayDesktop>();
        requestClose = [&desktop](pid_t pid, int) {
            const QByteArray runtime = Variable(desktop->Environment(), "XDG_RUNTIME_DIR");
            const QStringList sockets =
                QDir(QFile::decodeName(runtime)).entryList({"sway-ipc.*.sock"}, QDir::System);
            if (sockets.size() != 1)
                return false;
            // On a loaded machine sway 1.10 now and then finds no node for the program's X
            // window though the window has the focus; it is asked again, for 5 s at most.
            QByteArray answer;
            int code = -1;
            for (int ask = 0; ask < 10; ++ask) {
                code = RunToEnd(desktop->AsClient({"swaymsg", QString("[pid=%1] kill").arg(pid)}),
                                &answer, 10000,
                                desktop->Environment() +
                                    QList<QByteArray>{"SWAYSOCK=" + runtime + "/" +
                                                      QFile::encodeName(sockets.front())});
                if (code == 0 || !answer.contains("No matching node"))
                    break;
                QTest::qWait(500);
            }
            if (code != 0)
                qWarning("swaymsg: %s", answer.constData());
            return code == 0;
        };
    }
    QVERIFY(desktop->Start(m_dir.path()));

    bool allEnded = true;
    for (const Ending ending : {Ending::CloseAfterMap, Ending::CloseAfterDrop, Ending::Terminate,
                                Ending::HangUp, Ending::CompositorKilled}) {
        const bool closing = ending == Ending::CloseAfterMap || ending == Ending::CloseAfterDrop;
        const int times = closing ? m_count : 1;
        Figures figures;
        for (int i = 0; i < times; ++i) {
            // Closes come from right at the map to 0.6 s after it, where Qt's threads still
            // settle the window in.
            const int delayMs = (i * 137) % 600;
            // A compositor that ended by itself (mutter 43 and 48 now and then abort at an X error
            // of their own on a loaded machine, BadWindow from a window that has just gone) is
            // started again, and a run it ended under is made again once on the new one: such a
            // run says nothing of the program. A run that kills the compositor itself is made
            // again only when the compositor had ended before the program's window showed.
            const auto restart = [&] {
                qInfo("%s: the compositor ended by itself (its log is above); it is started again",
                      qPrintable(compositor));
                desktop->Stop();
                return desktop->Start(m_dir.path());
            };
            if (!desktop->Alive())
                QVERIFY2(restart(), "the compositor did not start again");
            bool ended = RunOnce(*desktop, platform, ending, delayMs, requestClose, figures);
            const bool endedByItself = ending == Ending::CompositorKilled
                                           ? figures.compositorEndedFirst
                                           : !desktop->Alive();
            if (!ended && endedByItself) {
                --figures.failures;
                QVERIFY2(restart(), "the compositor did not start again");
                ended = RunOnce(*desktop, platform, ending, delayMs, requestClose, figures);
            }
            allEnded &= ended;
        }
        std::sort(figures.milliseconds.begin(), figures.milliseconds.end());
        qInfo("%s %s, %s: %lld of %d ended as they must; median %lld ms, worst %lld ms",
              qPrintable(compositor), platform.constData(), EndingName(ending),
              qint64(times - figures.failures), times,
              figures.milliseconds.isEmpty()
                  ? -1
                  : figures.milliseconds[figures.milliseconds.size() / 2],
              figures.milliseconds.isEmpty() ? -1 : figures.milliseconds.back());
    }
    QVERIFY2(allEnded, "a process did not end as it must (see the warnings above)");
}

int main(int argc, char** argv)
{
    // Before any thread exists: a mount namespace cannot be entered by one of several threads.
    g_isolated = EnterPrivateDisplaySockets() && EnterPrivateNetwork();
    QCoreApplication application(argc, argv);
    DesktopCloseTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "DesktopCloseTest.moc"
