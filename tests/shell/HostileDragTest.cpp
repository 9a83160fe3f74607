// Drag sources that answer late, trickle or never answer, against the real window: while such a
// drag crosses the window or is dropped on it, the window keeps handling events (it is never held
// longer than its one bound for a drop's list), it keeps showing the file it showed, and the next
// proper drag is taken. The window runs in this process on Qt's own platform:
//   X11       (by default) a private Xvfb; the source, xdnd_source_tool, speaks XDND directly
//             to the window's X window
//   Wayland   (QUILLON_DRAG_DESKTOP=sway) sway nested on a private Xvfb; the source,
//             wayland_drag_source_tool, starts its drag from a press on a window of its own,
//             and the pointer is moved over the window and released through the Xvfb's XTest
// How long the window went without handling an event is told by a timer on its thread that
// should fire every 20 ms; each row prints the longest gap, with the source's steps.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "DropSimulation.h"
#include "TestFiles.h"
#include "WaylandDesktops.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace quillon;
using namespace quillon::test;

namespace {

/// A drop waits one second at most for the source's list; the rest is a loaded machine's due.
constexpr qint64 FreezeLimitMs = 1500;

/// How long a misbehaving source keeps at it: well past the bound, and past the 5 s that Qt's own
/// X11 read waits for each request.
constexpr int HostileMs = 6000;

/// The most a proper source may run: until its drop is finished.
constexpr int ProperMs = 15000;

/// The window's title, and the Wayland source's.
constexpr char WindowTitle[] = "Quillon";
constexpr char SourceTitle[] = "drag source";

/// Where the window and the Wayland source are placed on sway's output (1280x800), and a point
/// of the output that neither covers.
const QRect WindowPlace(600, 200, ClientWidth, CollapsedHeight);
const QRect SourcePlace(40, 40, 160, 160);
const QPoint Elsewhere(300, 680);

/// The X display that the application was started on (X11); empty when Xvfb did not start.
QByteArray g_display;
/// The Wayland desktop that the application was started on, or null.
DragDesktop* g_sway = nullptr;
/// Why the desktop that the run asked for is not there.
QString g_missing;

/// How long the thread it lives on went without handling events while it ran: a timer asked to
/// fire every 20 ms, which fires late by as long as the thread was held.
class FreezeMeter {
public:
    /// Gaps from this long on count as the thread being held.
    static constexpr qint64 HeldFromMs = 100;

    FreezeMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Tick(); });
    }
    void Start()
    {
        m_longest = 0;
        m_held = 0;
        m_since.start();
        m_timer.start();
    }
    /// Ends the measure with the gap that ends now.
    void Stop()
    {
        Tick();
        m_timer.stop();
    }
    /// The longest gap, in milliseconds.
    qint64 Longest() const { return m_longest; }
    /// The gaps of HeldFromMs or more, added up.
    qint64 Held() const { return m_held; }

private:
    void Tick()
    {
        const qint64 gap = m_since.restart();
        m_longest = std::max(m_longest, gap);
        if (gap >= HeldFromMs)
            m_held += gap;
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    qint64 m_held = 0;
};

/// One drag from a source process: its steps and how the window fared meanwhile.
struct DragRun {
    /// Set when the desktop, not the window, did not do its part.
    QString missing;
    qint64 longestFreezeMs = 0;
    qint64 heldMs = 0;
    /// The source's lines, in order ("asked text/uri-list", "dropped", ...).
    QByteArrayList steps;
    int exitCode = -1;

    qsizetype Step(const QByteArray& prefix) const
    {
        const auto found = std::find_if(steps.begin(), steps.end(), [&](const QByteArray& step) {
            return step.startsWith(prefix);
        });
        return found == steps.end() ? -1 : found - steps.begin();
    }
};

/// Takes the lines that source printed so far, waiting for none.
void Collect(ChildProcess& source, QByteArrayList& lines)
{
    // A wait under 2 ms would round down to no look at all.
    for (QByteArray line = source.ReadLine(2); !line.isEmpty(); line = source.ReadLine(2))
        lines.append(line);
}

