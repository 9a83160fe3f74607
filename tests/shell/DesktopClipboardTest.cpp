// The clipboard comparison at a drop on real desktops, with the program's window not focused:
// weston (its x11 backend on Xvfb, with Xwayland), sway headless (run as the user nobody, as it
// refuses root), a bare X server, and an X server with Xfce's clipboard manager, where a copied
// digest must outlive the window. Each test starts and ends its own desktop. The test runs in a
// mount namespace of its own with an empty /tmp/.X11-unix, so that the X servers it starts use
// display sockets no other program sees, and in a network namespace of its own for the lookup.
//
// The program is quillon_loopback_program, driven through its standard input; drops are made
// inside it, as no compositor here passes a real drag to it.

#include "ChildProcess.h"
#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon::test;

namespace {

constexpr char Green[] = "#00ff00";
constexpr char Yellow[] = "#ffff00";

/// Whether the mount namespace with its own /tmp/.X11-unix was set up (needs root).
bool g_isolated = false;

bool EnterPrivateDisplaySockets()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    ::mkdir("/tmp/.X11-unix", 01777);
    return ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") == 0;
}

bool Have(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

/// The line for running command as the user nobody, in /: the test's own working folder lies
/// in the checkout, which other users may not enter (a home folder is private).
QStringList AsNobody(const QStringList& command)
{
    return QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                       "env",     "--chdir=/"} +
           command;
}

/// Environment for the program: Qt's platform, and AddressSanitizer without its strict string
/// checks, which the X keyboard library's unterminated strndup buffers would trip.
QList<QByteArray> ProgramEnvironment(const QList<QByteArray>& desktop, const QByteArray& platform)
{
    QList<QByteArray> environment = desktop;
    environment.append("QT_QPA_PLATFORM=" + platform);
    // A desktop session names its bus. Without one, D-Bus would launch a bus of its own on the
    // X display for Qt's accessibility, which no session does and which outlives the program.
    const bool namesBus = std::any_of(desktop.begin(), desktop.end(), [](const QByteArray& v) {
        return v.startsWith("DBUS_SESSION_BUS_ADDRESS=");
    });
    if (!namesBus)
        environment.append("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-test-bus");
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty()) {
        QList<QByteArray> options = asan.split(':');
        options.removeIf([](const QByteArray& o) { return o.startsWith("strict_string_checks"); });
        environment.append("ASAN_OPTIONS=" + options.join(':'));
    }
    return environment;
}

/// The X displays whose sockets exist, as ":N".
QStringList DisplaySockets()
{
    QStringList displays;
    for (const QString& name : QDir("/tmp/.X11-unix").entryList(QDir::System))
        if (name.startsWith('X'))
            displays.append(":" + name.mid(1));
    return displays;
}

/// A private Xvfb; its display once started. It keeps running as it is when its last client
/// leaves: a server that resets then refuses the clients that come during the reset, such as a
/// desktop daemon's second connection.
bool StartXvfb(ChildProcess& server, QByteArray& display)
{
    if (!server.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                       "1024x768x24"}))
        return false;
    display = ":" + server.ReadLine(30000).trimmed();
    return display.size() > 1;
}

/// weston on its x11 backend on a private Xvfb, with its Wayland socket in a runtime folder of
/// its own under a given folder, and Xwayland when asked for. Both servers end with it.
class Weston {
public:
    explicit Weston(const QString& under) : m_runtime(under + "/weston-XXXXXX") {}
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;
    ~Weston()
    {
        m_weston.Terminate();
        m_xvfb.Terminate();
    }

