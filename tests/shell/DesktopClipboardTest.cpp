// The clipboard comparison at a drop on real desktops, with the program's window not focused:
// weston (its x11 backend on Xvfb, with Xwayland), sway headless (run as the user nobody, as it
// refuses root), GNOME's mutter (nested on Xvfb up to mutter 48, headless from 49 on) and KDE's
// KWin (nested on Xvfb), each with Xwayland and a session bus, the X desktops of
// tests/support/desktops (Xfce, MATE, Cinnamon and LXQt, each with its window manager and file
// manager), a bare X server, and an X server with Xfce's clipboard manager, where a copied digest
// must outlive the window. Each test starts
// and ends its own desktop. The test runs in a mount namespace of its own with an empty
// /tmp/.X11-unix, so that the X servers it starts use display sockets no other program sees, and in
// a network namespace of its own for the lookup.
//
// The program is quillon_loopback_program, driven through its standard input; drops are made
// inside it, so that each row judges the clipboard alone (desktop_drag_test makes real drags from
// the desktops' file managers).

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "LoopbackServer.h"
#include "PrivateNetwork.h"
#include "SessionDesktops.h"
#include "TestFiles.h"
#include "WaylandDesktops.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace quillon::test;

namespace {

constexpr char Green[] = "#00ff00";
/// The bound of a drop's clipboard reads, in milliseconds.
constexpr qint64 DropBoundMs = 1000;
constexpr char Yellow[] = "#ffff00";

/// Whether the mount namespace with its own /tmp/.X11-unix was set up (needs root).
bool g_isolated = false;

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

/// The program under test: a copy of quillon_loopback_program in the test's folder, which
/// everyone may enter, so that it also runs as nobody when the build lies in a private folder;
/// and a copy of clipboard_tool, for the same reason.
QString g_program;
QString g_clipboardTool;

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

/// Both digest fields after a drop of path, each as "#rrggbb description": MD5, then SHA-1.
QByteArrayList DropAndLook(Program& program, const std::string& path)
{
    const QByteArray dropped = program.Ask("drop " + QByteArray::fromStdString(path));
    if (!dropped.startsWith("dropped "))
        return {"no drop: " + dropped};
    return {program.Ask("md5").mid(4), program.Ask("sha1").mid(5)};
}

QByteArray Field(bool matches)
{
    return matches ? QByteArray(Green) + " Matches the clipboard"
                   : QByteArray(Yellow) + " Does not match the clipboard";
}

/// What DropAndLook sees when the clipboard matches the MD5, the SHA-1 or neither.
QByteArrayList Fields(bool md5Matches, bool sha1Matches)
{
    return {Field(md5Matches), Field(sha1Matches)};
}

/// A drop while a clipboard owner that names its types and never hands over the text holds the
/// clipboard: both fields stay yellow, and the drop ends within the reads' bound. Empty when it
/// did, else what went wrong.
QString DropWithSilentOwner(Program& program, const std::string& path)
{
    QElapsedTimer dropping;
    dropping.start();
    const QByteArrayList seen = DropAndLook(program, path);
    const qint64 took = dropping.elapsed();
    qInfo("the drop with a silent clipboard owner took %lld ms", took);
    if (seen != Fields(false, false))
        return "the drop showed " + QString::fromUtf8(seen.join(" | "));
    // The drop's two reads (one per field) wait about a second together; a read through Qt
    // waits 5 s per request for such an owner. The rest of the drop (the digests, the test's
    // line to the program) takes up to about half a second more on a loaded machine.
    if (took >= 4000)
        return QString("a read waited for the silent owner: the drop took %1 ms").arg(took);
    return {};
}

/// A desktop as a test's programs meet it: their environment, the line that runs a program as
/// the desktop's user, a program whose window takes the focus, one that prints the clipboard's
/// text as it stands, and whether the test's own click (which carries no time of the X server)
/// may take X's clipboard from the compositor there.
struct Desktop {
    QList<QByteArray> environment;
    QStringList runAs;
    QStringList focusTaker;
    QStringList paste;
    bool x11CopyWithoutInput = true;
    /// Another program's copy: the text follows as the last argument.
    QStringList copy{"wl-copy", "--foreground"};
};

/// The desktops of tests/support/desktops whose clipboard rows run here (desktops()); the
/// others have functions of their own above.
using MakeDesktop = std::unique_ptr<DragDesktop> (*)();
constexpr MakeDesktop Desktops[] = {MakeXfceDesktop, MakeMateDesktop, MakeCinnamonDesktop,
                                    MakeLxqtDesktop, MakeLabwcDesktop};

} // namespace

class DesktopClipboardTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void weston_data();
    void weston();
    void sway_data();
    void sway();
    void mutter_data();
    void mutter();
    void firstDropStartsMuttersXwayland();
    void kwin_data();
    void kwin();
    void desktops_data();
    void desktops();
    void silentOwnerLeavesTheFieldsYellow_data();
    void silentOwnerLeavesTheFieldsYellow();
    void copyThenCloseKeepsTheDigest();
    void closeEndsWhenTheDisplayServerStopsAnswering();

private:
    void CompareWhileUnfocused(const Desktop& desktop, const QByteArray& platform);

    QTemporaryDir m_dir;
    QByteArray m_content;
    QByteArray m_md5;
    QByteArray m_sha1;
    std::string m_path;
};

void DesktopClipboardTests::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a mount namespace with a private /tmp/.X11-unix");
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "http_proxy",
                             "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_dir.isValid());
    // Everyone may enter, so that programs run as nobody reach the file and the runtime folder.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    m_content = PatternBytes(3000, 13);
    m_md5 = QCryptographicHash::hash(m_content, QCryptographicHash::Md5).toHex();
    m_sha1 = QCryptographicHash::hash(m_content, QCryptographicHash::Sha1).toHex();
    m_path = WriteFile(m_dir, "download.iso", m_content);
    g_program = m_dir.filePath("quillon_loopback_program");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_LOOPBACK_PROGRAM), g_program));
    g_clipboardTool = m_dir.filePath("clipboard_tool");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_CLIPBOARD_TOOL), g_clipboardTool));
}

// The program's window loses the focus to another window; then other programs copy published
// checksums with wl-copy, and each drop compares both fields with what was copied; last, the
// program's own Copy replaces what another program copied, and the desktop's clipboard holds it.
void DesktopClipboardTests::CompareWhileUnfocused(const Desktop& desktop,
                                                  const QByteArray& platform)
{
    const auto clipboard = [&] {
        QByteArray text;
        RunToEnd(desktop.runAs + desktop.paste, &text, 10000, desktop.environment);
        return text;
    };

    Program program;
    QVERIFY(program.Start(desktop.runAs, ProgramEnvironment(desktop.environment, platform)));
    QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
    // Another window takes the focus, as the browser or file manager would have it. Now and then
    // weston leaves an Xwayland window focused while a Wayland window maps; the window is then
    // opened again.
    std::unique_ptr<ChildProcess> other;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (other)
            other->Terminate();
        other = std::make_unique<ChildProcess>();
        QVERIFY(other->Start(desktop.runAs + desktop.focusTaker, desktop.environment));
        if (QTest::qWaitFor([&] { return !program.Active(); }, 10000))
            break;
        qInfo("the other window did not take the focus; it is opened again");
    }
    QVERIFY2(!program.Active(), "no other window took the focus");

    QCOMPARE(DropAndLook(program, m_path), Fields(false, false));

    struct Copied {
        QByteArray text;
        bool md5;
        bool sha1;
    };
    // The MD5 as a site publishes it, in upper case, the SHA-1, then something else.
    for (const Copied& copied : {Copied{m_md5.toUpper(), true, false}, Copied{m_sha1, false, true},
                                 Copied{"not a digest", false, false}}) {
        ChildProcess copier;
        QVERIFY(copier.Start(desktop.runAs + desktop.copy +
                                 QStringList{QString::fromLatin1(copied.text)},
                             desktop.environment));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), copied.text, 30000);
        QVERIFY2(!program.Active(), copied.text.constData());
        QCOMPARE(DropAndLook(program, m_path), Fields(copied.md5, copied.sha1));
        // The program's own Copy replaces what the other program copied. The user clicks it in
        // the window, which then has the focus, as a compositor may ask of a program that sets
        // the clipboard. The click here is the test's own, with no input event of the desktop
        // behind it. KWin owns X's clipboard for a Wayland program's copy from the time of that
        // copy on, and the X server keeps an owner against a request of an earlier time, which
        // is all such a click can give (a user's click gives the click's time): there the
        // program's Copy on X11 is left out.
        if (copied.text != "not a digest" || (platform == "xcb" && !desktop.x11CopyWithoutInput)) {
            copier.Terminate();
            continue;
        }
        other->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
        QCOMPARE(program.Ask("copy"), QByteArray("copied"));
        // On X11 the X server's clipboard holds it. A Wayland compositor takes the clipboard
        // only from a program that names a recent input event of its own, which the test's
        // click does not give.
        if (platform == "xcb") {
            const auto xClipboard = [&] {
                QByteArray text;
                RunToEnd(desktop.runAs + QStringList{g_clipboardTool, "read"}, &text, 10000,
                         desktop.environment);
                return text;
            };
            QTRY_COMPARE_WITH_TIMEOUT(xClipboard(), m_md5, 30000);
        }
        QCOMPARE(DropAndLook(program, m_path), Fields(true, false));
        copier.Terminate();
    }

    QCOMPARE(program.Close(), 0);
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
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    WestonDesktop weston;
    QVERIFY(weston.Start(m_dir.path()));
    CompareWhileUnfocused(
        {weston.Environment(), {}, {"weston-simple-shm"}, {g_clipboardTool, "read"}}, platform);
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
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    SwayDesktop sway;
    QVERIFY(sway.Start(m_dir.path()));
    CompareWhileUnfocused({sway.Environment(),
                           sway.AsClient({}),
                           {"foot", "sleep", "600"},
                           {"wl-paste", "--no-newline"}},
                          platform);
}

