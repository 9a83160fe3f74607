#include "clipboard/ClipboardRead.h"

#include "clipboard/detail/Sources.h"
#include "clipboard/detail/Waiting.h"

#include <QtGlobal>

#include <utility>

namespace quillon {

namespace {

// x11 is the X display's connection of earlier reads, kept for later ones; made here if need be.
ClipboardReading ReadDesktop(std::unique_ptr<X11Clipboard>& x11, Deadline deadline)
{
    // libxcb writes without MSG_NOSIGNAL: a server that hangs up must not end the process.
    const SigpipeBlocked quietPipe;
    QByteArray display = qgetenv("DISPLAY");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const ClipboardReading reading = ReadWaylandSelection(deadline);
        if (reading.outcome != ClipboardOutcome::NoWay || display.isEmpty())
            return reading;
        // No data-control: the compositor's X server (Xwayland) serves any X client.
    }
    if (display.isEmpty())
        return {ClipboardOutcome::NoWay, {}};
    if (!x11)
        x11 = std::make_unique<X11Clipboard>(std::move(display));
    return x11->Read(deadline);
}

} // namespace

ClipboardReading ReadDesktopClipboard(Deadline deadline)
{
    std::unique_ptr<X11Clipboard> x11;
    return ReadDesktop(x11, deadline);
}

ClipboardReads::ClipboardReads(std::chrono::milliseconds bound) : m_bound(bound) {}

ClipboardReads::~ClipboardReads() = default;

ClipboardReading ClipboardReads::Read()
{
    if (m_ranOut)
        return {ClipboardOutcome::Unanswered, {}};
    if (!m_deadline)
        m_deadline = std::chrono::steady_clock::now() + m_bound;
    ClipboardReading reading = ReadDesktop(m_x11, *m_deadline);
    m_ranOut = reading.outcome == ClipboardOutcome::Unanswered;
    return reading;
}

} // namespace quillon