    bool Start(bool xwayland)
    {
        if (!StartXvfb(m_xvfb, m_hostDisplay) || !m_runtime.isValid() ||
            !QFile::setPermissions(m_runtime.path(), QFile::Permissions(0x7700)))
            return false;
        QStringList arguments{"weston",
                              "--backend=x11-backend.so",
                              "--socket=wayland-quillon",
                              "--idle-time=0",
                              "--width=800",
                              "--height=600",
                              "--log=" + m_runtime.path() + "/weston.log"};
        if (xwayland)
            arguments.append("--xwayland");
        return m_weston.Start(arguments,
                              {"DISPLAY=" + m_hostDisplay, "XDG_RUNTIME_DIR=" + RuntimeDir()}) &&
               QTest::qWaitFor([this] { return QFile::exists(Socket()); }, 30000);
    }

    /// The display weston draws on.
    const QByteArray& HostDisplay() const { return m_hostDisplay; }

    /// The environment of a client of this desktop, with display as its X display.
    QList<QByteArray> Desktop(const QByteArray& display) const
    {
        return {"XDG_RUNTIME_DIR=" + RuntimeDir(), "WAYLAND_DISPLAY=" + QFile::encodeName(Socket()),
                "DISPLAY=" + display};
    }

private:
    QByteArray RuntimeDir() const { return QFile::encodeName(m_runtime.path()); }
    QString Socket() const { return m_runtime.path() + "/wayland-quillon"; }

    ChildProcess m_xvfb;
    QByteArray m_hostDisplay;
    QTemporaryDir m_runtime;
    ChildProcess m_weston;
};

/// The program under test: a copy of quillon_loopback_program in the test's folder, which
/// everyone may enter, so that it also runs as nobody when the build lies in a private folder.
QString g_program;

/// The loopback program under test and the line protocol it speaks.
class Program {
public:
    bool Start(const QStringList& prefix, const QList<QByteArray>& environment,
               const std::string& origin = "https://127.0.0.1:9",
               const std::string& authority = "/dev/null")
    {
        return m_child.Start(prefix + QStringList{g_program, QString::fromStdString(origin),
                                                  QString::fromStdString(authority)},
                             environment);
    }
    QByteArray Ask(const QByteArray& command, int timeoutMs = 30000)
    {
        if (!m_child.Write(command + "\n"))
            return {};
        return m_child.ReadLine(timeoutMs);
    }
    bool Active() { return Ask("active") == "active 1"; }
    /// Asks the window to close and waits for the program to end; its exit code, or -1.
    int Close()
    {
        if (!m_child.Write("close\n") || !m_child.WaitForExit(30000)) {
            m_child.Kill();
            return -1;
        }
        return m_child.exitCode();
    }
    ChildProcess& child() { return m_child; }

private:
    ChildProcess m_child;
};

/// The MD5 field after a drop of path: "#rrggbb description".
QByteArray DropAndLook(Program& program, const std::string& path)
{
    const QByteArray dropped = program.Ask("drop " + QByteArray::fromStdString(path));
    if (!dropped.startsWith("dropped "))
        return "no drop: " + dropped;
    return program.Ask("md5").mid(4);
}

QByteArray Expect(const char* colour, bool matches)
{
    return QByteArray(colour) +
           (matches ? " Matches the clipboard" : " Does not match the clipboard");
}

} // namespace

class DesktopClipboardTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void weston_data();
    void weston();
    void sway_data();
    void sway();
    void silentOwnerLeavesTheFieldsYellow_data();
    void silentOwnerLeavesTheFieldsYellow();
    void copyThenCloseKeepsTheDigest();

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    QByteArray m_md5;
    std::string m_path;
};

void DesktopClipboardTests::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a mount namespace with a private /tmp/.X11-unix");
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "http_proxy", "https_proxy",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_dir.isValid());
    // Everyone may enter, so that programs run as nobody reach the file and the runtime folder.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    m_content = PatternBytes(3000, 13);
    m_md5 = QCryptographicHash::hash(m_content, QCryptographicHash::Md5).toHex();
    m_path = WriteFile(m_dir, "download.iso", m_content);
    g_program = m_dir.filePath("quillon_loopback_program");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_LOOPBACK_PROGRAM), g_program));
}

