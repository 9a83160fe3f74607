/*
 * Runs an X session for tests. Start makes a private home folder, starts Xvfb and a session bus,
 * points the XTest seat at the display, then starts the window manager and waits until it
 * announces itself on the root window. Window and Place call xdotool with the title escaped as a
 * regular expression, so any dots or brackets in a title match literally. The destructor stops the
 * processes in the reverse of their start order.
 */
#include "X11Desktop.h"

#include "WaylandDesktops.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace quillon::test {

X11Desktop::~X11Desktop()
{
    m_windowManager.Terminate();
    m_bus.Terminate();
    m_xvfb.Terminate();
}

QStringList X11Desktop::Needs() const
{
    return {"Xvfb",
            "dbus-daemon",
            "xdotool",
            "xprop",
            "import",
            "xclip",
            m_parts.windowManager.front(),
            m_parts.fileManager.front()};
}

bool X11Desktop::Start(const QString& under)
{
    m_home = std::make_unique<QTemporaryDir>(under + "/x11-XXXXXX");
    // 0x7700 gives the owner alone read, write and search access, as XDG_RUNTIME_DIR requires of
    // the folder that also serves as HOME.
    if (!m_home->isValid() || !QFile::setPermissions(m_home->path(), QFile::Permissions(0x7700)))
        return false;
    QByteArray display;
    QByteArray bus;
    if (!StartXvfb(m_xvfb, display, "1280x800x24") || !StartSessionBus(m_bus, bus))
        return false;
    const QByteArray home = QFile::encodeName(m_home->path());
    // An X session's login names its type; muffin 6 ends at its start without it.
    m_environment = {"DISPLAY=" + display, "HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                     "DBUS_SESSION_BUS_ADDRESS=" + bus, "XDG_SESSION_TYPE=x11"};
    m_seat.SetDisplay(display);
    if (!m_windowManager.Start(m_parts.windowManager, m_environment))
        return false;
    // The window manager is up once it names itself on the root window.
    return QTest::qWaitFor(
               [&] {
                   QByteArray root;
                   RunToEnd({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &root, 5000,
                            m_environment);
                   // An exited process ends the wait early, and the Alive() after the wait turns
                   // that into a failed start.
                   return !Alive() || root.contains("window id #");
               },
               30000) &&
           Alive();
}

QRect X11Desktop::Window(const QString& title)
{
    QByteArray shell;
    if (RunToEnd({"xdotool", "search", "--onlyvisible", "--name", QRegularExpression::escape(title),
                  "getwindowgeometry", "--shell"},
                 &shell, 10000, m_environment) != 0)
        return {};
    QRect frame;
    for (const QByteArray& line : shell.split('\n')) {
        // A line without '=' makes indexOf return -1, so mid(0) takes the whole line, but no
        // prefix below matches it and it is ignored.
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
    // A field missing from the output leaves its default, so a window not found gives an empty
    // rectangle.
    return frame;
}

bool X11Desktop::Place(const QString& title, const QRect& frame)
{
    const QString name = QRegularExpression::escape(title);
    // The move comes before the resize, and --sync makes each step wait until the window manager
    // has applied it; the resize runs only if the move succeeded.
    return RunToEnd({"xdotool", "search", "--onlyvisible", "--name", name, "windowmove", "--sync",
                     QString::number(frame.x()), QString::number(frame.y())},
                    nullptr, 10000, m_environment) == 0 &&
           RunToEnd({"xdotool", "search", "--onlyvisible", "--name", name, "windowsize", "--sync",
                     QString::number(frame.width()), QString::number(frame.height())},
                    nullptr, 10000, m_environment) == 0;
}

} // namespace quillon::test