void DesktopClipboardTests::mutter_data()
{
    AddPlatforms();
}

// GNOME's compositor. It offers no data-control protocol: the program reads CLIPBOARD through
// mutter's Xwayland, which needs the X cookie that mutter hands to the programs it starts.
void DesktopClipboardTests::mutter()
{
    QFETCH(QByteArray, platform);
    for (const char* tool : {"mutter", "Xwayland", "dbus-daemon", "weston-simple-shm", "wl-copy"})
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
    if (MutterDesktop::Nests() && !HaveProgram("Xvfb"))
        QSKIP("Xvfb is missing: run scripts/deps.sh");

    MutterDesktop mutter;
    QVERIFY2(mutter.Start(m_dir.path()),
             "mutter did not start its session command with an X display and an X cookie");
    CompareWhileUnfocused(
        {mutter.Environment(), {}, {"weston-simple-shm"}, {g_clipboardTool, "read"}}, platform);
}

// GNOME 50 starts Xwayland when the first X client connects. With the program on Wayland and
// unfocused, its first drop after another program copied is that client: the read must wait for
// Xwayland to start, and Xwayland must come up holding what was copied before it ran.
void DesktopClipboardTests::firstDropStartsMuttersXwayland()
{
    for (const char* tool :
         {"mutter", "Xwayland", "dbus-daemon", "weston-simple-shm", "wl-copy", "wl-paste"})
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));
    if (MutterDesktop::Nests())
        QSKIP("this mutter runs nested, with Xwayland from its start");

    for (int attempt = 1; attempt <= 3; ++attempt) {
        MutterDesktop mutter;
        QVERIFY2(mutter.Start(m_dir.path()),
                 "mutter did not start its session command with an X display and an X cookie");
        QVERIFY2(!mutter.XwaylandRuns(), "mutter started Xwayland with no X client");
        const QList<QByteArray>& desktop = mutter.Environment();

        Program program;
        QVERIFY(program.Start({}, ProgramEnvironment(desktop, "wayland")));
        QTRY_VERIFY_WITH_TIMEOUT(program.Active(), 30000);
        ChildProcess other;
        QVERIFY(other.Start({"weston-simple-shm"}, desktop));
        QTRY_VERIFY_WITH_TIMEOUT(!program.Active(), 30000);
        // Asking the desktop's clipboard through X would start Xwayland: wl-paste asks it on
        // Wayland. Now and then mutter never hands wl-copy's window the keyboard, which wl-copy
        // waits for to set the selection; it is then started again.
        const auto pasted = [&] {
            QByteArray text;
            RunToEnd({"wl-paste", "--no-newline"}, &text, 10000, desktop);
            return text;
        };
        std::unique_ptr<ChildProcess> copier;
        for (int copy = 0; copy < 3; ++copy) {
            copier = std::make_unique<ChildProcess>();
            QVERIFY(copier->Start({"wl-copy", "--foreground", QString::fromLatin1(m_md5.toUpper())},
                                  desktop));
            if (QTest::qWaitFor([&] { return pasted() == m_md5.toUpper(); }, 10000))
                break;
            qInfo("wl-copy did not set the selection; it is started again");
        }
        QCOMPARE(pasted(), m_md5.toUpper());
        QVERIFY2(!mutter.XwaylandRuns(), "a Wayland client's copy started Xwayland");

        QElapsedTimer dropping;
        dropping.start();
        const QByteArrayList seen = DropAndLook(program, m_path);
        const qint64 took = dropping.elapsed();
        qInfo("the drop that started Xwayland took %lld ms", took);
        QVERIFY(mutter.XwaylandRuns());
        // A drop that gave up at its bound while Xwayland was still starting did right, and
        // says nothing of the program: on a loaded machine Xwayland may take longer to start.
        // Three such drops in a row are judged.
        if (seen != Fields(true, false) && took >= DropBoundMs && attempt < 3) {
            qInfo("attempt %d: mutter's Xwayland came up after the drop's bound; the session is "
                  "started again",
                  attempt);
            continue;
        }
        QCOMPARE(seen, Fields(true, false));
        QVERIFY(!program.Active());
        QCOMPARE(program.Close(), 0);
        return;
    }
}