// Qt on its native Wayland platform, and on X11 through Xwayland.
void AddPlatforms()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::newRow("wayland") << QByteArray("wayland");
    QTest::newRow("xcb") << QByteArray("xcb");
}

void DesktopClipboardTests::weston_data()
{
    AddPlatforms();
}

// weston offers no data-control protocol; its Xwayland serves the clipboard to any X client.
void DesktopClipboardTests::weston()
{
    QFETCH(QByteArray, platform);
    for (const char* tool : {"Xvfb", "weston", "weston-simple-shm", "Xwayland", "wl-copy"})
        if (!Have(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    Weston weston(m_dir.path());
    QVERIFY(weston.Start(true));
    // Xwayland's socket, made by weston; Xwayland itself starts with the first X client.
    QTRY_COMPARE_WITH_TIMEOUT(DisplaySockets().size(), 2, 30000);
    QStringList displays = DisplaySockets();
    displays.removeAll(QString::fromLatin1(weston.HostDisplay()));
    QCOMPARE(displays.size(), 1);
    const QList<QByteArray> desktop = weston.Desktop(displays.front().toLatin1());
    const auto clipboard = [&] {
        QByteArray text;
        RunToEnd({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "read"}, &text, 10000, desktop);
        return text;
    };

    Program program;
    QVERIFY(program.Start({}, ProgramEnvironment(desktop, platform)));
    QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
    // Another window takes the focus, as the browser or file manager would have it.
    ChildProcess other;
    QVERIFY(other.Start({"weston-simple-shm"}, desktop));
    QTRY_VERIFY_WITH_TIMEOUT(!program.Active(), 30000);

    QCOMPARE(DropAndLook(program, m_path), Expect(Yellow, false));

    // A published checksum, copied in upper case by another program.
    {
        ChildProcess copier;
        QVERIFY(copier.Start({"wl-copy", "--foreground", QString::fromLatin1(m_md5.toUpper())},
                             desktop));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), m_md5.toUpper(), 30000);
        QVERIFY(!program.Active());
        QCOMPARE(DropAndLook(program, m_path), Expect(Green, true));
        copier.Terminate();
    }

    // The program's own Copy, after something else was copied.
    {
        ChildProcess copier;
        QVERIFY(copier.Start({"wl-copy", "--foreground", "not a digest"}, desktop));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("not a digest"), 30000);
        QCOMPARE(DropAndLook(program, m_path), Expect(Yellow, false));
        QCOMPARE(program.Ask("copy"), QByteArray("copied"));
        QCOMPARE(DropAndLook(program, m_path), Expect(Green, true));
        copier.Terminate();
    }

    QCOMPARE(program.Close(), 0);
    other.Terminate();
}

void DesktopClipboardTests::sway_data()
{
    AddPlatforms();
}