/// The source's steps as one line; a step or a pair of steps that repeats is written once, with
/// its count.
QByteArray Told(const QByteArrayList& steps)
{
    QByteArrayList told;
    for (qsizetype i = 0; i < steps.size();) {
        qsizetype period = 1;
        qsizetype repeats = 1;
        for (const qsizetype p : {1, 2}) {
            qsizetype n = 1;
            while (i + (n + 1) * p <= steps.size() && steps.mid(i + n * p, p) == steps.mid(i, p))
                ++n;
            if (n > repeats) {
                period = p;
                repeats = n;
            }
        }
        QByteArray block = steps.mid(i, period).join(", ");
        if (repeats > 1)
            block += " (" + QByteArray::number(repeats) + " times)";
        told.append(block);
        i += period * repeats;
    }
    return told.join(", ");
}

/// What differs between the screen and one that shows the file at path with content; empty when
/// nothing does.
QString Mismatch(const Screen& screen, const std::string& path, const QByteArray& content)
{
    QStringList differing;
    if (screen.file != QFile::decodeName(QByteArray::fromStdString(path)))
        differing.append("file " + screen.file);
    if (screen.md5 != Hex(content, QCryptographicHash::Md5))
        differing.append("MD5 " + screen.md5);
    if (screen.sha1 != Hex(content, QCryptographicHash::Sha1))
        differing.append("SHA-1 " + screen.sha1);
    if (screen.sha256 != Sha256Of(content))
        differing.append("SHA-256 " + screen.sha256);
    return differing.join(", ");
}

} // namespace

class HostileDragTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostile_data();
    void hostile();

private:
    /// A drag from a source that does as behaviour says when asked for uriList, with gesture
    /// over the window (drop, cross, reenter), running for at most milliseconds.
    DragRun Drag(const QByteArray& behaviour, const QByteArray& gesture, const QByteArray& uriList,
                 int milliseconds);
    DragRun DragOnX11(const QStringList& source, int milliseconds);
    DragRun DragOnWayland(const QStringList& source, bool drop, int milliseconds);

    FreezeMeter m_meter;
    /// The window's frame on sway's output.
    QRect m_frame;
    /// Two files that proper drags show in turn, and the index of the one shown.
    std::string m_paths[2];
    QByteArray m_contents[2];
    int m_shown = 0;
    /// The file that the sources name; only the proper source's drop may show it.
    std::string m_latePath;
    QByteArray m_lateContent = PatternBytes(3000, 3);
};

void HostileDragTests::initTestCase()
{
    if (!g_missing.isEmpty())
        QSKIP(qPrintable(g_missing));
    QCOMPARE(QGuiApplication::platformName(),
             g_sway ? QStringLiteral("wayland") : QStringLiteral("xcb"));
    QVERIFY(m_dir.isValid());
    for (int i = 0; i < 2; ++i) {
        m_contents[i] = PatternBytes(4000 + i, quint32(i + 1));
        m_paths[i] = WriteFile(m_dir, QByteArray("shown-") + char('a' + i) + ".bin", m_contents[i]);
    }
    m_latePath = WriteFile(m_dir, "late.bin", m_lateContent);
    Show();
    if (g_sway) {
        // sway shows a window some time after it was mapped.
        QVERIFY2(QTest::qWaitFor([] { return !g_sway->Window(WindowTitle).isEmpty(); }, 30000),
                 "sway does not show the window");
        m_frame = PlaceWindow(*g_sway, WindowTitle, WindowPlace);
        QVERIFY2(!m_frame.isEmpty(), "sway did not place the window");
    }
    // The file that each row's drag must leave on the screen.
    const DragRun first = Drag("answer", "drop", FileUri(m_paths[0]) + "\r\n", ProperMs);
    if (!first.missing.isEmpty())
        QSKIP(qPrintable(first.missing));
    QTRY_VERIFY2_WITH_TIMEOUT(
        Mismatch(ReadScreen(*m_window), m_paths[0], m_contents[0]).isEmpty(),
        qPrintable("a proper drop was not shown; the source said: " + first.steps.join(", ")),
        10000);
    m_shown = 0;
}

