#pragma once

// Desktops that a drag test drives as their user does: a file manager of the desktop's own,
// windows found and placed through the desktop's own means, the screen as it is shown, and a
// pointer and keyboard that reach the windows through the compositor or the X server. Link
// Qt6::Gui (QImage) and Qt6::DBus.

#include "ChildProcess.h"
#include "SessionDesktops.h"
#include "WaylandDesktops.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineF>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace quillon::test {

/// A desktop as a drag test meets it.
class DragDesktop {
public:
    DragDesktop() = default;
    DragDesktop(const DragDesktop&) = delete;
    DragDesktop& operator=(const DragDesktop&) = delete;
    virtual ~DragDesktop() = default;

    /// Starts the desktop with its runtime folder under a folder everyone may enter; true once
    /// it serves clients.
    virtual bool Start(const QString& under) = 0;
    /// Whether the desktop still runs.
    virtual bool Alive() = 0;
    /// The environment of its clients.
    virtual QList<QByteArray> Environment() const = 0;
    /// The line for running command as the desktop's user.
    virtual QStringList AsClient(const QStringList& command) const { return command; }
    /// Qt's platforms that reach the desktop: "wayland" for a native client, "xcb" for an X one.
    virtual QByteArrayList Platforms() const = 0;
    /// The desktop's own file manager, showing folder in a window of its own.
    virtual QStringList FileManager(const QString& folder) const = 0;
    /// The frame of the mapped top-level window whose title contains title, in the screen's
    /// coordinates; an empty rectangle while there is none.
    virtual QRect Window(const QString& title) = 0;
    /// Moves the window whose title contains title to frame's position and size, as far as the
    /// desktop lets a user do it; false where it could not be asked.
    virtual bool Place(const QString& title, const QRect& frame) = 0;
    /// Whether Place sets a window's size too; weston's user can only move a window.
    virtual bool Resizes() const { return true; }
    /// Whether the desktop tiles its windows, keeping a floating one (the program's window, of a
    /// fixed size) above the tiled ones (the file manager's) whatever is pressed.
    virtual bool Tiles() const { return false; }
    /// The screen as it is shown; a null image when it could not be read.
    virtual QImage Screen() = 0;
    virtual bool Pointer(const QPoint& at) = 0;
    /// Presses (down) or releases the pointer's first button.
    virtual bool Button(bool down) = 0;
    /// Presses and releases a combination of keys, named as X names their symbols
    /// ("ctrl+a").
    virtual bool Keys(const QByteArray& combination) = 0;
};

/// The pointer and keyboard of an X server, moved and pressed through its XTest extension
/// (xdotool), and its screen: the X desktop's own, or the X server on which a nested
/// compositor draws its output (a window at its top-left corner) and from which it takes its
/// input.
class XTestSeat {
public:
    void SetDisplay(const QByteArray& display) { m_display = display; }

    bool Pointer(const QPoint& at) const
    {
        return Run({"mousemove", QString::number(at.x()), QString::number(at.y())});
    }
    bool Button(bool down) const { return Run({down ? "mousedown" : "mouseup", "1"}); }
    bool Keys(const QByteArray& combination) const
    {
        return Run({"key", "--clearmodifiers", QString::fromLatin1(combination)});
    }
    bool KeyDown(const QByteArray& key, bool down) const
    {
        return Run({down ? "keydown" : "keyup", QString::fromLatin1(key)});
    }
    QImage Screen() const
    {
        QByteArray png;
        if (RunToEnd({"import", "-window", "root", "png:-"}, &png, 30000,
                     {"DISPLAY=" + m_display}) != 0)
            return {};
        return QImage::fromData(png, "PNG");
    }

private:
    bool Run(const QStringList& arguments) const
    {
        return RunToEnd(QStringList{"xdotool"} + arguments, nullptr, 10000,
                        {"DISPLAY=" + m_display}) == 0;
    }

    QByteArray m_display;
};

