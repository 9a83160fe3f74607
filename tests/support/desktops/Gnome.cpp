// GNOME for the drag test: gnome-shell headless with a virtual monitor, as a remote or headless
// GNOME session runs it, with Nautilus as its file manager.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "SessionDesktops.h"
#include "WaylandDesktops.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace quillon::test {
namespace {

/// The part of systemd's user manager that gnome-shell asks about at its start, on a session bus
/// where no systemd runs: every unit it asks for exists. gnome-shell 43 then leaves the start of
/// IBus to systemd, as in a session that systemd started, rather than forking its daemon with
/// a script of its own run in the child, on which it can deadlock (a type lock held by another
/// of its threads at the fork; seen at its start on a busy machine); gnome-shell 50 starts the
/// daemon its own way whatever the answer. Any other call is refused as a manager would refuse
/// an unknown method.
class SystemdUserManagerStandIn : public QDBusVirtualObject {
public:
    explicit SystemdUserManagerStandIn(const QList<QByteArray>& environment)
        : m_name(QString("quillon-test-systemd-%1").arg(quintptr(this))),
          m_connection(QDBusConnection::connectToBus(SessionBusAddress(environment), m_name))
    {}
    SystemdUserManagerStandIn(const SystemdUserManagerStandIn&) = delete;
    SystemdUserManagerStandIn& operator=(const SystemdUserManagerStandIn&) = delete;
    ~SystemdUserManagerStandIn() override
    {
        m_connection.unregisterObject(Path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_name);
    }

    /// Owns systemd's name on the bus; false where it could not.
    bool Serve()
    {
        return m_connection.isConnected() &&
               m_connection.registerVirtualObject(Path, this, QDBusConnection::SubPath) &&
               m_connection.registerService("org.freedesktop.systemd1");
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == "org.freedesktop.systemd1.Manager" &&
            message.member() == "GetUnit" && message.signature() == "s") {
            QString unit;
            for (const QChar c : message.arguments().value(0).toString())
                unit += c.isLetterOrNumber() && c.unicode() < 128
                            ? QString(c)
                            : QString("_%1").arg(uint(c.unicode()), 2, 16, QChar(u'0'));
            connection.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QString(Path) + "/unit/" + unit))));
        } else {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod",
                                                     "not served in this session"));
        }
        return true;
    }

private:
    static constexpr char Path[] = "/org/freedesktop/systemd1";

    QString m_name;
    QDBusConnection m_connection;
};

/// gnome-shell as a headless GNOME session runs it (mutter's headless backend, one virtual
/// monitor of 1280x800), with Xwayland, a session bus and a system bus of its own (gnome-shell
/// asks logind on the system bus at its start, and GNOME 50's ends without one), and in unsafe
/// mode, in which its Eval and Screenshot methods answer on the session bus.
///
/// Everything a user does goes through gnome-shell's own seat: a virtual pointer and a virtual
/// keyboard made in it through Eval (Clutter's virtual input devices, which a remote desktop
/// session also uses), moved and pressed as a device would be. Windows are found and placed
/// through Eval as a user places them (a move bounded by the work area, below the top bar);
/// the screen is read with gnome-shell's own screenshot. On its start, once its start-up
/// animation has ended (until then a cover takes all pointer input), the overview that it
/// opens at its start is closed, the hot corner and notification banners are turned off, and
/// the pointer is moved off the corner.
///
/// When the test is root, the session (buses, gnome-shell and its clients) runs as nobody, as a
/// user's session runs: Nautilus 51 ends at once as root, and gnome-shell tells root in a
/// notification that it runs a privileged session.
///
/// gnome-shell runs outside the control group of a systemd user unit: within one, gnome-shell
/// asks systemd to start a target when Xwayland comes up, and without systemd to answer, X11
/// fails to come up.
class GnomeDragDesktop : public DragDesktop {
public:
    /// "GNOME (gnome-shell 43.9)": the shell's version tells GNOME's generations apart.
    QString Name() const override
    {
        static const QString name = [] {
            QByteArray out;
            RunToEnd({"gnome-shell", "--version"}, &out, 30000);
            return "GNOME (gnome-shell " + QString::fromLatin1(out.trimmed()).section(' ', -1) +
                   ")";
        }();
        return name;
    }
    QString ManagerName() const override { return "Nautilus"; }
    QStringList Needs() const override
    {
        return {"gnome-shell", "nautilus", "Xwayland", "dbus-daemon"};
    }

