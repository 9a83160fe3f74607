// quillon-session-bench PATH ORIGIN AUTHORITY: one session of the program as a person has it,
// with the lookup aimed at loopback. It starts like the program (libcurl's set-up, the
// application, the window), drops PATH on the window through its drop events, presses
// "Get status" and waits for the summary. The report service is ORIGIN (an HTTPS server on
// 127.0.0.1 whose certificate AUTHORITY signed), and the connectivity probe echoes 127.0.0.1,
// so nothing leaves the machine.
//
// Prints one JSON object: the longest time the event loop went without running while the
// lookup was in flight (a 1 ms timer's longest gap), the same for the idle window in the two
// seconds before the press (the machine's own share), how long the lookup took, and the peak
// resident memory of the process at launch (the window shown, nothing dropped), after the drop
// and after the lookup, with what the process came to hold since launch by kind of mapping.

#include "lookup/detail/LookupRunDetail.h"
#include "shell/Lifetime.h"
#include "shell/MainWindow.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The kibibytes on one "Name:   123 kB" line of /proc/self/status; -1 when absent.
long StatusKib(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Resident kibibytes per mapping of /proc/self/smaps, keyed by what is mapped: a file's path,
// "[heap]", "[stack]", or "[anonymous]" for the rest (thread stacks, the C library's mappings).
std::map<QByteArray, long> ResidentByMapping()
{
    std::map<QByteArray, long> resident;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return resident;
    QByteArray mapping;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            mapping = fields.size() >= 6 ? fields.mid(5).join(' ') : QByteArray("[anonymous]");
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            resident[mapping] += fields[1].toLong();
        }
    }
    return resident;
}

// What the process has come to hold since launch, by kind, as a JSON object.
QByteArray GrowthByKind(const std::map<QByteArray, long>& launch,
                        const std::map<QByteArray, long>& now)
{
    long opened = 0;    // files the process did not map at launch: libcurl and what it brings
    long libcrypto = 0; // linked from the start for the digests; TLS runs on it too
    long anonymous = 0; // the heap, thread stacks and other anonymous memory
    long files = 0;     // the other files mapped at launch: Qt, the C library, fonts
    for (const auto& [mapping, kib] : now) {
        const auto before = launch.find(mapping);
        const long grown = kib - (before == launch.end() ? 0 : before->second);
        if (mapping.startsWith('['))
            anonymous += grown;
        else if (before == launch.end())
            opened += grown;
        else if (mapping.contains("/libcrypto.so"))
            libcrypto += grown;
        else
            files += grown;
    }
    for (const auto& [mapping, kib] : launch)
        if (now.find(mapping) == now.end())
            (mapping.startsWith('[') ? anonymous : files) -= kib;
    return QStringLiteral("{\"opened_libraries\": %1, \"libcrypto\": %2, \"anonymous\": %3, "
                          "\"other_files\": %4}")
        .arg(opened)
        .arg(libcrypto)
        .arg(anonymous)
        .arg(files)
        .toUtf8();
}

// Runs the event loop until done() holds or the time is up; false on time-out. The loop
// sleeps between events, so the waiting takes no core from the work it waits for.
template <typename Done> bool WaitUntil(Done done, int milliseconds)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// The longest time the event loop went without running, from construction on: the largest gap
// between two ticks of a 1 ms precise timer.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_timer.start();
    }

    double LongestMs() const
    {
        return static_cast<double>(std::max(m_longestNs, m_sinceTick.nsecsElapsed())) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
};

// Drags a file over the window and drops it, as the file manager's events arrive: enter, move,
// drop, each delivered to the window's QWindow.
bool DropFile(QWidget& window, const std::string& path)
{
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n");
    QWindow* target = window.windowHandle();
    if (!target)
        return false;
    const QPointF point(300, 100);
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(point.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(enter.dropAction());
    move.setAccepted(enter.isAccepted());
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(move.dropAction());
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted();
}

// Once the window shows: drops path, presses "Get status" with the heartbeat running, prints
// the figures and ends the event loop with the session's exit code.
int MeasureSession(QWidget& window, const std::string& path)
{
    auto* button = window.findChild<QPushButton*>(QStringLiteral("GetStatusButton"));
    auto* report = window.findChild<QLineEdit*>(QStringLiteral("ReportField"));
    if (!button || !report ||
        !WaitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                   10000)) {
        std::fputs("the window did not show\n", stderr);
        return 1;
    }
    // Launch: the window shown, its first frames drawn, nothing dropped yet.
    WaitUntil([] { return false; }, 500);
    const long launchPeakKib = StatusKib("VmHWM");
    const std::map<QByteArray, long> launch = ResidentByMapping();
    if (!DropFile(window, path) || !WaitUntil([&] { return button->isEnabled(); }, 10000)) {
        std::fputs("the drop was not taken\n", stderr);
        return 1;
    }
    const long dropPeakKib = StatusKib("VmHWM");
    const QByteArray dropGrowth = GrowthByKind(launch, ResidentByMapping());

    // The same heartbeat first with the window idle, for as long as a lookup takes: what the
    // machine itself makes the event loop wait, with no lookup to blame.
    double idleStallMs = 0;
    {
        const Heartbeat idle;
        WaitUntil([] { return false; }, 2000);
        idleStallMs = idle.LongestMs();
    }

    const Heartbeat heartbeat;
    QElapsedTimer lookup;
    lookup.start();
    button->click();
    const bool answered = WaitUntil([&] { return !report->text().isEmpty(); }, 30000);
    const double stallMs = heartbeat.LongestMs();
    const double lookupMs = static_cast<double>(lookup.nsecsElapsed()) / 1e6;
    if (!answered) {
        std::fputs("no summary came back from the loopback service\n", stderr);
        return 1;
    }
    std::printf("{\"longest_stall_ms\": %.3f, \"idle_longest_stall_ms\": %.3f, "
                "\"lookup_ms\": %.1f, \"peak_rss_kib\": %ld, \"rss_kib\": %ld, "
                "\"launch_peak_rss_kib\": %ld, \"drop_peak_rss_kib\": %ld, "
                "\"drop_growth_kib\": %s, \"growth_kib\": %s}\n",
                stallMs, idleStallMs, lookupMs, StatusKib("VmHWM"), StatusKib("VmRSS"),
                launchPeakKib, dropPeakKib, dropGrowth.constData(),
                GrowthByKind(launch, ResidentByMapping()).constData());
    std::fflush(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: quillon-session-bench PATH ORIGIN AUTHORITY\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    quillon::LookupEndpoints endpoints;
    endpoints.ReportHost = argv[2];
    endpoints.Fetch.CaFile = argv[3];
    endpoints.Probe.EchoAddress = "127.0.0.1";
    // 127.0.0.1 alone counts as no network; a second loopback address stands for one.
    const auto lookup = [](const std::string& sha256Hex, const quillon::LookupEndpoints& to) {
        return quillon::RunLookup(sha256Hex, to, {{127, 0, 0, 2}});
    };

    // The program itself, but for the lookup's endpoints; the session runs inside its event
    // loop and ends it.
    std::_Exit(quillon::RunProgram(endpoints, lookup, [&path](quillon::MainWindow& window) {
        QTimer::singleShot(
            0, &window, [&window, path] { QCoreApplication::exit(MeasureSession(window, path)); });
    }));
}