void HostileDragTests::hostile_data()
{
    QTest::addColumn<QByteArray>("behaviour"); // asked for the list: answer, silent, trickle
    QTest::addColumn<QByteArray>("gesture");   // drop, cross, reenter
    QTest::addColumn<bool>("taken");           // the drop's file is shown
    QTest::addColumn<qint64>("freezeLimitMs"); // the longest the window may go without events

    const bool x11 = g_sway == nullptr;
    QTest::newRow("answers at once, drops")
        << QByteArray("answer") << QByteArray("drop") << true << FreezeLimitMs;
    QTest::newRow("never answers, drops")
        << QByteArray("silent") << QByteArray("drop") << false << FreezeLimitMs;
    if (x11)
        QTest::newRow("never answers, only crosses")
            << QByteArray("silent") << QByteArray("cross") << false << FreezeLimitMs;
    // On Wayland the drop's list can only be read through Qt, which waits a second for each
    // piece with no limit to the whole: the window is held for as long as the source trickles,
    // and then refuses a list that came past the bound.
    QTest::newRow("trickles 4 bytes each 0.5 s, drops")
        << QByteArray("trickle") << QByteArray("drop") << false
        << (x11 ? FreezeLimitMs : HostileMs + FreezeLimitMs);
    QTest::newRow("trickles 4 bytes each 0.5 s, only crosses")
        << QByteArray("trickle") << QByteArray("cross") << false << FreezeLimitMs;
    if (x11)
        QTest::newRow("never answers, enters again after each answer")
            << QByteArray("silent") << QByteArray("reenter") << false << FreezeLimitMs;
}

void HostileDragTests::hostile()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(QByteArray, gesture);
    QFETCH(bool, taken);
    QFETCH(qint64, freezeLimitMs);

    const Screen before = ReadScreen(*m_window);
    const DragRun run =
        Drag(behaviour, gesture, FileUri(m_latePath) + "\r\n", taken ? ProperMs : HostileMs);
    if (!run.missing.isEmpty())
        QSKIP(qPrintable(run.missing));
    qInfo("longest freeze %lld ms, held %lld ms in all; the source: %s", run.longestFreezeMs,
          run.heldMs, Told(run.steps).constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.longestFreezeMs <= freezeLimitMs,
             qPrintable(QString("the window handled no event for %1 ms").arg(run.longestFreezeMs)));

    if (taken) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            Mismatch(ReadScreen(*m_window), m_latePath, m_lateContent).isEmpty(),
            "the proper drop was not shown", 10000);
    } else {
        // Whatever a late answer would have brought has come by now: the source has ended.
        QTest::qWait(300);
        const QStringList changed = Differences(before, ReadScreen(*m_window));
        QVERIFY2(changed.isEmpty(), qPrintable("the drag changed " + changed.join(", ")));
    }

    // A drag offering a list of files to copy is welcome by what it offers.
    QVERIFY2(run.Step(g_sway ? "target text/uri-list" : "status accept") >= 0,
             "the window refused a drag that offers text/uri-list to copy");
    // Its data is asked for at the drop, never while it passes: a source need not answer
    // before then, and the window's user may only be crossing it.
    const qsizetype asked = run.Step("asked ");
    const qsizetype dropped = run.Step("dropped");
    if (gesture == "drop") {
        QVERIFY2(dropped >= 0, "the drag was not dropped");
        QVERIFY2(asked < 0 || asked > dropped, "the window asked for the list before the drop");
        QVERIFY2(asked >= 0, "the window never asked for the dropped list");
    } else {
        QVERIFY2(asked < 0, "the window asked for the list of a drag that only passed over it");
    }

    // The next proper drag is taken, and shows the other file.
    const int next = 1 - m_shown;
    const DragRun proper = Drag("answer", "drop", FileUri(m_paths[next]) + "\r\n", ProperMs);
    if (!proper.missing.isEmpty())
        QSKIP(qPrintable(proper.missing));
    QTRY_VERIFY2_WITH_TIMEOUT(
        Mismatch(ReadScreen(*m_window), m_paths[next], m_contents[next]).isEmpty(),
        qPrintable("the next proper drop was not shown; its source said: " +
                   proper.steps.join(", ")),
        10000);
    m_shown = next;
}

