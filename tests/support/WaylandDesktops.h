#pragma once

// Wayland desktops with Xwayland for tests: weston (on a private Xvfb, Xwayland started by
// its first X client) and sway headless (run as the user nobody when the test is root, as sway
// refuses root); SessionDesktops.h adds GNOME's and KDE's. The test should first move into a
// mount namespace with an empty /tmp/.X11-unix, so that the X servers it starts use display
// sockets no other program sees.

#include "ChildProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::test {

/// Moves the process into a mount namespace of its own with an empty /tmp/.X11-unix; false
/// without root. Call it on the main thread before any other thread exists.
inline bool EnterPrivateDisplaySockets()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    ::mkdir("/tmp/.X11-unix", 01777);
    return ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") == 0;
}

inline bool HaveProgram(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

/// The line for running command as the user nobody, in /: a test's working folder may lie in
/// a checkout that other users may not enter. Without root, command as it is.
inline QStringList AsNobody(const QStringList& command)
{
    if (::geteuid() != 0)
        return command;
    return QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                       "env",     "--chdir=/"} +
           command;
}

/// A runtime folder under under, named after prefix, that only the desktop's user may enter:
/// nobody when the test is root (see AsNobody). Null when it could not be made.
inline std::unique_ptr<QTemporaryDir> NobodysRuntime(const QString& under, const QString& prefix)
{
    auto runtime = std::make_unique<QTemporaryDir>(under + "/" + prefix + "-XXXXXX");
    if (!runtime->isValid())
        return nullptr;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || ::chown(QFile::encodeName(runtime->path()).constData(),
                                         nobody->pw_uid, nobody->pw_gid) != 0)
            return nullptr;
    }
    if (!QFile::setPermissions(runtime->path(), QFile::Permissions(0x7700)))
        return nullptr;
    return runtime;
}

/// The X displays whose sockets exist, as ":N".
inline QStringList DisplaySockets()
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
inline bool StartXvfb(ChildProcess& server, QByteArray& display,
                      const QString& screen = QStringLiteral("1024x768x24"))
{
    if (!server.Start(
            {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}))
        return false;
    display = ":" + server.ReadLine(30000).trimmed();
    return display.size() > 1;
}

/// A private session bus; its address once started.
inline bool StartSessionBus(ChildProcess& bus, QByteArray& address)
{
    if (!bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}))
        return false;
    address = bus.ReadLine(30000).trimmed();
    return !address.isEmpty();
}

/// The command that a wlroots compositor runs at its start to tell its Xwayland's X display:
/// it writes it into the file "display" of runtime.
inline QByteArray TellXDisplay(const QString& runtime)
{
    return "sh -c 'echo \"$DISPLAY\" > " + QFile::encodeName(runtime) + "/display'";
}

/// What a wlroots compositor started with TellXDisplay(runtime) gives its clients.
struct CompositorClients {
    QByteArray xDisplay; ///< its Xwayland's X display; empty when the compositor is not ready
    /// The clients' runtime folder and home (runtime), Wayland socket and X display.
    QList<QByteArray> environment;
};

