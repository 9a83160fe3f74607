#include "shell/Application.h"
#include "shell/Lifetime.h"
#include "shell/MainWindow.h"
#include "shell/ShellServices.h"

#include "lookup/LookupRun.h"

#include <QApplication>
#include <memory>

int main()
{
    // Only the program's name reaches Qt, so no argument has any effect, not even Qt's own
    // options such as -platform or -qwindowtitle.
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    quillon::ConfigureApplication(*application);

    quillon::ShellServices services;
    services.OpenWebAddress = quillon::OpenInDefaultBrowser;
    // The connectivity check, the report request and its summary, with the built-in host,
    // key and echo target.
    services.LookupReport = [](const std::string& sha256Hex) {
        return quillon::RunLookup(sha256Hex);
    };

    quillon::MainWindow window(std::move(services));
    window.ShowCentred();
    quillon::RunUntilClosed(std::move(application));
}