void DesktopClipboardTests::kwin_data()
{
    AddPlatforms();
}

// KDE's compositor; it serves the Wayland clipboard to no X client but the focused one, so the
// program reads it through data-control.
void DesktopClipboardTests::kwin()
{
    QFETCH(QByteArray, platform);
    for (const char* tool : {"Xvfb", "kwin_wayland", "Xwayland", "dbus-daemon", "weston-simple-shm",
                             "wl-copy", "wl-paste"})
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    KwinDesktop kwin;
    QVERIFY2(kwin.Start(m_dir.path()), "KWin did not start its session command");
    CompareWhileUnfocused(
        {kwin.Environment(), {}, {"weston-simple-shm"}, {"wl-paste", "--no-newline"}, false},
        platform);
}

void DesktopClipboardTests::desktops_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QByteArray>("platform");
    for (int d = 0; d < int(std::size(Desktops)); ++d) {
        const std::unique_ptr<DragDesktop> desktop = Desktops[d]();
        for (const QByteArray& platform : desktop->Platforms())
            QTest::addRow("%s, program on %s", qPrintable(desktop->Name()),
                          platform == "xcb" ? "X11" : "Wayland")
                << d << platform;
    }
}

// The desktops that share their drivers with the drag test: the desktop's own file manager has
// the focus, and other programs copy with the desktop's own clipboard (CompareWhileUnfocused);
// then a clipboard owner that never answers leaves a drop's fields yellow within its bound.
void DesktopClipboardTests::desktops()
{
    QFETCH(int, which);
    QFETCH(QByteArray, platform);
    const std::unique_ptr<DragDesktop> desktop = Desktops[which]();
    if (!HaveDesktop(*desktop))
        QSKIP(qPrintable(desktop->Name() + " needs " + desktop->Needs().join(", ") +
                         ": scripts/deps.sh --tests installs them where the release has them "
                         "(Debian 12 has no labwc)"));
    QVERIFY2(desktop->Start(m_dir.path()), qPrintable(desktop->Name() + " did not start"));
    qInfo("the program reads %s", qPrintable(desktop->ClipboardPath(platform)));
    const QString folder = m_dir.filePath(QString("folder-%1").arg(which));
    QVERIFY(QDir().mkpath(folder));
    CompareWhileUnfocused({WithoutAccessibility(desktop->Environment()), desktop->AsClient({}),
                           desktop->FileManager(folder), desktop->Paste(), true, desktop->Copy()},
                          platform);

    Program program;
    QVERIFY(
        program.Start(desktop->AsClient({}), ProgramEnvironment(desktop->Environment(), platform)));
    // On a Wayland desktop an X program's copy becomes the clipboard of the Wayland programs
    // (and of the program, which reads it through data-control) only while an X window has the
    // focus (labwc, as sway): an X window of the owner's takes it first.
    ChildProcess focus;
    if (desktop->Platforms().contains("wayland")) {
        // The desktop focuses each window as it maps: the owner's must map after the
        // program's, which on a loaded machine may come late and take the focus from it.
        QVERIFY2(QTest::qWaitFor([&] { return program.Active(); }, 30000),
                 "the desktop did not focus the program's window");
        QVERIFY(focus.Start(desktop->AsClient({g_clipboardTool, "show"}), desktop->Environment()));
        QCOMPARE(focus.ReadLine(30000), QByteArray("shown"));
        QCOMPARE(focus.ReadLine(30000), QByteArray("focused"));
    }
    ChildProcess owner;
    QVERIFY(owner.Start(desktop->AsClient({g_clipboardTool, "hold", "silent"}),
                        desktop->Environment()));
    QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
    // The desktop's own paste waits for it too: the owner is the desktop's clipboard.
    QVERIFY2(RunToEnd(desktop->Paste(), nullptr, 1000, desktop->Environment()) == -1,
             "the desktop's clipboard is not the silent owner's");
    const QString failure = DropWithSilentOwner(program, m_path);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    owner.CloseInput();
    focus.CloseInput();
    QCOMPARE(program.Close(), 0);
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
        if (!HaveProgram(tool))
            QSKIP(qPrintable(QString("%1 is missing: run scripts/deps.sh").arg(tool)));

    WestonDesktop weston(false);
    ChildProcess xvfb;
    QList<QByteArray> desktop;
    if (wayland) {
        QVERIFY(weston.Start(m_dir.path()));
        desktop = weston.Environment();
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
        const QString failure = DropWithSilentOwner(program, m_path);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        owner.CloseInput();
    }

    ChildProcess owner;
    QVERIFY(owner.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text",
                         QString::fromLatin1(m_md5.toUpper())},
                        desktop));
    QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
    QCOMPARE(DropAndLook(program, m_path), Fields(true, false));

    QCOMPARE(program.Close(), 0);
    other.Terminate();
}

