// drop_tool PATH: builds the real window, drops PATH on it as a file manager would, and prints
// one JSON line: the screen afterwards, whether the drop was taken and the event loop ran,
// the user it ran as, and whether that user can open PATH at all. The drop tests run it as an
// unprivileged user.

#include "shell/Application.h"

#include "DropSimulation.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QApplication>
#include <QJsonDocument>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace quillon::test;
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    // Only the tool's name reaches Qt: the path is not an option for it to read.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    quillon::ConfigureApplication(application);

    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);

    QJsonObject report;
    {
        auto window = ShowWindow(std::make_shared<OpenedAddresses>());
        window->ToggleHexPane(); // the pane's dump is part of the screen
        const DropOutcome outcome = DropUriList(*window, FileUri(path) + "\r\n", QPoint(300, 100));
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&ran] { ran = true; });
        report["loopRuns"] = QTest::qWaitFor([&ran] { return ran; }, 5000);
        report["dropAccepted"] = outcome.dropAccepted;
        report["screen"] = ToJson(ReadScreen(*window));
    }
    report["uid"] = static_cast<int>(::getuid());
    report["canOpen"] = probe >= 0;
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).append('\n').constData(),
               stdout);
    return 0;
}
