// labwc, the Wayland desktop of Raspberry Pi OS and of LXQt's Wayland session, on its x11 backend
// nested on Xvfb (WLR_BACKENDS=x11, WLR_RENDERER=pixman), with Xwayland and a session bus;
// PCManFM-Qt, a native Wayland client, is its file manager. The pointer and keyboard are the
// Xvfb's.
//
// labwc tells no client where a window is, and takes no request from one to move another. Its
// user places windows by the rules of rc.xml, which labwc follows when a window maps: here the
// file manager on the left, the program on the right, where the drag test would put them. A
// window is found by labwc's own query, as its user binds one to a button: the binding runs
// ForEach over the windows whose title holds the title, which runs a command that tells the test
// that it matched (labwc reloads its configuration on SIGHUP with each title, and the button is
// pressed on the background through XTest). A key binding would do on labwc 0.8, but labwc 0.20
// on its x11 backend takes none from the X server's keyboard, while its windows get every key. Its
// frame is read from the screen: from the corner its rule put it at (or a user's move, Alt held,
// put it at), to labwc's black background.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "WaylandDesktops.h"
#include "XTestSeat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <optional>

namespace quillon::test {
namespace {

class LabwcDesktop : public DragDesktop {
public:
    ~LabwcDesktop() override
    {
        m_labwc.Terminate();
        m_bus.Terminate();
        m_xvfb.Terminate();
    }

    QString Name() const override { return "labwc"; }
    QString ManagerName() const override { return "PCManFM-Qt"; }
    QStringList Needs() const override
    {
        return {"labwc",   "wlr-randr", "Xvfb",       "Xwayland", "dbus-daemon",
                "xdotool", "import",    "pcmanfm-qt", "wl-copy",  "wl-paste"};
    }