/// A file manager's folder in its own process environment: GTK's and Qt's programs without the
/// accessibility bus, which no test session has.
inline QList<QByteArray> WithoutAccessibility(QList<QByteArray> environment)
{
    environment += {"NO_AT_BRIDGE=1", "GTK_A11Y=none", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0"};
    return environment;
}

/// An X server (Xvfb) with Openbox as its window manager and a session bus, as a bare X
/// session runs; Xfce's Thunar is its file manager.
class OpenboxDragDesktop : public DragDesktop {
public:
    ~OpenboxDragDesktop() override
    {
        m_openbox.Terminate();
        m_bus.Terminate();
        m_xvfb.Terminate();
    }

    bool Start(const QString& under) override
    {
        m_home = std::make_unique<QTemporaryDir>(under + "/openbox-XXXXXX");
        if (!m_home->isValid() ||
            !QFile::setPermissions(m_home->path(), QFile::Permissions(0x7700)))
            return false;
        QByteArray display;
        QByteArray bus;
        if (!StartXvfb(m_xvfb, display, "1280x800x24") || !StartSessionBus(m_bus, bus))
            return false;
        const QByteArray home = QFile::encodeName(m_home->path());
        m_environment = {"DISPLAY=" + display, "HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                         "DBUS_SESSION_BUS_ADDRESS=" + bus};
        m_seat.SetDisplay(display);
        if (!m_openbox.Start({"openbox"}, m_environment))
            return false;
        // The window manager is up once it names itself on the root window.
        return QTest::qWaitFor(
                   [&] {
                       QByteArray root;
                       RunToEnd({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &root, 5000,
                                m_environment);
                       return !Alive() || root.contains("window id #");
                   },
                   30000) &&
               Alive();
    }
    bool Alive() override { return !m_openbox.Exited() && !m_xvfb.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QByteArrayList Platforms() const override { return {"xcb"}; }
    QStringList FileManager(const QString& folder) const override { return {"thunar", folder}; }

    QRect Window(const QString& title) override
    {
        QByteArray shell;
        if (RunToEnd({"xdotool", "search", "--onlyvisible", "--name",
                      QRegularExpression::escape(title), "getwindowgeometry", "--shell"},
                     &shell, 10000, m_environment) != 0)
            return {};
        QRect frame;
        for (const QByteArray& line : shell.split('\n')) {
            const QByteArray value = line.mid(line.indexOf('=') + 1);
            if (line.startsWith("X="))
                frame.moveLeft(value.toInt());
            else if (line.startsWith("Y="))
                frame.moveTop(value.toInt());
            else if (line.startsWith("WIDTH="))
                frame.setWidth(value.toInt());
            else if (line.startsWith("HEIGHT="))
                frame.setHeight(value.toInt());
        }
        return frame;
    }
    bool Place(const QString& title, const QRect& frame) override
    {
        const QString name = QRegularExpression::escape(title);
        return RunToEnd({"xdotool", "search", "--onlyvisible", "--name", name, "windowmove",
                         "--sync", QString::number(frame.x()), QString::number(frame.y())},
                        nullptr, 10000, m_environment) == 0 &&
               RunToEnd({"xdotool", "search", "--onlyvisible", "--name", name, "windowsize",
                         "--sync", QString::number(frame.width()), QString::number(frame.height())},
                        nullptr, 10000, m_environment) == 0;
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    std::unique_ptr<QTemporaryDir> m_home;
    ChildProcess m_xvfb;
    ChildProcess m_bus;
    ChildProcess m_openbox;
    QList<QByteArray> m_environment;
    XTestSeat m_seat;
};

/// sway on its x11 backend, nested on Xvfb, with Xwayland, as nobody when the test is root:
/// the pointer and keyboard are the Xvfb's. Windows are found in sway's tree; the file manager
/// (Thunar) stays tiled, as sway lays it out, and the program's window, which sway floats for its
/// fixed size, is moved through sway's IPC. (A floating Thunar grows back to the whole output
/// now and then, and a press raises it over the program.)
class SwayDragDesktop : public DragDesktop {
public:
    ~SwayDragDesktop() override
    {
        m_sway.Terminate();
        m_xvfb.Terminate();
        if (!m_config.isEmpty())
            QFile::remove(m_config);
    }

    bool Start(const QString& under) override
    {
        m_runtime = NobodysRuntime(under, "sway");
        if (!m_runtime)
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        QByteArray host;
        if (!StartXvfb(m_xvfb, host, "1280x800x24"))
            return false;
        m_seat.SetDisplay(host);
        m_config = m_runtime->path() + ".conf";
        {
            QFile file(m_config);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("xwayland enable\noutput * resolution 1280x800 position 0 0\n"
                       "exec sh -c 'echo \"$DISPLAY\" > " +
                       runtime + "/display'\n");
        }
        if (!QFile::setPermissions(m_config, QFile::Permissions(0x6644)))
            return false;
        if (!m_sway.Start(AsClient({"sway", "-c", m_config}),
                          {"DISPLAY=" + host, "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                           "WLR_BACKENDS=x11", "WLR_RENDERER=pixman"}))
            return false;
        QFile displayFile(m_runtime->path() + "/display");
        if (!QTest::qWaitFor([&] { return !Alive() || displayFile.size() > 1; }, 30000) ||
            !Alive() || !displayFile.open(QIODevice::ReadOnly))
            return false;
        const QByteArray xDisplay = displayFile.readAll().trimmed();
        QStringList sockets = QDir(m_runtime->path()).entryList({"wayland-*"}, QDir::System);
        sockets.removeIf([](const QString& name) { return name.endsWith(".lock"); });
        const QStringList ipc = QDir(m_runtime->path()).entryList({"sway-ipc.*"}, QDir::System);
        if (!xDisplay.startsWith(':') || sockets.size() != 1 || ipc.size() != 1)
            return false;
        m_environment = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                         "WAYLAND_DISPLAY=" + runtime + "/" + QFile::encodeName(sockets.front()),
                         "DISPLAY=" + xDisplay,
                         "SWAYSOCK=" + runtime + "/" + QFile::encodeName(ipc.front())};
        return true;
    }
    bool Alive() override { return !m_sway.Exited() && !m_xvfb.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QStringList AsClient(const QStringList& command) const override { return AsNobody(command); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override { return {"thunar", folder}; }

    QRect Window(const QString& title) override
    {
        QByteArray tree;
        if (RunToEnd(AsClient({"swaymsg", "-r", "-t", "get_tree"}), &tree, 10000, m_environment) !=
            0)
            return {};
        return Find(QJsonDocument::fromJson(tree).object(), title);
    }
    bool Tiles() const override { return true; }
    bool Place(const QString& title, const QRect& frame) override
    {
        // A window of a fixed size floats, and is moved; the others stay as sway tiles them,
        // and sway refuses to move them.
        const QString command =
            "[title=\"" + QRegularExpression::escape(title) +
            QString("\"] move absolute position %1 %2").arg(frame.x()).arg(frame.y());
        return RunToEnd(AsClient({"swaymsg", command}), nullptr, 10000, m_environment) == 0;
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    static QRect Find(const QJsonObject& node, const QString& title)
    {
        if (node.value("name").toString().contains(title) &&
            (node.value("type") == "con" || node.value("type") == "floating_con") &&
            node.value("visible").toBool()) {
            const QJsonObject rect = node.value("rect").toObject();
            return QRect(rect.value("x").toInt(), rect.value("y").toInt(),
                         rect.value("width").toInt(), rect.value("height").toInt());
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(children).toArray())
                if (const QRect found = Find(child.toObject(), title); !found.isEmpty())
                    return found;
        return {};
    }

    std::unique_ptr<QTemporaryDir> m_runtime;
    QString m_config;
    ChildProcess m_xvfb;
    ChildProcess m_sway;
    QList<QByteArray> m_environment;
    XTestSeat m_seat;
};

/// weston on its x11 backend on Xvfb, with Xwayland and its debug protocol, through which
/// its scene graph tells where each window is. weston places a new window where it likes and
/// has no means of placing one from outside: a window is moved as its user moves it, dragged
/// with the Super key held. Thunar is the file manager.
class WestonDragDesktop : public DragDesktop {
public:
    bool Start(const QString& under) override
    {
        if (!m_weston.Start(under))
            return false;
        m_seat.SetDisplay(m_weston.HostDisplay());
        return true;
    }
    bool Alive() override { return m_weston.Alive(); }
    QList<QByteArray> Environment() const override { return m_weston.Environment(); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override { return {"thunar", folder}; }

    QRect Window(const QString& title) override
    {
        QByteArray scene;
        // The stream is read for a moment; weston writes the whole graph at once.
        ChildProcess debug;
        if (!debug.Start({"weston-debug", "scene-graph"}, Environment()))
            return {};
        scene = debug.ReadAll(2000);
        debug.Terminate();
        // "View 0 (role xdg_toplevel, ..., top-level window 'TITLE' of APP, ...):" then
        // "position: (x1, y1) -> (x2, y2)" and, for a window that draws its own shadow, the
        // window itself as "[opaque: (x1, y1) -> (x2, y2)]".
        const QByteArrayList lines = scene.split('\n');
        static const QRegularExpression box(R"(\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = QString::fromUtf8(lines[i]);
            if (!line.contains("View ") || !line.contains("'") || !line.contains(title))
                continue;
            QRect frame;
            for (qsizetype j = i + 1; j < lines.size() && j < i + 4; ++j) {
                const QRegularExpressionMatch m = box.match(QString::fromUtf8(lines[j]));
                if (!m.hasMatch())
                    continue;
                frame = QRect(QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                              QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
                if (!lines[j].contains("opaque: ("))
                    continue;
                return frame;
            }
            return frame;
        }
        return {};
    }
    bool Resizes() const override { return false; }
    bool Place(const QString& title, const QRect& frame) override
    {
        const QRect now = Window(title);
        if (now.isEmpty())
            return false;
        // Super held, the window is dragged from a point near its top-left corner, clear of the
        // frame's shadow; its size stays.
        const QPoint from = now.topLeft() + QPoint(40, 40);
        const QPoint to = frame.topLeft() + QPoint(40, 40);
        bool done = m_seat.KeyDown("super", true) && m_seat.Pointer(from);
        QTest::qWait(150);
        done = done && m_seat.Button(true);
        for (int step = 1; done && step <= 10; ++step) {
            QTest::qWait(50);
            done = m_seat.Pointer(from + (to - from) * step / 10);
        }
        QTest::qWait(150);
        done = m_seat.Button(false) && done;
        return m_seat.KeyDown("super", false) && done;
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    WestonDesktop m_weston{true, {1280, 800}, true};
    XTestSeat m_seat;
};

/// KDE's KWin on its X11 windowed backend on Xvfb, with Xwayland: the pointer and keyboard are
/// the Xvfb's. Windows are found and placed by KWin scripts, loaded over KWin's D-Bus interface,
/// that print what they found into KWin's log. Dolphin, a native Wayland client, is the file
/// manager.
class KwinDragDesktop : public DragDesktop {
public:
    KwinDragDesktop() : m_log(m_folder.filePath("kwin.log")), m_kwin({1280, 800}, m_log) {}

    bool Start(const QString& under) override
    {
        if (!m_folder.isValid() || !m_kwin.Start(under))
            return false;
        m_seat.SetDisplay(m_kwin.HostDisplay());
        return true;
    }
    bool Alive() override { return m_kwin.Alive(); }
    QList<QByteArray> Environment() const override { return m_kwin.Environment(); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override
    {
        return {"env", "QT_QPA_PLATFORM=wayland", "dolphin", folder};
    }

    QRect Window(const QString& title) override
    {
        const QStringList lines =
            RunScript("for (const w of windows) if (w.caption.indexOf(" + Quoted(title) +
                      ") >= 0) { const g = w.frameGeometry; "
                      "say(g.x + ' ' + g.y + ' ' + g.width + ' ' + "
                      "g.height); }");
        const QStringList numbers = lines.value(0).split(' ');
        if (numbers.size() != 4)
            return {};
        return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                     numbers[3].toInt());
    }
    bool Place(const QString& title, const QRect& frame) override
    {
        return !RunScript(QString("for (const w of windows) if (w.caption.indexOf(%1) >= 0) { "
                                  "w.frameGeometry = {x: %2, y: %3, width: %4, height: %5}; "
                                  "say('placed'); }")
                              .arg(Quoted(title))
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height()))
                    .isEmpty();
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    static QString Quoted(const QString& text)
    {
        return "'" + QString(text).replace('\\', "\\\\").replace('\'', "\\'") + "'";
    }

    /// Runs body as a KWin script with windows (KWin 6's windowList, KWin 5's clientList) and
    /// say(line) at hand; the lines it said, once its last line is in the log (5 s at most).
    QStringList RunScript(const QString& body)
    {
        const QString name = QString("quillon-%1").arg(++m_scripts);
        const QString path = m_folder.filePath(name + ".js");
        {
            QFile script(path);
            if (!script.open(QIODevice::WriteOnly))
                return {};
            script.write(QString("const windows = workspace.windowList ? workspace.windowList() "
                                 ": workspace.clientList();\n"
                                 "function say(line) { print('%1 ' + line); }\n%2\nsay('end');\n")
                             .arg(name, body)
                             .toUtf8());
        }
        const SessionBus bus(Environment());
        const QDBusMessage loaded = bus.Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                             "loadScript", {path, name});
        if (loaded.type() != QDBusMessage::ReplyMessage)
            return {};
        const int id = loaded.arguments().value(0).toInt();
        // KWin 6 names a script's object /Scripting/ScriptN, KWin 5 /N: the one that answered
        // first is asked first.
        const auto run = [&](bool kwin5) {
            const QString object =
                kwin5 ? QString("/%1").arg(id) : QString("/Scripting/Script%1").arg(id);
            return bus.Call("org.kde.KWin", object, "org.kde.kwin.Script", "run").type() ==
                   QDBusMessage::ReplyMessage;
        };
        if (!run(m_kwin5)) {
            if (!run(!m_kwin5))
                return {};
            m_kwin5 = !m_kwin5;
        }
        QStringList said;
        const QString mark = name + " ";
        const bool ended = QTest::qWaitFor(
            [&] {
                said.clear();
                QFile log(m_log);
                if (!log.open(QIODevice::ReadOnly))
                    return false;
                for (const QByteArray& line : log.readAll().split('\n')) {
                    const QString text = QString::fromUtf8(line);
                    const qsizetype at = text.indexOf(mark);
                    if (at >= 0)
                        said.append(text.mid(at + mark.size()));
                }
                return said.contains("end");
            },
            5000);
        bus.Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", {name});
        if (!ended)
            return {};
        said.removeAll("end");
        return said;
    }

    QTemporaryDir m_folder;
    QString m_log;
    KwinDesktop m_kwin;
    XTestSeat m_seat;
    int m_scripts = 0;
    bool m_kwin5 = false;
};

/// The monotonic clock, in nanoseconds: the same clock in every process of the machine.
inline qint64 MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// Places the window whose title contains title at frame, and waits until the desktop shows it
/// there (its top-left corner and its size within 60 pixels, for a frame's title bar and
/// border; a desktop may show the old frame for a while after it took the request), asking
/// again twice, every 3 s, as a loaded desktop may take a request before the window is ready for
/// it. The window's frame then (at once where the desktop refused); compare it with frame.
inline QRect PlaceWindow(DragDesktop& desktop, const QString& title, const QRect& frame)
{
    QRect now;
    for (int ask = 0; ask < 3; ++ask) {
        if (!desktop.Place(title, frame))
            return desktop.Window(title);
        if (QTest::qWaitFor(
                [&] {
                    now = desktop.Window(title);
                    const QPoint size(now.width() - frame.width(), now.height() - frame.height());
                    return !now.isEmpty() &&
                           (now.topLeft() - frame.topLeft()).manhattanLength() <= 60 &&
                           (!desktop.Resizes() || size.manhattanLength() <= 60);
                },
                3000))
            break;
    }
    return now;
}

/// A rectangle as X geometry: WxH+X+Y.
inline QString Show(const QRect& r)
{
    return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

/// The screen once area of it has settled: shots 350 ms apart until two in a row differ there in
/// no more pixels than a blinking text cursor makes, for 8 s at most. Null when it kept changing
/// (a file manager still laying out or filling the folder it has just been given, or drawing a
/// selection) or when no shot could be taken.
inline QImage SettledScreen(DragDesktop& desktop, const QRect& area)
{
    constexpr int CursorPixels = 400;
    QImage last = desktop.Screen();
    QElapsedTimer waiting;
    waiting.start();
    while (!last.isNull() && waiting.elapsed() < 8000) {
        QTest::qWait(350);
        QImage now = desktop.Screen();
        if (now.isNull() || now.size() != last.size())
            return {};
        const QRect inside = area.intersected(now.rect());
        int differing = 0;
        for (int y = inside.top(); y <= inside.bottom() && differing <= CursorPixels; ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                differing += now.pixel(x, y) != last.pixel(x, y);
        if (differing <= CursorPixels)
            return now;
        last = std::move(now);
    }
    return {};
}

/// Where the file manager shows an item: in the part of its window that changes most when every
/// item in it is selected (Ctrl+A) after a click on an empty part of it, the point of that part
/// nearest its middle. Parts less than 32 pixels high, such as a line of text, are not items.
/// Both shots wait for the window to settle, so that only the selection tells them apart. Null
/// when nothing changed or the window did not settle.
inline QPoint FindItem(DragDesktop& desktop, const QRect& frame)
{
    const QPoint empty = frame.bottomRight() - QPoint(90, 90);
    if (!desktop.Pointer(empty) || !desktop.Button(true) || !desktop.Button(false))
        return {};
    // The bottom of the window is left out: a status line there tells of the selection, and
    // the items of a folder of one or two start at the top.
    QRect area = frame.adjusted(0, 0, 0, -100);
    QTest::qWait(700);
    const QImage before = SettledScreen(desktop, area);
    if (before.isNull() || !desktop.Keys("ctrl+a"))
        return {};
    QTest::qWait(700);
    const QImage after = SettledScreen(desktop, area);
    if (after.isNull() || after.size() != before.size())
        return {};
    area = area.intersected(before.rect());
    // Changed pixels, in cells of 4x4 pixels, grouped into parts of touching cells.
    constexpr int Cell = 4;
    const int columns = area.width() / Cell;
    const int rows = area.height() / Cell;
    std::vector<char> changed(size_t(columns) * size_t(rows), 0);
    for (int y = 0; y < rows * Cell; ++y)
        for (int x = 0; x < columns * Cell; ++x)
            if (before.pixel(area.x() + x, area.y() + y) != after.pixel(area.x() + x, area.y() + y))
                changed[size_t(y / Cell) * size_t(columns) + size_t(x / Cell)] = 1;
    std::vector<int> largest;
    std::vector<int> part;
    for (int start = 0; start < columns * rows; ++start) {
        if (changed[size_t(start)] != 1)
            continue;
        QRect bounds;
        part.assign(1, start);
        changed[size_t(start)] = 2;
        for (size_t next = 0; next < part.size(); ++next) {
            const int cx = part[next] % columns;
            const int cy = part[next] / columns;
            bounds |= QRect(cx * Cell, cy * Cell, Cell, Cell);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = cx + dx;
                    const int ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows)
                        continue;
                    char& cell = changed[size_t(ny) * size_t(columns) + size_t(nx)];
                    if (cell == 1) {
                        cell = 2;
                        part.push_back(ny * columns + nx);
                    }
                }
        }
        if (bounds.height() >= 32 && bounds.width() >= 24 && part.size() > largest.size())
            largest = part;
    }
    if (largest.empty())
        return {};
    QPointF middle;
    for (const int cell : largest)
        middle += QPointF(cell % columns, cell / columns);
    middle /= double(largest.size());
    const auto distance = [&](int cell) {
        return QLineF(middle, QPointF(cell % columns, cell / columns)).length();
    };
    const int nearest = *std::min_element(largest.begin(), largest.end(),
                                          [&](int a, int b) { return distance(a) < distance(b); });
    return area.topLeft() + QPoint((nearest % columns) * Cell, (nearest / columns) * Cell) +
           QPoint(Cell / 2, Cell / 2);
}

/// The drag as a user makes it: onto the item, a short rest, press, a few small moves past the
/// drag threshold, a dozen moves to the window, a few small moves over it, release. released,
/// when given, is set to the monotonic clock's time (in nanoseconds) just before the release is
/// asked for.
inline bool Drag(DragDesktop& desktop, const QPoint& from, const QPoint& to,
                 qint64* released = nullptr)
{
    constexpr int Step = 120; // ms between events, a hand's pace
    bool done = desktop.Pointer(from);
    QTest::qWait(250);
    done = done && desktop.Button(true);
    for (int d = 3; done && d <= 15; d += 4) {
        QTest::qWait(Step);
        done = desktop.Pointer(from + QPoint(d, d));
    }
    const QPoint start = from + QPoint(15, 15);
    for (int i = 1; done && i <= 12; ++i) {
        QTest::qWait(Step);
        done = desktop.Pointer(start + (to - start) * i / 12);
    }
    for (const QPoint& nudge : {QPoint(3, 2), QPoint(1, 1), QPoint(0, 0)}) {
        QTest::qWait(Step);
        done = done && desktop.Pointer(to + nudge);
    }
    QTest::qWait(200);
    if (released != nullptr)
        *released = MonotonicNs();
    return desktop.Button(false) && done;
}

} // namespace quillon::test
