#include "clipboard/ClipboardRead.h"

#include "clipboard/detail/Sources.h"
#include "clipboard/detail/Waiting.h"

#include <QtGlobal>

namespace quillon {

ClipboardReading ReadDesktopClipboard(Deadline deadline)
{
    // libxcb writes without MSG_NOSIGNAL: a server that hangs up must not end the process.
    const SigpipeBlocked quietPipe;
    const QByteArray display = qgetenv("DISPLAY");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const ClipboardReading reading = ReadWaylandSelection(deadline);
        if (reading.outcome != ClipboardOutcome::NoWay || display.isEmpty())
            return reading;
        // No data-control: the compositor's X server (Xwayland) serves any X client.
    }
    if (display.isEmpty())
        return {ClipboardOutcome::NoWay, {}};
    return ReadX11Clipboard(display, deadline);
}

ClipboardReading ClipboardReads::Read()
{
    if (m_ranOut)
        return {ClipboardOutcome::Unanswered, {}};
    if (!m_deadline)
        m_deadline = std::chrono::steady_clock::now() + m_bound;
    ClipboardReading reading = ReadDesktopClipboard(*m_deadline);
    m_ranOut = reading.outcome == ClipboardOutcome::Unanswered;
    return reading;
}

} // namespace quillon
