#include "shell/Lifetime.h"

#include "shell/LookupResult.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace quillon {

void RunUntilClosed(std::unique_ptr<QApplication> application)
{
    application->exec();

    // A lookup may still be running on a detached thread. From here on its result goes
    // nowhere, so no worker reaches the application while or after it is destroyed.
    StopResultDelivery();
    // Qt offers the clipboard's text to the clipboard manager (the freedesktop
    // CLIPBOARD_MANAGER hand-over on X11) when its application object goes, so a digest
    // copied here is still on the clipboard after the window closed.
    application.reset();

    // Ending here, without destructors of statics or of the window, keeps a lookup's thread
    // from outliving what it might still touch; the system releases the rest.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

} // namespace quillon
