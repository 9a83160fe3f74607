#include "shell/Application.h"
#include "shell/MainWindow.h"
#include "shell/ShellServices.h"

#include "lookup/HttpFetch.h"
#include "lookup/LookupRun.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main()
{
    // libcurl's process-wide set-up must be done before any thread exists that could fetch.
    quillon::InitialiseFetching();

    // Only the program's name reaches Qt, so no argument has any effect, not even Qt's own
    // options such as -platform or -qwindowtitle.
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    quillon::ConfigureApplication(application);

    quillon::ShellServices services;
    services.OpenWebAddress = quillon::OpenInDefaultBrowser;
    // The connectivity check, the report request and its summary, with the built-in host,
    // key and echo target.
    services.LookupReport = [](const std::string& sha256Hex) { return quillon::RunLookup(sha256Hex); };

    quillon::MainWindow window(std::move(services));
    window.ShowCentred();
    application.exec();

    // A lookup may still be running on a detached thread. Ending here, without destructors
    // of statics or of the application, keeps it from outliving what it might still touch;
    // the system releases the rest.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