/// Waits up to 30 s for the compositor to tell its X display while alive() holds, then finds
/// its one Wayland socket in runtime.
template <typename Alive>
CompositorClients AwaitCompositor(const QString& runtime, const Alive& alive)
{
    QFile displayFile(runtime + "/display");
    if (!QTest::qWaitFor([&] { return !alive() || displayFile.size() > 1; }, 30000) || !alive() ||
        !displayFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray xDisplay = displayFile.readAll().trimmed();
    QStringList sockets = QDir(runtime).entryList({"wayland-*"}, QDir::System);
    sockets.removeIf([](const QString& name) { return name.endsWith(".lock"); });
    if (!xDisplay.startsWith(':') || sockets.size() != 1)
        return {};
    const QByteArray folder = QFile::encodeName(runtime);
    return {xDisplay,
            {"XDG_RUNTIME_DIR=" + folder, "HOME=" + folder,
             "WAYLAND_DISPLAY=" + folder + "/" + QFile::encodeName(sockets.front()),
             "DISPLAY=" + xDisplay}};
}

/// A Wayland desktop with Xwayland: a compositor, and the environment of its clients.
class WaylandDesktop {
public:
    WaylandDesktop() = default;
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;
    virtual ~WaylandDesktop() = default;

    /// Starts the compositor with its runtime folder under a folder that everyone may enter;
    /// true once its Wayland socket and its X display exist.
    virtual bool Start(const QString& under) = 0;
    virtual void Stop() = 0;
    /// Whether the compositor still runs: a test tells a desktop that ended under it from a
    /// fault of the program's at once.
    virtual bool Alive() = 0;
    /// XDG_RUNTIME_DIR, WAYLAND_DISPLAY (a full path) and DISPLAY (Xwayland's) of a client.
    const QList<QByteArray>& Environment() const { return m_environment; }
    const QByteArray& XDisplay() const { return m_xDisplay; }
    /// The line for running command as a client of the compositor would run.
    virtual QStringList AsClient(const QStringList& command) const { return command; }

protected:
    /// Whether an X client (xprop) is served on the desktop's X display within 30 s, asked again
    /// until then; the wait ends at once when the compositor has gone.
    bool ServesXClients()
    {
        return QTest::qWaitFor(
                   [&] {
                       return !Alive() || RunToEnd(AsClient({"xprop", "-root", "-len", "0"}),
                                                   nullptr, 5000, m_environment) == 0;
                   },
                   30000) &&
               Alive();
    }

    QList<QByteArray> m_environment;
    QByteArray m_xDisplay;
};

/// weston on its x11 backend on a private Xvfb, with Xwayland, as root or the test's user. It
/// offers no data-control protocol: its clients read the clipboard through Xwayland. Its
/// headless backend has no seat, and weston 10 ends there at the first X clipboard owner.
/// Without Xwayland, its clients' X display is the Xvfb it draws on. Its output is 800x600 unless
/// a larger one is asked for; debug adds its debug protocol (weston-debug).
class WestonDesktop : public WaylandDesktop {
public:
    explicit WestonDesktop(bool xwayland = true, QSize output = {800, 600}, bool debug = false)
        : m_xwayland(xwayland), m_output(output), m_debug(debug)
    {}
    ~WestonDesktop() override { Stop(); }

    /// The X display weston draws on.
    const QByteArray& HostDisplay() const { return m_hostDisplay; }

    bool Start(const QString& under) override
    {
        m_runtime = std::make_unique<QTemporaryDir>(under + "/weston-XXXXXX");
        if (!m_runtime->isValid() ||
            !QFile::setPermissions(m_runtime->path(), QFile::Permissions(0x7700)))
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        const QString size = QString("%1x%2").arg(m_output.width()).arg(m_output.height());
        if (!StartXvfb(m_xvfb, m_hostDisplay, size + "x24"))
            return false;
        const QStringList before = DisplaySockets();
        QStringList arguments{"weston",
                              "--backend=x11-backend.so",
                              "--socket=wayland-quillon",
                              "--idle-time=0",
                              QString("--width=%1").arg(m_output.width()),
                              QString("--height=%1").arg(m_output.height()),
                              "--log=" + m_runtime->path() + "/weston.log"};
        if (m_xwayland)
            arguments.append("--xwayland");
        if (m_debug)
            arguments.append("--debug");
        if (!m_weston.Start(arguments, {"DISPLAY=" + m_hostDisplay, "XDG_RUNTIME_DIR=" + runtime}))
            return false;
        // Xwayland's socket is weston's; Xwayland itself starts with the first X client.
        QStringList added;
        const bool listening = QTest::qWaitFor(
            [&] {
                added = DisplaySockets();
                for (const QString& display : before)
                    added.removeAll(display);
                return !Alive() || (added.size() == (m_xwayland ? 1 : 0) &&
                                    QFile::exists(m_runtime->path() + "/wayland-quillon"));
            },
            30000);
        if (!listening || !Alive())
            return false;
        m_xDisplay = m_xwayland ? added.front().toLatin1() : m_hostDisplay;
        m_environment = {"XDG_RUNTIME_DIR=" + runtime,
                         "WAYLAND_DISPLAY=" + runtime + "/wayland-quillon",
                         "DISPLAY=" + m_xDisplay};
        // On a loaded machine the first Xwayland weston starts now and then fails to connect
        // back to weston, which then starts another for the next X client: the desktop is up
        // once an X client has been served.
        return !m_xwayland || ServesXClients();
    }

    void Stop() override
    {
        m_weston.Terminate();
        m_xvfb.Terminate();
    }

    bool Alive() override { return !m_weston.Exited(); }

private:
    bool m_xwayland;
    QSize m_output;
    bool m_debug;
    std::unique_ptr<QTemporaryDir> m_runtime;
    ChildProcess m_xvfb;
    QByteArray m_hostDisplay;
    ChildProcess m_weston;
};

/// sway on its headless backend with Xwayland; as nobody when the test is root. It offers
/// zwlr_data_control_manager_v1, and its Xwayland bridge passes CLIPBOARD between X and Wayland
/// clients.
class SwayDesktop : public WaylandDesktop {
public:
    ~SwayDesktop() override { Stop(); }

    bool Start(const QString& under) override
    {
        m_runtime = NobodysRuntime(under, "sway");
        if (!m_runtime)
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        // sway tells the X display of its Xwayland to a command it runs at start.
        const QString config = m_runtime->path() + ".conf";
        {
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("xwayland enable\nexec " + TellXDisplay(m_runtime->path()) + "\n");
        }
        m_config = config;
        if (!QFile::setPermissions(config, QFile::Permissions(0x6644)))
            return false;
        if (!m_sway.Start(AsClient({"sway", "-c", config}),
                          {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime, "WLR_BACKENDS=headless",
                           "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}))
            return false;
        CompositorClients clients = AwaitCompositor(m_runtime->path(), [this] { return Alive(); });
        if (clients.xDisplay.isEmpty())
            return false;
        m_xDisplay = clients.xDisplay;
        m_environment = std::move(clients.environment);
        // sway starts Xwayland for its first X client, and sway 1.12 lets Xwayland serve that
        // client before sway's window manager has taken over the root window: a window mapped at
        // once then is never managed, never focused, and sway's bridge between the clipboards
        // never starts. So the session is ready once the window manager names itself on the root.
        return QTest::qWaitFor(
                   [&] {
                       QByteArray root;
                       RunToEnd(AsClient({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}), &root,
                                5000, m_environment);
                       return !Alive() || root.contains("window id #");
                   },
                   30000) &&
               Alive();
    }

    void Stop() override
    {
        m_sway.Terminate();
        if (!m_config.isEmpty())
            QFile::remove(m_config);
    }

    bool Alive() override { return !m_sway.Exited(); }

    QStringList AsClient(const QStringList& command) const override { return AsNobody(command); }

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    QString m_config;
    ChildProcess m_sway;
};

} // namespace quillon::test