// X11 with Xfce's clipboard manager: Copy, close while a lookup waits for an answer that never
// comes, and the digest is still on the clipboard for the next program.
void DesktopClipboardTests::copyThenCloseKeepsTheDigest()
{
    for (const char* tool : {"Xvfb", "xfsettingsd", "dbus-daemon"})
        if (!HaveProgram(tool))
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
    QByteArray busAddress;
    QVERIFY(StartSessionBus(bus, busAddress));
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

// The program has copied (so it owns the clipboard) when its X server stops answering, and the
// window is closed: taking the window and the connection down waits on that server for good,
// so the program ends at its teardown bound (8 s) instead, with the window's exit code.
void DesktopClipboardTests::closeEndsWhenTheDisplayServerStopsAnswering()
{
    if (!HaveProgram("Xvfb"))
        QSKIP("Xvfb is missing: run scripts/deps.sh");
    ChildProcess xvfb;
    QByteArray display;
    QVERIFY(StartXvfb(xvfb, display));
    Program program;
    QVERIFY(program.Start({}, ProgramEnvironment({"DISPLAY=" + display}, "xcb")));
    QCOMPARE(program.Ask("drop " + QByteArray::fromStdString(m_path)), QByteArray("dropped 1"));
    QCOMPARE(program.Ask("copy"), QByteArray("copied"));
    // The window is set up in full (its icon follows the first frame), as when a user closes it.
    QTRY_COMPARE_WITH_TIMEOUT(program.Ask("icon"), QByteArray("icon 1"), 30000);

    QCOMPARE(::kill(xvfb.pid(), SIGSTOP), 0);
    QVERIFY(program.child().Write("close\n"));
    QElapsedTimer closing;
    closing.start();
    const bool ended = program.child().WaitForExit(20000);
    qInfo("ended %lld ms after the close request", closing.elapsed());
    if (!ended) // where it waits, for the one who reads the log
        qInfo("%s", ThreadStacks(program.child().pid()).constData());
    ::kill(xvfb.pid(), SIGCONT);
    if (!ended)
        program.child().Kill();
    QVERIFY2(ended, "the program still waited for its X server 20 s after the close request");
    QCOMPARE(program.child().exitCode(), 0);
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
