// quillon-clipboard-drop-bench PATH [RUNS]: times the whole handling of one accepted drop of
// PATH in the program's own window (MainWindow::AnalyseDroppedFile, both clipboard reads
// included), first with a quiet clipboard (no owner), then with a clipboard whose owner names its
// types and never hands over the text. The owner is a window of a second X connection of this
// process, on the X display in DISPLAY, served by a thread that answers nothing but the question
// for its types: to the drop it is another program that hangs. On Qt's X11 platform that is the
// session's display. On its Wayland platform it is the compositor's Xwayland: the owner's window
// is shown there and takes the focus from the program's, and the drops read through the
// compositor (data-control and its Xwayland bridge) or through Xwayland itself. Figures are
// medians over the runs. Prints one JSON object.

#include "ClipboardOwner.h"
#include "DropWindow.h"

#include "clipboard/ClipboardRead.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

using quillon::bench::Clock;
using quillon::bench::MillisecondsSince;
using quillon::bench::SettleWindow;

/// Waits until a read of the clipboard runs out of time, as it does once the silent owner's
/// selection has reached the reader (a compositor's bridge offers it a moment after the owner
/// took it); false when it has not within 10 s.
bool WaitUntilOwnerReached()
{
    const Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < 10000) {
        const quillon::ClipboardReading reading = quillon::ReadDesktopClipboard(
            std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        if (reading.outcome == quillon::ClipboardOutcome::Unanswered)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return false;
}

std::vector<double> TimeDrops(quillon::MainWindow& window, const std::string& path, int runs)
{
    std::vector<double> drops;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        window.AnalyseDroppedFile(path);
        drops.push_back(MillisecondsSince(start));
        SettleWindow();
    }
    return drops;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: quillon-clipboard-drop-bench PATH [RUNS]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 7;
    int qtArgc = 1;
    char name[] = "quillon-clipboard-drop-bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::unique_ptr<quillon::MainWindow> shownWindow = quillon::bench::ShownDropWindow();
    quillon::MainWindow& window = *shownWindow;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("cannot reach the X display of the clipboard's owner\n", stderr);
        return 1;
    }
    const bool wayland = QGuiApplication::platformName() == "wayland";
    bool focused = false;
    {
        quillon::bench::ClipboardOwner owner(connection, std::nullopt);
        // In a Wayland session the owner's window takes the focus, as the program the user
        // copied from would have it; sway also hands its seat to Xwayland only then.
        if (wayland) {
            const auto waitForFocus = [&window](bool focus) {
                const Clock::time_point start = Clock::now();
                while (window.isActiveWindow() != focus && MillisecondsSince(start) < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            };
            waitForFocus(true);
            if (!owner.Show()) {
                std::fputs("cannot show the owner's window\n", stderr);
                return 1;
            }
            waitForFocus(false);
        }
        SettleWindow();
        focused = window.isActiveWindow();

        window.AnalyseDroppedFile(path); // the page cache, OpenSSL and the first connections
        SettleWindow();
        if (runs < 1 || window.Digests().Md5Hex.size() != 32) {
            std::fputs("need a readable, accepted file and at least one run\n", stderr);
            return 1;
        }
        const double quiet = quillon::bench::Median(TimeDrops(window, path, runs));

        if (!owner.TakeClipboard() || !WaitUntilOwnerReached()) {
            std::fputs("cannot take the clipboard\n", stderr);
            return 1;
        }
        const double silent = quillon::bench::Median(TimeDrops(window, path, runs));
        std::printf("{\"runs\": %d, \"platform\": \"%s\", \"focused\": %s, \"quiet_ms\": %.3f, "
                    "\"silent_ms\": %.3f}\n",
                    runs, qPrintable(QGuiApplication::platformName()), focused ? "true" : "false",
                    quiet, silent);
    }
    xcb_disconnect(connection);
    return 0;
}