// sway offers zwlr_data_control_manager_v1; its Xwayland lets an X client read a Wayland
// owner's clipboard only while focused.
void DesktopClipboardTests::sway()
{
    QFETCH(QByteArray, platform);
    for (const char* tool : {"sway", "Xwayland", "foot", "wl-copy", "wl-paste", "setpriv"})
        if (!Have(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    QTemporaryDir runtime(m_dir.path() + "/sway-XXXXXX");
    QVERIFY(runtime.isValid());
    const QByteArray runtimeDir = QFile::encodeName(runtime.path());
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody != nullptr);
    QCOMPARE(::chown(runtimeDir.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::Permissions(0x7700)));
    // sway reports the X display of its Xwayland to a command it runs at start.
    const QString config = m_dir.path() + "/sway-" + QString::fromLatin1(platform) + ".conf";
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("xwayland enable\nexec sh -c 'echo \"$DISPLAY\" > " + runtimeDir +
                   "/display'\n");
    }
    QVERIFY(QFile::setPermissions(config, QFile::Permissions(0x6644)));
    ChildProcess sway;
    QVERIFY(
        sway.Start(AsNobody({"sway", "-c", config}),
                   {"XDG_RUNTIME_DIR=" + runtimeDir, "HOME=" + runtimeDir, "WLR_BACKENDS=headless",
                    "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}));
    QFile displayFile(runtime.path() + "/display");
    QTRY_VERIFY_WITH_TIMEOUT(displayFile.size() > 1, 30000);
    QVERIFY(displayFile.open(QIODevice::ReadOnly));
    const QByteArray xwayland = displayFile.readAll().trimmed();
    QVERIFY(xwayland.startsWith(':'));
    QStringList sockets = QDir(runtime.path()).entryList({"wayland-*"}, QDir::System);
    sockets.removeIf([](const QString& name) { return name.endsWith(".lock"); });
    QCOMPARE(sockets.size(), 1);
    const QList<QByteArray> desktop{"XDG_RUNTIME_DIR=" + runtimeDir, "HOME=" + runtimeDir,
                                    "WAYLAND_DISPLAY=" + runtimeDir + "/" +
                                        QFile::encodeName(sockets.front()),
                                    "DISPLAY=" + xwayland};
    const auto clipboard = [&] {
        QByteArray text;
        RunToEnd(AsNobody({"wl-paste", "--no-newline"}), &text, 10000, desktop);
        return text;
    };

    Program program;
    QVERIFY(program.Start(AsNobody({}), ProgramEnvironment(desktop, platform)));
    QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
    ChildProcess other;
    QVERIFY(other.Start(AsNobody({"foot", "sleep", "600"}), desktop));
    QTRY_VERIFY_WITH_TIMEOUT(!program.Active(), 30000);

    QCOMPARE(DropAndLook(program, m_path), Expect(Yellow, false));

    {
        ChildProcess copier;
        QVERIFY(copier.Start(
            AsNobody({"wl-copy", "--foreground", QString::fromLatin1(m_md5.toUpper())}), desktop));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), m_md5.toUpper(), 30000);
        QVERIFY(!program.Active());
        QCOMPARE(DropAndLook(program, m_path), Expect(Green, true));
        copier.Terminate();
    }

    // The program's own Copy, after something else was copied.
    {
        ChildProcess copier;
        QVERIFY(copier.Start(AsNobody({"wl-copy", "--foreground", "not a digest"}), desktop));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("not a digest"), 30000);
        QCOMPARE(DropAndLook(program, m_path), Expect(Yellow, false));
        QCOMPARE(program.Ask("copy"), QByteArray("copied"));
        QCOMPARE(DropAndLook(program, m_path), Expect(Green, true));
        copier.Terminate();
    }

    QCOMPARE(program.Close(), 0);
    other.Terminate();
    sway.Terminate();
}

void DesktopClipboardTests::silentOwnerLeavesTheFieldsYellow_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::newRow("X11 session") << false;
    QTest::newRow("Wayland session without data-control") << true;
}

