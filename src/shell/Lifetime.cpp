#include "shell/Lifetime.h"

#include "shell/Application.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <cstdio>
#include <memory>

namespace quillon {

int RunProgram(const LookupEndpoints& endpoints, const MainWindow::ReportLookup& lookup,
               const std::function<void(MainWindow& window)>& started)
{
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    ConfigureApplication(*application);

    auto window = std::make_unique<MainWindow>(endpoints, lookup);
    SetIconOnceDrawn(*window);
    window->ShowCentred();
    if (started)
        started(*window);
    const int exitCode = QApplication::exec();

    // A lookup's result now has no window to go to: Qt drops its connection with the window.
    window.reset();
    // Qt offers the clipboard's text to the clipboard manager (the freedesktop
    // CLIPBOARD_MANAGER hand-over on X11) when its application object goes, so a digest
    // copied here is still on the clipboard after the window closed.
    application.reset();
    std::fflush(nullptr);
    return exitCode;
}

} // namespace quillon
