#include "shell/SystemClipboard.h"

#include "shell/ClipboardSources.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace quillon {

namespace {

// The whole read, whichever ways it takes. It also covers an X server that a compositor
// starts only for its first client (Xwayland takes some 100 to 300 ms to answer then).
constexpr std::chrono::milliseconds ReadBound(1000);

bool QtSeesTheClipboard()
{
    // Qt reads its own text without asking anyone, and a focused window is always given the
    // current selection, Wayland or X11.
    return QGuiApplication::clipboard()->ownsClipboard() ||
           QGuiApplication::focusWindow() != nullptr;
}

} // namespace

int MillisecondsLeft(Deadline deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<QByteArray> ReadToEnd(int fd, Deadline deadline, qsizetype limit)
{
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

QString ReadClipboardText()
{
    if (QtSeesTheClipboard())
        return QGuiApplication::clipboard()->text();
    const Deadline deadline = std::chrono::steady_clock::now() + ReadBound;
    const bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (waylandSession) {
        if (std::optional<QString> text = ReadWaylandSelection(deadline))
            return *text;
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
            if (std::optional<QString> text = ReadX11Clipboard(deadline))
                return *text;
        }
    }
    // An owner that kept a way waiting until the deadline is not asked again through Qt,
    // which would wait for it once more.
    if (MillisecondsLeft(deadline) == 0)
        return QString();
    return QGuiApplication::clipboard()->text();
}

} // namespace quillon