    bool Start(const QString& under) override
    {
        m_runtime = std::make_unique<QTemporaryDir>(under + "/labwc-XXXXXX");
        if (!m_runtime->isValid() ||
            !QFile::setPermissions(m_runtime->path(), QFile::Permissions(0x7700)) ||
            !QDir(m_runtime->path()).mkdir("config") || !Configure({}))
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        QByteArray host;
        QByteArray bus;
        if (!StartXvfb(m_xvfb, host, "1280x800x24") || !StartSessionBus(m_bus, bus))
            return false;
        m_seat.SetDisplay(host);
        if (!m_labwc.Start({"labwc", "-C", m_runtime->path() + "/config", "-s",
                            QString::fromLocal8Bit(TellXDisplay(m_runtime->path()))},
                           {"DISPLAY=" + host, "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                            "DBUS_SESSION_BUS_ADDRESS=" + bus, "WLR_BACKENDS=x11",
                            "WLR_RENDERER=pixman"}))
            return false;
        CompositorClients clients = AwaitCompositor(m_runtime->path(), [this] { return Alive(); });
        if (clients.xDisplay.isEmpty())
            return false;
        m_environment = std::move(clients.environment);
        m_environment.append("DBUS_SESSION_BUS_ADDRESS=" + bus);
        // The output is the backend's window on Xvfb, 1024 x 768 at first; its size is the
        // output tool's to set, as a user sets a screen's mode.
        return RunToEnd({"wlr-randr", "--output", "X11-1", "--custom-mode", "1280x800"}, nullptr,
                        10000, m_environment) == 0;
    }
    bool Alive() override { return !m_labwc.Exited() && !m_xvfb.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override
    {
        return {"env", "QT_QPA_PLATFORM=wayland", "pcmanfm-qt", folder};
    }

    QRect Window(const QString& title) override
    {
        bool left = false;
        if (!Find(title, left))
            return {};
        // A point in the window's top part: where it was moved to; where the X server has an X
        // window (labwc places those by its own policy); where its rule put it.
        QPoint inside;
        if (m_moved.contains(title))
            inside = m_moved.value(title) + QPoint(12, 3);
        else if (const std::optional<QPoint> x = XWindow(title)) {
            // labwc places a new X window by a policy of its own (in the middle of the screen,
            // over the file manager) and keeps it there whatever its program asks: it is moved
            // to the right as a user moves it, its title bar above that place (to a few pixels:
            // labwc follows the pointer a step behind).
            if ((*x - XPlace).manhattanLength() > 8) {
                m_seat.DragWithKey("alt", *x + QPoint(40, 40), XPlace + QPoint(40, 40));
                return {};
            }
            inside = *x + QPoint(12, 2);
        } else
            inside = (left ? LeftPlace : RightPlace) + QPoint(12, 3);
        // The screen as it shows the window there: two shots in a row that agree (labwc may draw
        // a window that has just mapped a moment later).
        QRect last = Measured(inside);
        for (int shot = 0; shot < 10; ++shot) {
            QTest::qWait(100);
            const QRect now = Measured(inside);
            if (now == last)
                return now;
            last = now;
        }
        return {};
    }
    /// A window is moved, not sized: its rule gave it its size when it mapped.
    bool Resizes() const override { return false; }
    bool Place(const QString& title, const QRect& frame) override
    {
        const QRect now = Window(title);
        if (now.isEmpty())
            return false;
        // (A few pixels off is where labwc put a window that was dragged there.)
        if ((now.topLeft() - frame.topLeft()).manhattanLength() <= 8)
            return true;
        if (!m_seat.DragWithKey("alt", now.topLeft() + QPoint(40, 40),
                                frame.topLeft() + QPoint(40, 40)))
            return false;
        m_moved.insert(title, frame.topLeft());
        return true;
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    /// Where the rules put the file manager (of this size) and every other window.
    static constexpr QPoint LeftPlace{0, 0};
    static constexpr QSize LeftSize{660, 672};
    static constexpr QPoint RightPlace{680, 150};
    /// Where an X window is asked for: its frame's title bar above it.
    static constexpr QPoint XPlace{680, 180};
    /// A point of the background, below every window's place.
    static constexpr QPoint Background{1275, 795};

    /// Writes labwc's configuration: the rules that place windows and, for a title, Ctrl with
    /// the middle button on the background bound to the query for a window whose title holds
    /// it. False when it could not be written.
    bool Configure(const QString& title)
    {
        const QString rules =
            QString("<windowRules>"
                    "<windowRule identifier=\"*\"><action name=\"MoveTo\" x=\"%1\" y=\"%2\"/>"
                    "</windowRule>"
                    "<windowRule identifier=\"pcmanfm-qt\"><action name=\"MoveTo\" x=\"%3\" "
                    "y=\"%4\"/><action name=\"ResizeTo\" width=\"%5\" height=\"%6\"/>"
                    "</windowRule></windowRules>")
                .arg(RightPlace.x())
                .arg(RightPlace.y())
                .arg(LeftPlace.x())
                .arg(LeftPlace.y())
                .arg(LeftSize.width())
                .arg(LeftSize.height());
        QString binding;
        if (!title.isEmpty()) {
            const QString glob = "*" + title.toHtmlEscaped() + "*";
            const QString mark = m_runtime->path() + QString("/asked-%1").arg(m_asked);
            binding = QString("<mouse><default/><context name=\"Root\">"
                              "<mousebind button=\"C-Middle\" action=\"Press\">"
                              "<action name=\"ForEach\"><query title=\"%1\" "
                              "identifier=\"pcmanfm-qt\"/><then>"
                              "<action name=\"Execute\" command=\"touch %2.left\"/></then>"
                              "</action>"
                              "<action name=\"ForEach\"><query title=\"%1\"/><then>"
                              "<action name=\"Execute\" command=\"touch %2.found\"/></then>"
                              "<none><action name=\"Execute\" command=\"touch %2.none\"/></none>"
                              "</action></mousebind></context></mouse>")
                          .arg(glob, mark);
        }
        QFile file(m_runtime->path() + "/config/rc.xml");
        return file.open(QIODevice::WriteOnly) &&
               file.write("<?xml version=\"1.0\"?>\n<labwc_config>" + rules.toUtf8() +
                          binding.toUtf8() + "</labwc_config>\n") > 0;
    }

    /// Ctrl held, a press and release of the middle button on the background, where no window
    /// is placed.
    bool ClickBackground()
    {
        bool done = m_seat.KeyDown("ctrl", true) && m_seat.Pointer(Background) &&
                    m_seat.Button(true, 2) && m_seat.Button(false, 2);
        return m_seat.KeyDown("ctrl", false) && done;
    }

    /// Whether a window's title holds title, and whether that window is the file manager's
    /// (left). The binding is used again until the new one has answered (labwc reloads its
    /// configuration in its own time), 5 s at most.
    bool Find(const QString& title, bool& left)
    {
        ++m_asked;
        if (!Configure(title) || ::kill(m_labwc.pid(), SIGHUP) != 0)
            return false;
        const QString mark = m_runtime->path() + QString("/asked-%1").arg(m_asked);
        for (int press = 0; press < 25; ++press) {
            if (!ClickBackground())
                return false;
            if (QTest::qWaitFor([&] { return QFile::exists(mark + ".found"); }, 200)) {
                // The commands run one after the other, in their own time.
                QTest::qWait(100);
                left = QFile::exists(mark + ".left");
                return true;
            }
            if (QFile::exists(mark + ".none"))
                return false;
        }
        return false;
    }

    /// The top-left corner of the visible X window whose title holds title, without labwc's
    /// frame: X windows are where the X server has them.
    std::optional<QPoint> XWindow(const QString& title) const
    {
        QByteArray shell;
        if (RunToEnd({"xdotool", "search", "--onlyvisible", "--name",
                      QRegularExpression::escape(title), "getwindowgeometry", "--shell"},
                     &shell, 10000, m_environment) != 0)
            return std::nullopt;
        QPoint corner(-1, -1);
        for (const QByteArray& line : shell.split('\n')) {
            if (line.startsWith("X="))
                corner.setX(line.mid(2).toInt());
            else if (line.startsWith("Y="))
                corner.setY(line.mid(2).toInt());
        }
        if (corner.x() < 0 || corner.y() < 0)
            return std::nullopt;
        return corner;
    }

    /// The frame of the window that shows at inside, a point in its top part, as the screen
    /// shows it: up to labwc's black background (or the screen's edge) above it, to its left
    /// and right, along a row just below its top edge (clear of the text of its title), and
    /// below, along a column just inside its right edge (clear of its contents). A window that
    /// touches another on a side is not measured right on that side.
    QRect Measured(const QPoint& inside)
    {
        const QImage screen = m_seat.Screen();
        if (screen.isNull() || !screen.rect().contains(inside))
            return {};
        // Six black pixels in a row from at, or the edge, end the window.
        const auto ends = [&](QPoint at, QPoint step) {
            for (int i = 0; i < 6 && screen.rect().contains(at); ++i, at += step)
                if ((screen.pixel(at) & 0xffffff) != 0)
                    return false;
            return true;
        };
        QPoint at = inside;
        if (ends(at, QPoint(1, 0)))
            return {};
        while (!ends(at - QPoint(0, 1), QPoint(0, -1)))
            at.ry() -= 1;
        const int top = at.y();
        at = QPoint(inside.x(), top + 3);
        while (!ends(at - QPoint(1, 0), QPoint(-1, 0)))
            at.rx() -= 1;
        const int left = at.x();
        at = QPoint(inside.x(), top + 3);
        while (!ends(at + QPoint(1, 0), QPoint(1, 0)))
            at.rx() += 1;
        const int right = at.x();
        at = QPoint(right - 12, top + 3);
        while (!ends(at + QPoint(0, 1), QPoint(0, 1)))
            at.ry() += 1;
        const int bottom = at.y();
        if (right - left < 50 || bottom - top < 50)
            return {};
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }

    std::unique_ptr<QTemporaryDir> m_runtime;
    ChildProcess m_xvfb;
    ChildProcess m_bus;
    ChildProcess m_labwc;
    QList<QByteArray> m_environment;
    XTestSeat m_seat;
    /// Where a window was moved to, by the title it was asked for by.
    QHash<QString, QPoint> m_moved;
    int m_asked = 0;
};

} // namespace

std::unique_ptr<DragDesktop> MakeLabwcDesktop()
{
    return std::make_unique<LabwcDesktop>();
}

} // namespace quillon::test
