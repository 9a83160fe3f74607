#include "shell/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quillon {

namespace {

// All reads of one drop together. It also covers an X server that a compositor starts only
// for its first client (Xwayland takes some 100 to 300 ms to answer then).
constexpr std::chrono::milliseconds DropReadBound(1000);

bool QtHoldsTheClipboard()
{
    // Qt reads its own text without asking anyone. On platforms other than the desktops' X11
    // and Wayland, the clipboard Qt keeps is the only one there is.
    const QString platform = QGuiApplication::platformName();
    return QGuiApplication::clipboard()->ownsClipboard() ||
           (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")));
}

} // namespace

DropClipboard::DropClipboard() : m_reads(DropReadBound) {}

QString DropClipboard::Text()
{
    if (QtHoldsTheClipboard())
        return QGuiApplication::clipboard()->text();
    ClipboardReading reading = m_reads.Read();
    switch (reading.outcome) {
    case ClipboardOutcome::Text:
        return std::move(reading.text);
    case ClipboardOutcome::NoDigest:
    case ClipboardOutcome::Unanswered:
        // Never Qt's read after the program's own way failed or ran out of time: Qt would wait
        // for the same owner once more, for seconds, and follow text sent in parts.
        return QString();
    case ClipboardOutcome::NoWay:
        break;
    }
    // A Wayland compositor with neither data-control nor an X server: only Qt can read, and
    // it sees the clipboard only while one of the program's windows has the focus.
    return QGuiApplication::clipboard()->text();
}

} // namespace quillon
