// The steps of a drag as its user makes it, on any desktop, and what every desktop shares.

#include "DragDesktop.h"

#include "ChildProcess.h"
#include "WaylandDesktops.h"
#include "XTestSeat.h"

#include <QElapsedTimer>
#include <QLineF>
#include <QTest>
#include <algorithm>
#include <ctime>
#include <vector>

namespace quillon::test {

// Every program in Needs must pass HaveProgram; a desktop whose Needs list is empty counts as
// present.
bool HaveDesktop(const DragDesktop& desktop)
{
    const QStringList needs = desktop.Needs();
    return std::all_of(needs.begin(), needs.end(),
                       [](const QString& program) { return HaveProgram(qPrintable(program)); });
}

// A desktop that lists "wayland" among its platforms, even alongside "xcb", gets wl-copy.
// Otherwise the text comes last: with {..., "sh", text}, sh takes the fourth item as $0 and the
// text as $1. printf %s then writes it without a newline and without reading it as a format.
QStringList DragDesktop::Copy() const
{
    if (Platforms().contains("wayland"))
        return {"wl-copy", "--foreground"};
    // xclip reads the text, then serves it in the foreground until another program copies.
    return {"sh", "-c", "printf %s \"$1\" | exec xclip -selection clipboard -quiet", "sh"};
}

// --no-newline keeps wl-paste from adding a newline, so the printed text matches what Copy was
// given.
QStringList DragDesktop::Paste() const
{
    if (Platforms().contains("wayland"))
        return {"wl-paste", "--no-newline"};
    return {"xclip", "-selection", "clipboard", "-o"};
}

// The platform argument plays no part; only whether the desktop lists "wayland" decides.
QString DragDesktop::ClipboardPath(const QByteArray&) const
{
    // On a Wayland desktop the program reads through data-control on either of Qt's platforms.
    return Platforms().contains("wayland") ? "the Wayland data-control protocol"
                                           : "the X server's CLIPBOARD";
}

// The caller's list is taken by value, so these three entries go onto a copy.
QList<QByteArray> WithoutAccessibility(QList<QByteArray> environment)
{
    environment += {"NO_AT_BRIDGE=1", "GTK_A11Y=none", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0"};
    return environment;
}

bool XTestSeat::Pointer(const QPoint& at) const
{
    return Run({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

bool XTestSeat::Button(bool down, int button) const
{
    return Run({down ? "mousedown" : "mouseup", QString::number(button)});
}

// --clearmodifiers makes xdotool clear modifiers held at the time, so a held key does not change
// the combination.
bool XTestSeat::Keys(const QByteArray& combination) const
{
    return Run({"key", "--clearmodifiers", QString::fromLatin1(combination)});
}

bool XTestSeat::KeyDown(const QByteArray& key, bool down) const
{
    return Run({down ? "keydown" : "keyup", QString::fromLatin1(key)});
}

// The key is held for the whole drag. The button and the key are released even after a failed
// step, so neither stays down. Step 5 of 10 lands halfway: from + (to - from) * 5 / 10, rounded.
bool XTestSeat::DragWithKey(const QByteArray& key, const QPoint& from, const QPoint& to) const
{
    bool done = KeyDown(key, true) && Pointer(from);
    QTest::qWait(150);
    done = done && Button(true);
    for (int step = 1; done && step <= 10; ++step) {
        QTest::qWait(50);
        done = Pointer(from + (to - from) * step / 10);
    }
    QTest::qWait(150);
    done = Button(false) && done;
    return KeyDown(key, false) && done;
}

QImage XTestSeat::Screen() const
{
    QByteArray png;
    // ImageMagick writes the root window as PNG to standard output. A non-zero exit within 30 s
    // gives a null image.
    if (RunToEnd({"import", "-window", "root", "png:-"}, &png, 30000, {"DISPLAY=" + m_display}) !=
        0)
        return {};
    return QImage::fromData(png, "PNG");
}

bool XTestSeat::Run(const QStringList& arguments) const
{
    // Success is xdotool exiting with status 0 within 10 s on this seat's display.
    return RunToEnd(QStringList{"xdotool"} + arguments, nullptr, 10000, {"DISPLAY=" + m_display}) ==
           0;
}

qint64 MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 5 ns give 2000000005.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QRect PlaceWindow(DragDesktop& desktop, const QString& title, const QRect& frame)
{
    QRect now;
    // There are at most three asks, each awaited for 3 s. After the last timeout, the frame last
    // read is returned even though it missed.
    for (int ask = 0; ask < 3; ++ask) {
        if (!desktop.Place(title, frame))
            return desktop.Window(title);
        if (QTest::qWaitFor(
                [&] {
                    now = desktop.Window(title);
                    // For example, frame 800x600 at (100,100) shown as 808x620 at (110,130): the
                    // corner is off by 10+30=40 and the size by 8+20=28. Both are within 60, so
                    // the window counts as placed.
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

QString Show(const QRect& r)
{
    return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QImage SettledScreen(DragDesktop& desktop, const QRect& area)
{
    // Counting stops once a row pushes the total past this limit.
    constexpr int CursorPixels = 400;
    QImage last = desktop.Screen();
    QElapsedTimer waiting;
    waiting.start();
    // A first shot that is null skips the loop and gives null.
    while (!last.isNull() && waiting.elapsed() < 8000) {
        QTest::qWait(350);
        QImage now = desktop.Screen();
        // A change of screen size means the shots cannot be compared, so the result is null.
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

QPoint FindItem(DragDesktop& desktop, const QRect& frame)
{
    // The click lands 90 pixels in from the bottom-right corner, to clear the selection before the
    // first shot.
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
    // Pixels past the last whole cell are ignored: a width of 803 gives 200 columns covering 800
    // pixels.
    const int columns = area.width() / Cell;
    const int rows = area.height() / Cell;
    // Each cell holds 0 when unchanged, 1 when changed and not yet grouped, and 2 once it is in a
    // part.
    std::vector<char> changed(size_t(columns) * size_t(rows), 0);
    for (int y = 0; y < rows * Cell; ++y)
        for (int x = 0; x < columns * Cell; ++x)
            if (before.pixel(area.x() + x, area.y() + y) != after.pixel(area.x() + x, area.y() + y))
                changed[size_t(y / Cell) * size_t(columns) + size_t(x / Cell)] = 1;
    std::vector<int> largest;
    std::vector<int> largestLine;
    std::vector<int> part;
    for (int start = 0; start < columns * rows; ++start) {
        if (changed[size_t(start)] != 1)
            continue;
        QRect bounds;
        part.assign(1, start);
        changed[size_t(start)] = 2;
        // part works as a breadth-first queue over the eight neighbours of each cell, and bounds
        // grows to cover every cell reached.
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
        // A part counts as an item when it is at least 32x24 pixels. Otherwise it counts as a line
        // when it is at least 16 high and 48 wide. Only the one with the most cells of each kind
        // is kept.
        if (bounds.height() >= 32 && bounds.width() >= 24 && part.size() > largest.size())
            largest = part;
        else if (bounds.height() >= 16 && bounds.width() >= 48 && part.size() > largestLine.size())
            largestLine = part;
    }
    if (largest.empty())
        largest = std::move(largestLine);
    if (largest.empty())
        return {};
    // The mean cell can fall outside a ring-shaped part, so the part's own cell nearest that mean
    // is used instead.
    QPointF middle;
    for (const int cell : largest)
        middle += QPointF(cell % columns, cell / columns);
    middle /= double(largest.size());
    const auto distance = [&](int cell) {
        return QLineF(middle, QPointF(cell % columns, cell / columns)).length();
    };
    const int nearest = *std::min_element(largest.begin(), largest.end(),
                                          [&](int a, int b) { return distance(a) < distance(b); });
    // The result is the middle of the cell. With 200 columns, cell 205 is column 5, row 1, which
    // gives area.topLeft() + (20,4) + (2,2).
    return area.topLeft() + QPoint((nearest % columns) * Cell, (nearest / columns) * Cell) +
           QPoint(Cell / 2, Cell / 2);
}

bool Drag(DragDesktop& desktop, const QPoint& from, const QPoint& to, qint64* released)
{
    constexpr int Step = 120; // ms between events, a hand's pace
    bool done = desktop.Pointer(from);
    QTest::qWait(250);
    done = done && desktop.Button(true);
    // The pointer moves to offsets 3, 7, 11 and 15 along the diagonal, ending at start.
    for (int d = 3; done && d <= 15; d += 4) {
        QTest::qWait(Step);
        done = desktop.Pointer(from + QPoint(d, d));
    }
    const QPoint start = from + QPoint(15, 15);
    // The twelfth move lands exactly on to.
    for (int i = 1; done && i <= 12; ++i) {
        QTest::qWait(Step);
        done = desktop.Pointer(start + (to - start) * i / 12);
    }
    // Small moves over the target end on to itself.
    for (const QPoint& nudge : {QPoint(3, 2), QPoint(1, 1), QPoint(0, 0)}) {
        QTest::qWait(Step);
        done = done && desktop.Pointer(to + nudge);
    }
    QTest::qWait(200);
    // The time is taken before the release is sent, so it comes just before the drop.
    if (released != nullptr)
        *released = MonotonicNs();
    // The release is sent even after a failed step, so the button is not left pressed.
    return desktop.Button(false) && done;
}

} // namespace quillon::test