DragRun HostileDragTests::Drag(const QByteArray& behaviour, const QByteArray& gesture,
                               const QByteArray& uriList, int milliseconds)
{
    if (g_sway)
        return DragOnWayland({QStringLiteral(QUILLON_WAYLAND_DRAG_SOURCE_TOOL),
                              QString::fromLatin1(behaviour), QString::number(milliseconds),
                              QString::fromLatin1(uriList)},
                             gesture == "drop", milliseconds);
    // A point inside the window; its fields pass drops on to it.
    const QPoint at = m_window->mapToGlobal(QPoint(300, 100));
    return DragOnX11({QStringLiteral(QUILLON_XDND_SOURCE_TOOL), QString::number(m_window->winId()),
                      QString::number(at.x()), QString::number(at.y()),
                      QString::fromLatin1(behaviour), QString::fromLatin1(gesture),
                      QString::number(milliseconds), QString::fromLatin1(uriList)},
                     milliseconds);
}

DragRun HostileDragTests::DragOnX11(const QStringList& source, int milliseconds)
{
    DragRun run;
    ChildProcess child;
    // The source enters the window as soon as it owns the selection: every wait from here on
    // lets the window's thread run.
    m_meter.Start();
    if (!child.Start(source)) {
        m_meter.Stop();
        run.missing = QStringLiteral("xdnd_source_tool did not start");
        return run;
    }
    const bool ended = QTest::qWaitFor(
        [&] {
            Collect(child, run.steps);
            return child.Exited();
        },
        milliseconds + 30000);
    // What the source sent last is handled within the measure.
    QTest::qWait(300);
    m_meter.Stop();
    run.longestFreezeMs = m_meter.Longest();
    run.heldMs = m_meter.Held();
    if (!ended)
        child.Kill();
    run.steps += child.ReadAll(5000).split('\n');
    run.steps.removeAll(QByteArray());
    run.exitCode = ended ? child.exitCode() : -1;
    if (!run.steps.contains("owned"))
        run.missing = QStringLiteral("the source did not get XdndSelection of the Xvfb");
    return run;
}

