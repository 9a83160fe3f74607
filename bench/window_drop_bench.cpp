// quillon-window-drop-bench PATH [RUNS] [--clipboard-holds-md5]: times the whole handling of one
// accepted drop of PATH, all of MainWindow::AnalyseDroppedFile with its field, colour and
// clipboard steps, in the program's own window, against the floor of the three digest passes
// made side by side on two cores as the program makes them (and, for information, against the
// floor of the passes timed one after the other). Runs on whatever display Qt is given. Every
// run times the side-by-side floor, the drop and the sequential floor back to back; the figures
// are medians over the runs, with the quartiles of the runs' ratios. Prints one JSON object.
//
// With --clipboard-holds-md5 the clipboard holds the file's MD5 digest in upper case, as a
// published checksum often is, and its owner is another X client (a second connection of this
// process, on the X display in DISPLAY) that hands it over: both of the drop's reads are made
// and answered, and every drop must turn the MD5 field green. On Qt's Wayland platform the owner
// is a client of the compositor's Xwayland; its window is shown first and takes the focus from
// the program's, as the editor the digest was copied from would have it.

#include "DropWindow.h"

#include "ClipboardOwner.h"
#include "clipboard/ClipboardRead.h"

#include <QGuiApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillon::bench::Clock;
using quillon::bench::MillisecondsSince;
using quillon::bench::SettleWindow;

/// Waits until a read of the desktop's clipboard gives text, as it does once the owner's
/// selection has reached the reader (a compositor's bridge offers it a moment after the owner
/// took it); false when it has not within 10 s.
bool WaitUntilClipboardHolds(const QString& text)
{
    const Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < 10000) {
        const quillon::ClipboardReading reading = quillon::ReadDesktopClipboard(
            std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        if (reading.outcome == quillon::ClipboardOutcome::Text && reading.text == text)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return false;
}

/// Whether the drop found the clipboard holding the MD5 digest, as the field says in words.
bool Md5FieldMatches(const quillon::MainWindow& window)
{
    const auto* field = window.findChild<QLineEdit*>(QStringLiteral("Md5Field"));
    return field && field->toolTip() == QLatin1String("Matches the clipboard");
}

} // namespace

int main(int argc, char** argv)
{
    const bool holdsMd5 = argc >= 2 && std::strcmp(argv[argc - 1], "--clipboard-holds-md5") == 0;
    const int positional = holdsMd5 ? argc - 1 : argc;
    if (positional < 2 || positional > 3) {
        std::fputs("usage: quillon-window-drop-bench PATH [RUNS] [--clipboard-holds-md5]\n",
                   stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = positional == 3 ? std::atoi(argv[2]) : 81;
    int qtArgc = 1;
    char name[] = "quillon-window-drop-bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::unique_ptr<quillon::MainWindow> shownWindow = quillon::bench::ShownDropWindow();
    quillon::MainWindow& window = *shownWindow;

    bool ok = false;
    quillon::bench::TimeFloor(path, ok); // fills the page cache; OpenSSL settles
    window.AnalyseDroppedFile(path);
    SettleWindow();
    if (!ok || runs < 1 || window.Digests().Md5Hex.size() != 32) {
        std::fputs("need a readable, accepted file and at least one run\n", stderr);
        return 1;
    }

    xcb_connection_t* connection = nullptr;
    std::unique_ptr<quillon::bench::ClipboardOwner> owner;
    if (holdsMd5) {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            std::fputs("cannot reach the X display of the clipboard's owner\n", stderr);
            return 1;
        }
        const QByteArray md5 = QByteArray::fromStdString(window.Digests().Md5Hex).toUpper();
        owner = std::make_unique<quillon::bench::ClipboardOwner>(connection, md5);
        // In a Wayland session the owner's window takes the focus, as the program the user
        // copied from would have it; sway also hands its seat to Xwayland only then.
        if (QGuiApplication::platformName() == QLatin1String("wayland")) {
            const auto waitForFocus = [&window](bool focus) {
                const Clock::time_point start = Clock::now();
                while (window.isActiveWindow() != focus && MillisecondsSince(start) < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            };
            waitForFocus(true);
            if (!owner->Show()) {
                std::fputs("cannot show the owner's window\n", stderr);
                return 1;
            }
            waitForFocus(false);
        }
        if (!owner->TakeClipboard() || !WaitUntilClipboardHolds(QString::fromLatin1(md5))) {
            std::fputs("cannot put the digest on the clipboard\n", stderr);
            return 1;
        }
        SettleWindow();
        window.AnalyseDroppedFile(path); // the first answered reads
        SettleWindow();
    }

    // Each step's time, from its start to the next step's (the last one's to the drop's end).
    std::vector<std::pair<std::string, std::vector<double>>> steps;
    std::size_t step = 0;
    Clock::time_point stepStart;
    const auto endStep = [&](Clock::time_point now) {
        if (step > 0)
            steps[step - 1].second.push_back(
                std::chrono::duration<double, std::milli>(now - stepStart).count());
        stepStart = now;
    };
    // The first "step" is what comes before the steps: the file's check and the clipboard
    // reads set off.
    steps.emplace_back("(before the steps)", std::vector<double>());
    window.ObserveDropSteps([&](const char* stepName) {
        endStep(Clock::now());
        if (steps.size() <= step)
            steps.emplace_back(stepName, std::vector<double>());
        ++step;
    });

    std::vector<double> floors;
    std::vector<double> sequentialFloors;
    std::vector<double> drops;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        floors.push_back(quillon::bench::TimeSideBySide(path, ok));
        if (!ok)
            return 1;
        step = 1;
        const Clock::time_point start = Clock::now();
        stepStart = start;
        window.AnalyseDroppedFile(path);
        const Clock::time_point end = Clock::now();
        endStep(end);
        drops.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        ratios.push_back(drops.back() / floors.back());
        SettleWindow();
        sequentialFloors.push_back(quillon::bench::TimeFloor(path, ok).floor);
        if (!ok)
            return 1;
        // A drop that did not see the digest did not make the reads this row is about.
        if (holdsMd5 && !Md5FieldMatches(window)) {
            std::fputs("a drop did not find the digest on the clipboard\n", stderr);
            return 1;
        }
    }
    owner.reset();
    if (connection)
        xcb_disconnect(connection);
    const double floor = quillon::bench::Median(floors);
    const double sequentialFloor = quillon::bench::Median(sequentialFloors);
    const double drop = quillon::bench::Median(drops);
    std::sort(ratios.begin(), ratios.end());
    const auto quartile = [&ratios](std::size_t q) { return ratios[(ratios.size() - 1) * q / 4]; };
    // Where the drop's time goes, step by step (medians), for the one who reads the log.
    for (auto& [stepName, times] : steps)
        std::fprintf(stderr, "step %-22s %7.3f ms\n", stepName.c_str(),
                     quillon::bench::Median(times));
    std::printf("{\"runs\": %d, \"platform\": \"%s\", \"clipboard\": \"%s\", \"floor_ms\": %.3f, "
                "\"sequential_floor_ms\": %.3f, \"drop_ms\": %.3f, \"ratio\": %.3f, "
                "\"ratio_p25\": %.3f, \"ratio_p75\": %.3f}\n",
                runs, qPrintable(QGuiApplication::platformName()), holdsMd5 ? "md5" : "quiet",
                floor, sequentialFloor, drop, drop / floor, quartile(1), quartile(3));
    return 0;
}