    ~GnomeDragDesktop() override
    {
        m_bus.reset();
        m_shell.Terminate();
        EndSessionServices();
        m_standIn.reset();
        m_session.Terminate();
        m_system.Terminate();
    }

    bool Start(const QString& under) override
    {
        m_runtime = NobodysRuntime(under, "gnome");
        if (!m_runtime)
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        m_environment = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                         "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland"};
        QByteArray systemBus;
        QByteArray sessionBus;
        if (!StartBus(m_system, "system", systemBus) || !StartBus(m_session, "session", sessionBus))
            return false;
        m_environment +=
            {"DBUS_SESSION_BUS_ADDRESS=" + sessionBus, "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus};
        m_standIn = std::make_unique<SystemdUserManagerStandIn>(m_environment);
        if (!m_standIn->Serve())
            return false;
        m_log = m_runtime->path() + "/gnome-shell.log";
        if (!m_shell.Start(AsClient({"sh", "-c", "exec \"$@\" 2>\"$0\"", m_log, "gnome-shell",
                                     "--headless", "--virtual-monitor", "1280x800", "--unsafe-mode",
                                     "--wayland", "--wayland-display=wayland-quillon"}),
                           m_environment))
            return false;
        m_bus = std::make_unique<SessionBus>(m_environment);
        if (!Ready()) {
            qInfo("gnome-shell did not come up%s; the end of its log:\n%s",
                  m_shell.Exited() ? " (it ended)" : "", LogTail().constData());
            return false;
        }
        return true;
    }
    bool Alive() override { return !m_shell.Exited() && !m_session.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QStringList AsClient(const QStringList& command) const override { return AsNobody(command); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QString ClipboardPath(const QByteArray&) const override
    {
        // No data-control protocol: Xwayland's CLIPBOARD, which it keeps in step with Wayland's.
        return "Xwayland's CLIPBOARD";
    }
    QStringList FileManager(const QString& folder) const override { return {"nautilus", folder}; }

    QRect Window(const QString& title) override
    {
        const QJsonArray r =
            Eval((QString(WindowsScript) + "; const r = windows.length > 0 ?"
                                           " windows[0].get_frame_rect() : null;"
                                           " r ? [r.x, r.y, r.width, r.height] : []")
                     .arg(Quoted(title)))
                .toArray();
        if (r.size() != 4)
            return {};
        return QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    }
    bool Place(const QString& title, const QRect& frame) override
    {
        // As a user places a window: within the work area (below the top bar), its size at
        // most the area's, moved back into it where it would stand out. A window of a fixed
        // size is moved only: mutter holds a move that comes with a resize until the client
        // answers the resize, which a window that cannot change its size does not do. A
        // client takes its time to answer a resize on a busy machine: the frame is awaited.
        const QJsonArray target =
            Eval((QString(WindowsScript) +
                  "; const w = windows.length > 0 ? windows[0] : null; let placed = [];"
                  " if (w) { const area = global.workspace_manager.get_active_workspace()"
                  ".get_work_area_for_monitor(w.get_monitor()); const r = w.get_frame_rect();"
                  " const resize = w.allows_resize();"
                  " const width = resize ? Math.min(%2, area.width) : r.width;"
                  " const height = resize ? Math.min(%3, area.height) : r.height;"
                  " const x = Math.max(area.x, Math.min(%4, area.x + area.width - width));"
                  " const y = Math.max(area.y, Math.min(%5, area.y + area.height - height));"
                  " if (resize) w.move_resize_frame(true, x, y, width, height);"
                  " else w.move_frame(true, x, y); placed = [x, y, width, height]; } placed")
                     .arg(Quoted(title))
                     .arg(frame.width())
                     .arg(frame.height())
                     .arg(frame.x())
                     .arg(frame.y()))
                .toArray();
        if (target.size() != 4)
            return false;
        const QRect wanted(target[0].toInt(), target[1].toInt(), target[2].toInt(),
                           target[3].toInt());
        return QTest::qWaitFor([&] { return !Alive() || Window(title) == wanted; }, 5000) &&
               Alive();
    }
    QImage Screen() override
    {
        const QString file = m_runtime->path() + "/screen.png";
        QFile::remove(file);
        const QDBusMessage reply =
            m_bus->Call("org.gnome.Shell", "/org/gnome/Shell/Screenshot",
                        "org.gnome.Shell.Screenshot", "Screenshot", {false, false, file});
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
            return {};
        QImage image(file);
        QFile::remove(file);
        return image;
    }
    bool Pointer(const QPoint& at) override
    {
        return Eval(QString("quillonPointer.notify_absolute_motion("
                            "imports.gi.GLib.get_monotonic_time(), %1, %2); true")
                        .arg(at.x())
                        .arg(at.y()))
            .toBool();
    }
    bool Button(bool down) override
    {
        return Eval(QString("const C = imports.gi.Clutter; quillonPointer.notify_button("
                            "imports.gi.GLib.get_monotonic_time(), C.BUTTON_PRIMARY,"
                            " C.ButtonState.%1); true")
                        .arg(down ? "PRESSED" : "RELEASED"))
            .toBool();
    }
    bool Keys(const QByteArray& combination) override
    {
        // X's names of the modifiers, as Clutter names their keys.
        QStringList keys;
        for (const QByteArray& key : combination.split('+')) {
            const QByteArray lower = key.toLower();
            keys.append(lower == "ctrl"    ? "Control_L"
                        : lower == "shift" ? "Shift_L"
                        : lower == "alt"   ? "Alt_L"
                        : lower == "super" ? "Super_L"
                                           : QString::fromLatin1(key));
        }
        return Eval("const C = imports.gi.Clutter; const keys = " +
                    QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys))
                                          .toJson(QJsonDocument::Compact)) +
                    ".map(k => C['KEY_' + k]); if (keys.some(k => k === undefined)) throw"
                    " new Error('no such key'); let t = imports.gi.GLib.get_monotonic_time();"
                    " for (const k of keys) quillonKeyboard.notify_keyval(t += 1000, k,"
                    " C.KeyState.PRESSED); for (const k of keys.reverse())"
                    " quillonKeyboard.notify_keyval(t += 1000, k, C.KeyState.RELEASED); true")
            .toBool();
    }

