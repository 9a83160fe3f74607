// weston on its x11 backend on Xvfb, with Xwayland and its debug protocol, through which
// its scene graph tells where each window is. weston places a new window where it likes and
// has no means of placing one from outside: a window is moved as its user moves it, dragged
// with the Super key held. Thunar is the file manager.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "WaylandDesktops.h"
#include "XTestSeat.h"

#include <QRegularExpression>
#include <memory>

namespace quillon::test {
namespace {

class WestonDragDesktop : public DragDesktop {
public:
    QString Name() const override { return "weston"; }
    QString ManagerName() const override { return "Thunar"; }
    QStringList Needs() const override
    {
        return {"weston", "weston-debug", "Xvfb", "Xwayland", "xdotool", "import", "thunar"};
    }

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
    QString ClipboardPath(const QByteArray&) const override
    {
        // No data-control protocol: Xwayland's CLIPBOARD, which it keeps in step with Wayland's.
        return "Xwayland's CLIPBOARD";
    }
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
        return m_seat.DragWithKey("super", now.topLeft() + QPoint(40, 40),
                                  frame.topLeft() + QPoint(40, 40));
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    WestonDesktop m_weston{true, {1280, 800}, true};
    XTestSeat m_seat;
};

} // namespace

std::unique_ptr<DragDesktop> MakeWestonDesktop()
{
    return std::make_unique<WestonDragDesktop>();
}

} // namespace quillon::test