// A clipboard owner that names its types and never hands over the text: the drop still
// completes, yellow, within about a second, and once the owner has gone the next drop compares
// as usual. In the Wayland session the X display is the Xvfb weston runs on, not weston's
// Xwayland, which ends when an X client owns CLIPBOARD while another one's window is mapped.
void DesktopClipboardTests::silentOwnerLeavesTheFieldsYellow()
{
    QFETCH(bool, wayland);
    for (const char* tool : {"Xvfb", "weston", "weston-simple-shm"})
        if (!Have(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    Weston weston(m_dir.path());
    ChildProcess xvfb;
    QList<QByteArray> desktop;
    if (wayland) {
        QVERIFY(weston.Start(false));
        desktop = weston.Desktop(weston.HostDisplay());
    } else {
        QByteArray display;
        QVERIFY(StartXvfb(xvfb, display));
        desktop = {"DISPLAY=" + display};
    }

    Program program;
    QVERIFY(program.Start({}, ProgramEnvironment(desktop, wayland ? "wayland" : "xcb")));
    ChildProcess other;
    if (wayland) {
        QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
        QVERIFY(other.Start({"weston-simple-shm"}, desktop));
        QTRY_VERIFY_WITH_TIMEOUT(!program.Active(), 30000);
    }

    {
        ChildProcess owner;
        QVERIFY(owner.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "silent"}, desktop));
        QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
        QElapsedTimer dropping;
        dropping.start();
        const QByteArray seen = DropAndLook(program, m_path);
        const qint64 took = dropping.elapsed();
        qInfo("the drop with a silent clipboard owner took %lld ms", took);
        QCOMPARE(seen, Expect(Yellow, false));
        // The drop's two reads (one per field) wait about a second together; a read through
        // Qt waits 5 s per request for such an owner.
        QVERIFY2(took < 3000, "a read waited for the silent owner");
        owner.CloseInput();
    }

    ChildProcess owner;
    QVERIFY(owner.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text",
                         QString::fromLatin1(m_md5.toUpper())},
                        desktop));
    QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
    QCOMPARE(DropAndLook(program, m_path), Expect(Green, true));

    QCOMPARE(program.Close(), 0);
    other.Terminate();
}

// X11 with Xfce's clipboard manager: Copy, close while a lookup waits for an answer that never
// comes, and the digest is still on the clipboard for the next program.
void DesktopClipboardTests::copyThenCloseKeepsTheDigest()
{
    for (const char* tool : {"Xvfb", "xfsettingsd", "dbus-daemon"})
        if (!Have(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    LoopbackServer server;
    QVERIFY2(server.Start(), qPrintable(server.error()));
    const QString sha256 = QCryptographicHash::hash(m_content, QCryptographicHash::Sha256).toHex();
    server.setReport(sha256, "{}");
    server.setReportMode(sha256, "silent");

    ChildProcess xvfb;
    QByteArray display;
    QVERIFY(StartXvfb(xvfb, display));
    ChildProcess bus;
    QVERIFY(bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}));
    const QByteArray busAddress = bus.ReadLine(30000).trimmed();
    QVERIFY(!busAddress.isEmpty());
    const QList<QByteArray> desktop{"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + busAddress};
    ChildProcess settings;
    QVERIFY(settings.Start({"xfsettingsd", "--disable-wm-check"}, desktop));
    QTRY_COMPARE_WITH_TIMEOUT(
        RunToEnd({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "managed"}, nullptr, 10000, desktop), 0,
        30000);

    Program program;
    QVERIFY(program.Start({}, ProgramEnvironment(desktop, "xcb"), server.origin("https"),
                          server.authorityFile()));
    QCOMPARE(program.Ask("drop " + QByteArray::fromStdString(m_path)), QByteArray("dropped 1"));
    QCOMPARE(program.Ask("copy"), QByteArray("copied"));
    QCOMPARE(program.Ask("press"), QByteArray("pressed 0"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);

    QVERIFY(program.child().Write("close\n"));
    QElapsedTimer closing;
    closing.start();
    const bool ended = program.child().WaitForExit(2000);
    qInfo("ended %lld ms after the close request", closing.elapsed());
    if (!ended)
        program.child().Kill();
    QVERIFY2(ended, "the program was still running two seconds after the close request");
    QCOMPARE(program.child().exitCode(), 0);

    QByteArray text;
    QCOMPARE(RunToEnd({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "read"}, &text, 10000, desktop), 0);
    QCOMPARE(text, m_md5);

    settings.Terminate();
    bus.Terminate();
    xvfb.Terminate();
}

int main(int argc, char** argv)
{
    // Before any thread exists: a mount namespace cannot be entered by one of several threads.
    g_isolated = EnterPrivateDisplaySockets() && EnterPrivateNetwork();
    QCoreApplication application(argc, argv);
    DesktopClipboardTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "DesktopClipboardTest.moc"