DragRun HostileDragTests::DragOnWayland(const QStringList& source, bool drop, int milliseconds)
{
    DragRun run;
    ChildProcess child;
    if (!child.Start(source, g_sway->Environment()) || child.ReadLine(30000) != "shown") {
        run.missing = QStringLiteral("the source's window did not show on sway");
        return run;
    }
    const bool listed =
        QTest::qWaitFor([] { return !g_sway->Window(SourceTitle).isEmpty(); }, 30000);
    const QRect from = listed ? PlaceWindow(*g_sway, SourceTitle, SourcePlace) : QRect();
    if (from.isEmpty()) {
        run.missing = QStringLiteral("sway did not place the source's window");
        return run;
    }
    // The press on the source's window starts its drag; the window under test is not involved
    // yet, and may wait.
    bool started = false;
    if (g_sway->Pointer(from.center())) {
        QTest::qWait(200);
        if (g_sway->Button(true)) {
            QElapsedTimer waiting;
            waiting.start();
            while (!started && waiting.elapsed() < 10000) {
                const QByteArray line = child.ReadLine(int(10000 - waiting.elapsed()));
                if (line.isEmpty())
                    break;
                started = line == "dragging";
                if (!started)
                    run.steps.append(line); // the compositor may tell of targets first
            }
        }
    }
    if (!started) {
        g_sway->Button(false);
        run.missing = "sway did not start the source's drag from a press on its window: " +
                      QString::fromLatin1(run.steps.join(", "));
        return run;
    }

    // The pointer goes on, at a hand's pace, on a thread of its own: every wait of the window's
    // thread from here on lets it run.
    m_meter.Start();
    std::atomic<bool> moved = false;
    std::atomic<bool> movedAll = true;
    const QPoint over = m_frame.center();
    std::thread hand([&] {
        const auto step = [&](const QPoint& to) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (!g_sway->Pointer(to))
                movedAll = false;
        };
        for (int i = 1; i <= 10; ++i)
            step(from.center() + (over - from.center()) * i / 10);
        for (const QPoint& nudge : {QPoint(3, 2), QPoint(1, 1), QPoint(0, 0)})
            step(over + nudge);
        if (!drop)
            for (int i = 1; i <= 5; ++i)
                step(over + (Elsewhere - over) * i / 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!g_sway->Button(false))
            movedAll = false;
        moved = true;
    });
    const bool ended = QTest::qWaitFor(
        [&] {
            Collect(child, run.steps);
            return moved && child.Exited();
        },
        milliseconds + 30000);
    QTest::qWait(300);
    m_meter.Stop();
    run.longestFreezeMs = m_meter.Longest();
    run.heldMs = m_meter.Held();
    hand.join();
    if (!ended)
        child.Kill();
    run.steps += child.ReadAll(5000).split('\n');
    run.steps.removeAll(QByteArray());
    run.exitCode = ended ? child.exitCode() : -1;
    if (!movedAll)
        run.missing = QStringLiteral("xdotool did not move or release the pointer");
    return run;
}

int main(int argc, char** argv)
{
    const bool onSway = qgetenv("QUILLON_DRAG_DESKTOP") == "sway";
    // The display must exist before the application connects to it.
    ChildProcess xvfb;
    QTemporaryDir desktops(QDir::tempPath() + "/hostile_drag_test-XXXXXX");
    QTemporaryDir runtime(QDir::tempPath() + "/hostile_drag_test-runtime-XXXXXX");
    std::unique_ptr<DragDesktop> sway;
    if (!onSway) {
        if (HaveProgram("Xvfb") && xvfb.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                               "-noreset", "-screen", "0", "1024x768x24"}))
            g_display = xvfb.ReadLine(30000).trimmed();
        if (!g_display.isEmpty())
            g_display.prepend(':');
        else
            g_missing = QStringLiteral("Xvfb is missing or did not start: run scripts/deps.sh");
    } else if (!HaveProgram("sway") || !HaveProgram("Xvfb") || !HaveProgram("xdotool")) {
        g_missing = QStringLiteral("sway, Xvfb or xdotool is missing: run scripts/deps.sh --tests");
    } else {
        // Everyone may enter, so that sway, run as nobody under root, reaches its runtime folder.
        sway = MakeSwayDesktop();
        if (!desktops.isValid() ||
            !QFile::setPermissions(desktops.path(), QFile::Permissions(0x7755)) ||
            !sway->Start(desktops.path()))
            g_missing = QStringLiteral("sway did not start on Xvfb");
        else
            g_sway = sway.get();
    }
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    if (g_sway) {
        for (const QByteArray& entry : g_sway->Environment())
            if (entry.startsWith("WAYLAND_DISPLAY="))
                qputenv("WAYLAND_DISPLAY", entry.mid(int(sizeof "WAYLAND_DISPLAY=") - 1));
        // The window's own runtime folder: sway's belongs to nobody when the test is root.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("QT_QPA_PLATFORM", "wayland");
    } else if (!g_display.isEmpty()) {
        qputenv("DISPLAY", g_display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // No session bus: without one D-Bus would start a bus of its own on the X display for Qt's
    // accessibility, which outlives the test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-bus");
    QApplication application(argc, argv);
    HostileDragTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "HostileDragTest.moc"
