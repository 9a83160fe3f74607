#include "shell/ShellServices.h"

#include <QDesktopServices>

namespace quillon {

void OpenInDefaultBrowser(const QUrl& address)
{
    // Nothing is shown when no browser can be started: the user sees the browser or nothing.
    QDesktopServices::openUrl(address);
}

} // namespace quillon
