// quillon-window-drop-bench PATH [RUNS]: times the whole handling of one accepted drop of
// PATH, all of MainWindow::AnalyseDroppedFile with its field, colour and clipboard steps, in
// the program's own window, against the two-core floor of the three digest passes. Runs on
// whatever display Qt is given. Every run times the floor and the drop back to back; the
// figures are medians over the runs. Prints one JSON object.

#include "DropWindow.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quillon::bench::Clock;
using quillon::bench::MillisecondsSince;
using quillon::bench::SettleWindow;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: quillon-window-drop-bench PATH [RUNS]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 21;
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

    std::vector<double> floors;
    std::vector<double> drops;
    for (int run = 0; run < runs; ++run) {
        floors.push_back(quillon::bench::TimeFloor(path, ok).floor);
        const Clock::time_point start = Clock::now();
        window.AnalyseDroppedFile(path);
        drops.push_back(MillisecondsSince(start));
        SettleWindow();
        if (!ok)
            return 1;
    }
    const double floor = quillon::bench::Median(floors);
    const double drop = quillon::bench::Median(drops);
    std::printf("{\"runs\": %d, \"floor_ms\": %.3f, \"drop_ms\": %.3f, \"ratio\": %.3f}\n", runs,
                floor, drop, drop / floor);
    return 0;
}