private:
    /// Script for the shown top-level windows whose title contains the JSON string %1: a
    /// window's actor is mapped once mutter has shown it (for a Wayland client, once it has
    /// drawn), and is placed by mutter on its first showing.
    static constexpr char WindowsScript[] =
        "const wanted = %1; const windows = global.get_window_actors().map(a =>"
        " a.is_mapped() && a.meta_window).filter(w => w && w.get_window_type() ==="
        " imports.gi.Meta.WindowType.NORMAL && !w.minimized && w.showing_on_its_workspace() &&"
        " (w.get_title() || '').includes(wanted))";

    /// Ends the programs that the session bus started for the session (GVfs, dconf, Tracker,
    /// the accessibility bus...), which leave the bus's process and would otherwise outlive the
    /// session and write into its runtime folder while it is removed: those whose environment
    /// names this session's bus, asked to end, killed after 5 s.
    void EndSessionServices()
    {
        QByteArray address;
        for (const QByteArray& entry : m_environment)
            if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
                address = entry + '\0';
        if (address.isEmpty())
            return;
        QList<pid_t> services;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            QFile environ("/proc/" + entry + "/environ");
            if (number && pid != ::getpid() && environ.open(QIODevice::ReadOnly) &&
                ('\0' + environ.readAll()).contains('\0' + address))
                services.append(pid);
        }
        for (const pid_t pid : services)
            ::kill(pid, SIGTERM);
        const auto ended = [](pid_t pid) {
            // Gone, or a zombie that its parent has yet to reap.
            QFile stat(QString("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray line = stat.readAll();
            return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
        };
        if (!QTest::qWaitFor([&] { return std::all_of(services.begin(), services.end(), ended); },
                             5000))
            for (const pid_t pid : services)
                if (!ended(pid))
                    ::kill(pid, SIGKILL);
    }

    /// A bus of the session's own: the system bus, on which any call may go anywhere, or the
    /// session bus, as the session's user, as Debian configures it, which the test may also
    /// reach.
    bool StartBus(ChildProcess& bus, const QByteArray& type, QByteArray& address)
    {
        const QString config = m_runtime->path() + "/" + type + "-bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>");
        if (type == "system")
            file.write("<type>system</type><listen>unix:path=" +
                       m_runtime->path().toHtmlEscaped().toUtf8() +
                       "/system_bus_socket</listen><auth>EXTERNAL</auth><policy "
                       "context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/></policy>");
        else
            file.write("<include>/usr/share/dbus-1/session.conf</include>");
        file.write("<policy context=\"default\"><allow user=\"*\"/></policy></busconfig>\n");
        file.close();
        const QStringList command{"dbus-daemon", "--config-file=" + config, "--nofork",
                                  "--print-address=1"};
        if (!bus.Start(type == "system" ? command : AsClient(command), m_environment))
            return false;
        address = bus.ReadLine(30000).trimmed();
        return !address.isEmpty();
    }

    /// Waits until gnome-shell answers Eval with its start-up animation ended, then readies
    /// the session for a user and takes its clients' environment. A gnome-shell that ended, or
    /// that does not answer within a minute on a busy machine, ends the wait.
    bool Ready()
    {
        // gnome-shell takes its name on the bus before it serves Eval there; asked before, it
        // says so only in the objects that it lists.
        const auto served = [&] {
            QTest::qWait(250);
            const QDBusMessage owned =
                m_bus->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", {QString("org.gnome.Shell")});
            if (!owned.arguments().value(0).toBool())
                return false;
            const QDBusMessage reply =
                m_bus->Call("org.gnome.Shell", "/org/gnome/Shell",
                            "org.freedesktop.DBus.Introspectable", "Introspect");
            return reply.arguments().value(0).toString().contains("\"org.gnome.Shell\"");
        };
        if (!QTest::qWaitFor([&] { return !Alive() || served(); }, 60000) || !Alive())
            return false;
        if (!QTest::qWaitFor(
                [&] {
                    return !Alive() || Eval("Main.layoutManager._startingUp").toBool(true) == false;
                },
                60000) ||
            !Alive())
            return false;
        const QJsonValue readied =
            Eval("const Gio = imports.gi.Gio; const C = imports.gi.Clutter;"
                 " new Gio.Settings({schema_id: 'org.gnome.desktop.interface'})"
                 ".set_boolean('enable-hot-corners', false);"
                 " Main.messageTray.bannerBlocked = true; Main.overview.hide();"
                 " const backend = global.backend; const seat = backend.get_default_seat ?"
                 " backend.get_default_seat() : C.get_default_backend().get_default_seat();"
                 " globalThis.quillonPointer = seat.create_virtual_device("
                 "C.InputDeviceType.POINTER_DEVICE);"
                 " globalThis.quillonKeyboard = seat.create_virtual_device("
                 "C.InputDeviceType.KEYBOARD_DEVICE);"
                 " quillonPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), 900,"
                 " 600); global.create_app_launch_context(0, -1).get_environment()");
        QList<QByteArray> given;
        for (const QJsonValue& entry : readied.toArray()) {
            const QByteArray line = entry.toString().toUtf8();
            for (const char* name : {"DISPLAY=", "XAUTHORITY=", "WAYLAND_DISPLAY="})
                if (line.startsWith(name))
                    given.append(line);
        }
        if (given.size() != 3)
            return false;
        m_environment += given;
        // The overview closes with an animation, over which the pointer is not yet the
        // windows'.
        return QTest::qWaitFor(
                   [&] { return !Alive() || !Eval("Main.overview.visible").toBool(true); },
                   30000) &&
               Alive();
    }

    /// The value of a script run in gnome-shell, as JSON; undefined when it failed.
    QJsonValue Eval(const QString& script)
    {
        const QDBusMessage reply =
            m_bus->Call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", {script});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return QJsonValue::Undefined;
        const QString result = reply.arguments().value(1).toString();
        if (!reply.arguments().value(0).toBool()) {
            qWarning("gnome-shell's Eval: %s", qPrintable(result));
            return QJsonValue::Undefined;
        }
        // A script's value is given as JSON; a value that JSON has no form for, as nothing.
        const QJsonDocument document = QJsonDocument::fromJson("[" + result.toUtf8() + "]");
        return document.array().isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                          : document.array().first();
    }

    static QString Quoted(const QString& text)
    {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

    QByteArray LogTail() const
    {
        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QByteArrayList lines = log.readAll().split('\n');
        return lines.mid(std::max<qsizetype>(0, lines.size() - 20)).join('\n');
    }

    std::unique_ptr<QTemporaryDir> m_runtime;
    ChildProcess m_system;
    ChildProcess m_session;
    ChildProcess m_shell;
    std::unique_ptr<SystemdUserManagerStandIn> m_standIn;
    std::unique_ptr<SessionBus> m_bus;
    QString m_log;
    QList<QByteArray> m_environment;
};

} // namespace

std::unique_ptr<DragDesktop> MakeGnomeDesktop()
{
    return std::make_unique<GnomeDragDesktop>();
}

} // namespace quillon::test
