#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

namespace quillon {

/// What the window needs from outside the process. Each is replaceable, so that tests need
/// neither a browser nor the network.
struct ShellServices {
    using LookupFunction = std::function<std::optional<QString>(const std::string& sha256Hex)>;

    /// Opens a web address with the desktop's default browser and does not wait for it.
    std::function<void(const QUrl& address)> OpenWebAddress;

    /// Runs on a worker thread: the one-line report summary for a SHA-256 digest, or nullopt
    /// when there is none. It must not touch any widget.
    LookupFunction LookupReport;
};

/// Opens address with the desktop's URL handler (a program started directly, never through a
/// shell); a failure is not reported.
void OpenInDefaultBrowser(const QUrl& address);

} // namespace quillon
