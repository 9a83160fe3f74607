#pragma once

// GNOME's mutter and KDE's KWin for tests, each started as its session starts it, with a
// session bus of its own (link Qt6::DBus: mutter is asked for a keyboard over its bus).

#include "ChildProcess.h"
#include "WaylandDesktops.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <linux/magic.h>
#include <memory>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quillon::test {

/// A compositor started as a GNOME or KDE session starts it: with a runtime folder and a
/// session bus of its own, and a start-up command (the session script) that the compositor runs
/// once it is up. The script reports the X display and the X cookie (XAUTHORITY) that the
/// compositor hands to its programs, then stays for as long as its file exists, as a
/// compositor may end with its start-up command. A nested compositor draws on a private Xvfb.
class SessionDesktop : public WaylandDesktop {
public:
    ~SessionDesktop() override { Stop(); }

    void Stop() override
    {
        m_compositor.Terminate();
        m_bus.Terminate();
        m_xvfb.Terminate();
    }

    bool Alive() override { return !m_compositor.Exited(); }

    QString RuntimePath() const { return m_runtime ? m_runtime->path() : QString(); }
    /// The Xvfb a nested compositor draws on; empty for a headless one.
    const QByteArray& HostDisplay() const { return m_hostDisplay; }
    /// The compositor's process id while it runs.
    pid_t CompositorPid() const { return m_compositor.pid(); }

protected:
    /// Makes the runtime folder, starts the bus (and, for a nested compositor, Xvfb) and writes
    /// the session script.
    bool Prepare(const QString& under, bool nested,
                 const QString& screen = QStringLiteral("1024x768x24"))
    {
        m_runtime = std::make_unique<QTemporaryDir>(under + "/session-XXXXXX");
        if (!m_runtime->isValid() ||
            !QFile::setPermissions(m_runtime->path(), QFile::Permissions(0x7700)))
            return false;
        if (nested && !StartXvfb(m_xvfb, m_hostDisplay, screen))
            return false;
        QByteArray busAddress;
        if (!StartSessionBus(m_bus, busAddress))
            return false;
        m_script = m_runtime->path() + "/session.sh";
        QFile file(m_script);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"${XAUTHORITY:-}\" > \"$0.new\"\n"
                   "mv \"$0.new\" \"$0.x11\"\nwhile [ -e \"$0\" ]; do sleep 1; done\n");
        file.close();
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        m_environment = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                         "DBUS_SESSION_BUS_ADDRESS=" + busAddress};
        return QFile::setPermissions(m_script, QFile::Permissions(0x7755));
    }

    /// Starts the compositor (a nested one with DISPLAY naming Xvfb), its Wayland socket named
    /// "wayland-quillon"; true once the session script has reported an X display.
    bool Launch(const QStringList& compositor)
    {
        QList<QByteArray> environment = m_environment;
        if (!m_hostDisplay.isEmpty())
            environment.append("DISPLAY=" + m_hostDisplay);
        if (!m_compositor.Start(compositor, environment))
            return false;
        QFile reported(m_script + ".x11");
        // A compositor that ended at its start ends the wait at once.
        if (!QTest::qWaitFor([&] { return m_compositor.Exited() || reported.exists(); }, 60000) ||
            m_compositor.pid() <= 0 || !reported.open(QIODevice::ReadOnly))
            return false;
        const QByteArrayList lines = reported.readAll().split('\n');
        if (lines.size() < 2 || !lines[0].startsWith(':'))
            return false;
        m_xDisplay = lines[0];
        m_environment.append("DISPLAY=" + m_xDisplay);
        m_xCookie = lines[1];
        if (!m_xCookie.isEmpty())
            m_environment.append("XAUTHORITY=" + m_xCookie);
        m_environment.append("WAYLAND_DISPLAY=wayland-quillon");
        return true;
    }

    QString m_script;
    QByteArray m_xCookie;

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    ChildProcess m_xvfb;
    QByteArray m_hostDisplay;
    ChildProcess m_bus;
    ChildProcess m_compositor;
};

/// The control group of a systemd user unit, made by hand where no systemd runs, so that a
/// program started in it finds itself in a user unit as it does in a desktop session started
/// by systemd. The control groups are the process's own view: /sys/fs/cgroup becomes the
/// unified (version 2) hierarchy in the test's mount namespace where it is not already.
class UserUnitGroup {
public:
    UserUnitGroup() = default;
    UserUnitGroup(const UserUnitGroup&) = delete;
    UserUnitGroup& operator=(const UserUnitGroup&) = delete;
    ~UserUnitGroup()
    {
        if (!m_path.isEmpty())
            ::rmdir(QFile::encodeName(m_path).constData());
    }

