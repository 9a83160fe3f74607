#include "shell/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <system_error>
#include <utility>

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

// Both reads of one drop, one after the other under their shared bound. They touch no widget
// and nothing of Qt's GUI: they run beside the UI thread.
std::array<ClipboardReading, 2> ReadTwice()
{
    ClipboardReads reads(DropReadBound);
    ClipboardReading first = reads.Read();
    return {std::move(first), reads.Read()};
}

} // namespace

DropClipboard::DropClipboard()
{
    // Qt's own clipboard is read on the UI thread, when it is compared.
    if (QtHoldsTheClipboard())
        return;
    // A thread of their own, which may wait for the display server and the owner while the
    // digest passes run. Without one the reads are made at the first comparison.
    try {
        m_pending = std::async(std::launch::async, ReadTwice);
    } catch (const std::system_error&) {
        m_pending = std::async(std::launch::deferred, ReadTwice);
    }
}

QString DropClipboard::Text()
{
    if (!m_pending.valid() && !m_readings)
        return QGuiApplication::clipboard()->text();
    if (!m_readings)
        m_readings = m_pending.get();
    if (m_next >= m_readings->size())
        return QString(); // a drop compares two fields; a third comparison has no read of its own
    ClipboardReading reading = std::move((*m_readings)[m_next++]);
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
