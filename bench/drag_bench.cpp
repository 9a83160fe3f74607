// What a drop costs through a real drag: Thunar drags a 15,123,122-byte file onto the program's
// window, on an X desktop (Openbox on Xvfb, the program on X11) and a Wayland one (sway, the
// program on Wayland), with the pointer moved and pressed through XTest as in the desktop drag
// test. For each drag, two spans of the monotonic clock: from the pointer's release to the drop
// reaching the window (what the desktop adds: the X server or compositor, the file manager's
// answer, Qt's platform plug-in) and from there to the figures shown (the in-window drop).
// Prints the medians, and the time xdotool itself takes to start, send one event and end: the
// first span includes its start.
//
// Usage: quillon-drag-bench WINDOW_PROGRAM [DRAGS]
// WINDOW_PROGRAM is quillon-drag-window (the program with the lines a drag test reads).

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "WaylandDesktops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillon::test;

namespace {

constexpr qint64 FileSize = 15123122;
constexpr char ProgramTitle[] = "Quillon";

double MedianMs(std::vector<qint64> spans)
{
    if (spans.empty())
        return 0;
    std::sort(spans.begin(), spans.end());
    return double(spans[spans.size() / 2]) / 1e6;
}

/// One desktop's row; false, with the reason printed, when it could not be measured.
bool MeasureOn(DragDesktop& desktop, const QByteArray& platform, const QString& name,
               const QString& window, const QString& under, int drags)
{
    const auto fail = [&](const char* why) {
        std::printf("real drag, %s: not measured: %s\n", qPrintable(name), why);
        return false;
    };
    if (!desktop.Start(under))
        return fail("the desktop did not come up");
    const QString folder = under + "/drag-source";
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::Permissions(0x7755));
    {
        QFile file(folder + "/download.iso");
        QByteArray bytes(FileSize, Qt::Uninitialized);
        QRandomGenerator generator(20261214);
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != FileSize)
            return fail("the file could not be written");
        file.setPermissions(QFile::Permissions(0x6644));
    }
    ChildProcess manager;
    if (!manager.Start(desktop.AsClient(desktop.FileManager(folder)),
                       WithoutAccessibility(desktop.Environment())) ||
        !QTest::qWaitFor([&] { return !desktop.Window("drag-source").isEmpty(); }, 30000))
        return fail("the file manager did not show its window");
    const QRect managerFrame = PlaceWindow(desktop, "drag-source", QRect(0, 0, 660, 700));
    const QPoint item = FindItem(desktop, managerFrame);
    if (item.isNull())
        return fail("the file manager showed no selection of its item");

    QList<QByteArray> environment = desktop.Environment();
    environment.append("QT_QPA_PLATFORM=" + platform);
    ChildProcess program;
    if (!program.Start(desktop.AsClient({window, "https://127.0.0.1:9", "/dev/null"}),
                       environment) ||
        !QTest::qWaitFor([&] { return !desktop.Window(ProgramTitle).isEmpty(); }, 30000))
        return fail("the program did not show its window");
    const QRect programFrame = PlaceWindow(
        desktop, ProgramTitle, QRect(QPoint(680, 150), desktop.Window(ProgramTitle).size()));
    if (programFrame.isEmpty() || programFrame.contains(item) ||
        (!desktop.Tiles() && programFrame.intersects(managerFrame)))
        return fail("the windows could not be placed side by side");

    std::vector<qint64> desktopSpans;
    std::vector<qint64> windowSpans;
    for (int drag = 0; drag < drags; ++drag) {
        qint64 released = 0;
        if (!Drag(desktop, item, programFrame.center(), &released))
            return fail("the pointer could not be moved");
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        while (!line.startsWith("drop ") && waited.elapsed() < 10000)
            line = program.ReadLine(10000);
        const QByteArrayList times = line.split(' ');
        if (times.size() != 3)
            continue; // the file manager took the press for a click: the drag is made again
        desktopSpans.push_back(times[1].toLongLong() - released);
        windowSpans.push_back(times[2].toLongLong() - times[1].toLongLong());
        QTest::qWait(300);
    }
    if (desktopSpans.empty())
        return fail("no drag reached the window");
    const double desktopMs = MedianMs(desktopSpans);
    const double windowMs = MedianMs(windowSpans);
    std::printf("real drag, %s: release to drop %.1f ms (the desktop's part), drop to figures "
                "%.1f ms (the in-window drop), in all %.1f ms; medians of %zu drags\n",
                qPrintable(name), desktopMs, windowMs, desktopMs + windowMs, desktopSpans.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: quillon-drag-bench WINDOW_PROGRAM [DRAGS]\n", stderr);
        return 2;
    }
    const QString window = QString::fromLocal8Bit(argv[1]);
    const int drags = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    for (const char* name :
         {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        qunsetenv(name);
    QTemporaryDir dir;
    if (!dir.isValid() || !QFile::setPermissions(dir.path(), QFile::Permissions(0x7755)))
        return 1;
    // A copy that everyone may run: as root, sway and its clients run as nobody.
    const QString copy = dir.filePath("quillon-drag-window");
    if (!QFile::copy(window, copy))
        return 1;

    bool measured = false;
    {
        const std::unique_ptr<DragDesktop> x11 = MakeOpenboxDesktop();
        measured |= MeasureOn(*x11, "xcb", "X11 (Openbox, Thunar)", copy, dir.path(), drags);
    }
    {
        // The time xdotool takes to start and send one event, on an X server of its own.
        ChildProcess xvfb;
        QByteArray display;
        std::vector<qint64> spans;
        if (StartXvfb(xvfb, display)) {
            for (int run = 0; run < 9; ++run) {
                const qint64 start = MonotonicNs();
                RunToEnd({"xdotool", "mousemove", "10", "10"}, nullptr, 10000,
                         {"DISPLAY=" + display});
                spans.push_back(MonotonicNs() - start);
            }
            std::printf("real drag: xdotool starts, sends one event and ends in %.1f ms (median "
                        "of 9); each release to drop includes its start\n",
                        MedianMs(spans));
        }
    }
    {
        const std::unique_ptr<DragDesktop> wayland = MakeSwayDesktop();
        measured |=
            MeasureOn(*wayland, "wayland", "Wayland (sway, Thunar)", copy, dir.path(), drags);
    }
    return measured ? 0 : 1;
}
