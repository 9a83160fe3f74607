// quillon-clipboard-drop-bench PATH [RUNS]: times the whole handling of one accepted drop of
// PATH in the program's own window on an X display (MainWindow::AnalyseDroppedFile, both
// clipboard reads included), first with a quiet clipboard (no owner), then with a clipboard
// whose owner never answers. The silent owner is a window of a second X connection of this
// process, which does not look at its events while the drop runs: to the drop it is another
// program that hangs. Figures are medians over the runs. Prints one JSON object.

#include "DropWindow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

using quillon::bench::Clock;
using quillon::bench::MillisecondsSince;
using quillon::bench::SettleWindow;

/// Takes CLIPBOARD for a window of connection c; true once the server says c owns it.
bool TakeClipboard(xcb_connection_t* c)
{
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr)
        return false;
    const xcb_atom_t clipboard = atom->atom;
    std::free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner != nullptr && owner->owner == window;
    std::free(owner);
    return owns;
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

    window.AnalyseDroppedFile(path); // the page cache, OpenSSL and the first X connection
    SettleWindow();
    if (runs < 1 || window.Digests().Md5Hex.size() != 32) {
        std::fputs("need a readable, accepted file and at least one run\n", stderr);
        return 1;
    }
    const double quiet = quillon::bench::Median(TimeDrops(window, path, runs));

    xcb_connection_t* owner = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(owner) != 0 || !TakeClipboard(owner)) {
        std::fputs("cannot take the clipboard\n", stderr);
        return 1;
    }
    const double silent = quillon::bench::Median(TimeDrops(window, path, runs));
    xcb_disconnect(owner);

    std::printf("{\"runs\": %d, \"quiet_ms\": %.3f, \"silent_ms\": %.3f}\n", runs, quiet, silent);
    return 0;
}