    /// Makes the group of unit; false where the unified hierarchy cannot be had or written.
    bool Make(const QString& unit)
    {
        struct statfs root {};
        if (::statfs("/sys/fs/cgroup", &root) != 0)
            return false;
        if (root.f_type != CGROUP2_SUPER_MAGIC &&
            ::mount("/sys/fs/cgroup/unified", "/sys/fs/cgroup", nullptr, MS_BIND, nullptr) != 0)
            return false;
        const uid_t uid = ::geteuid();
        const QString path = QString("/sys/fs/cgroup/user.slice/user-%1.slice/user@%1.service/"
                                     "session.slice/%2")
                                 .arg(uid)
                                 .arg(unit);
        if (!QDir().mkpath(path))
            return false;
        m_path = path;
        return QFile::exists(path + "/cgroup.procs");
    }

    /// command, run from a shell that first moves itself into the group.
    QStringList Within(const QStringList& command) const
    {
        return QStringList{"sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", m_path} +
               command;
    }

private:
    QString m_path;
};

/// The process ids whose parent is parent and whose name (as the kernel has it) is name.
inline QList<pid_t> ChildrenNamed(pid_t parent, const QByteArray& name)
{
    QList<pid_t> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat("/proc/" + entry + "/stat");
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArrayList rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 &&
            rest[1].toInt() == parent)
            found.append(pid);
    }
    return found;
}

/// The address of the session bus that environment names; empty when it names none.
inline QString SessionBusAddress(const QList<QByteArray>& environment)
{
    const QByteArray name = "DBUS_SESSION_BUS_ADDRESS=";
    for (const QByteArray& entry : environment)
        if (entry.startsWith(name))
            return QString::fromLatin1(entry.mid(name.size()));
    return {};
}

/// The session bus that a desktop's environment names, on a connection of its own, closed as
/// this goes. Calls go without introspection, which Qt's QDBusInterface would cache for good.
class SessionBus {
public:
    explicit SessionBus(const QList<QByteArray>& environment)
        : m_name(QString("quillon-test-bus-%1").arg(NextNumber())),
          m_connection(QDBusConnection::connectToBus(SessionBusAddress(environment), m_name))
    {}
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() { QDBusConnection::disconnectFromBus(m_name); }

    /// The reply to method of interface on object path of service; an error reply when the
    /// call failed or took over 10 s.
    QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = m_connection.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning("%s.%s: %s", qPrintable(interface), qPrintable(method),
                     qPrintable(reply.errorMessage()));
        return reply;
    }

private:
    static int NextNumber()
    {
        static int number = 0;
        return ++number;
    }

    QString m_name;
    QDBusConnection m_connection;
};

/// A remote desktop session of mutter's own D-Bus interface: its virtual keyboard is the seat's
/// for as long as the session runs, which is as long as this lives.
class MutterRemoteDesktop {
public:
    explicit MutterRemoteDesktop(const QList<QByteArray>& environment) : m_bus(environment) {}
    MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
    MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;
    ~MutterRemoteDesktop()
    {
        if (!m_session.isEmpty())
            Call("Stop");
    }

    /// Makes and starts the session, waiting up to waitMs for mutter to offer its interface.
    bool Start(int waitMs)
    {
        QDBusMessage created;
        const bool offered = QTest::qWaitFor(
            [&] {
                created = m_bus.Call(Service, "/org/gnome/Mutter/RemoteDesktop", Service,
                                     "CreateSession");
                return created.type() == QDBusMessage::ReplyMessage;
            },
            waitMs);
        if (!offered)
            return false;
        m_session = created.arguments().value(0).value<QDBusObjectPath>().path();
        return !m_session.isEmpty() && Call("Start");
    }

    /// Presses (down) or releases a key, by its evdev code or by its keysym.
    bool Keycode(uint code, bool down) { return Call("NotifyKeyboardKeycode", {code, down}); }
    bool Keysym(uint keysym, bool down) { return Call("NotifyKeyboardKeysym", {keysym, down}); }

private:
    static constexpr char Service[] = "org.gnome.Mutter.RemoteDesktop";

    bool Call(const QString& method, const QVariantList& arguments = {})
    {
        return m_bus.Call(Service, m_session, QString(Service) + ".Session", method, arguments)
                   .type() == QDBusMessage::ReplyMessage;
    }

    SessionBus m_bus;
    QString m_session;
};

/// GNOME's mutter as a Wayland compositor, with Xwayland. It offers no data-control protocol:
/// its clients read CLIPBOARD through its Xwayland, with the X cookie that mutter hands to the
/// programs it starts. Up to mutter 48 it runs nested on Xvfb, whose keyboard gives its seat a
/// keyboard so that wl-copy can take the selection. mutter 49 and later have no nested mode and
/// run headless with a virtual monitor, as GNOME 50 runs them: in a systemd user unit, where
/// mutter starts Xwayland only once the first X client connects, and with a keyboard from a
/// remote desktop session, as a headless GNOME session gets one.
class MutterDesktop : public SessionDesktop {
public:
    /// Whether this mutter runs nested on an X server (it has --nested).
    static bool Nests()
    {
        QByteArray help;
        RunToEnd({"mutter", "--help"}, &help, 30000);
        return help.contains("--nested");
    }

    ~MutterDesktop() override { Stop(); }

    bool Start(const QString& under) override
    {
        const bool nested = Nests();
        if (!Prepare(under, nested))
            return false;
        QStringList command{"mutter", "--wayland", "--wayland-display=wayland-quillon"};
        if (nested) {
            command += {"--nested", "--", m_script};
            return Launch(command) && !m_xCookie.isEmpty();
        }
        command += {"--headless", "--virtual-monitor", "1024x768", "--", m_script};
        if (!m_unit.Make(QString("org.gnome.Shell@wayland-%1.service").arg(::getpid())))
            return false;
        return Launch(m_unit.Within(command)) && !m_xCookie.isEmpty() && AddKeyboard();
    }

    /// Whether mutter's Xwayland runs now.
    bool XwaylandRuns() const { return !ChildrenNamed(CompositorPid(), "Xwayland").isEmpty(); }

private:
    /// A keyboard for the seat, from a remote desktop session, which makes its keyboard at its
    /// first key: Shift (evdev code 42), pressed and released.
    bool AddKeyboard()
    {
        m_keyboard = std::make_unique<MutterRemoteDesktop>(m_environment);
        return m_keyboard->Start(30000) && m_keyboard->Keycode(42, true) &&
               m_keyboard->Keycode(42, false);
    }

    UserUnitGroup m_unit;
    std::unique_ptr<MutterRemoteDesktop> m_keyboard;
};

/// KDE's KWin on its X11 windowed backend on Xvfb. KWin 5 and early KWin 6 offer
/// zwlr_data_control_manager_v1, later ones ext_data_control_manager_v1, and serve the Wayland
/// clipboard to no X client but the focused one. kwin_wayland carries a file capability
/// (cap_sys_resource in KWin 5, cap_sys_nice in KWin 6), which a system without it in its
/// bounding set refuses to execute; a copy carries none, and keeps the name, by which KWin 6
/// finds its own Qt platform.
/// Its output is 800x600 unless a larger one is asked for; with a log, KWin's messages and its
/// scripts' output (print) go to that file.
class KwinDesktop : public SessionDesktop {
public:
    explicit KwinDesktop(QSize output = {800, 600}, QString log = {})
        : m_output(output), m_log(std::move(log))
    {}

    bool Start(const QString& under) override
    {
        const QString width = QString::number(m_output.width());
        const QString height = QString::number(m_output.height());
        if (!Prepare(under, true, width + "x" + height + "x24"))
            return false;
        const QString kwin = RuntimePath() + "/kwin_wayland";
        if (!QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), kwin))
            return false;
        QStringList command{kwin,         "--x11-display", QString::fromLatin1(HostDisplay()),
                            "--xwayland", "--socket",      "wayland-quillon",
                            "--width",    width,           "--height",
                            height,       m_script};
        if (!m_log.isEmpty())
            command = QStringList{"env",
                                  "QT_LOGGING_RULES=kwin_scripting=true",
                                  "sh",
                                  "-c",
                                  "exec \"$@\" 2>>\"$0\"",
                                  m_log} +
                      command;
        return Launch(command);
    }

private:
    QSize m_output;
    QString m_log;
};

} // namespace quillon::test
