#pragma once

// The desktop's clipboard, read past the toolkit on connections of the program's own, every
// step under one deadline: the ways a Linux desktop offers (a data-control protocol of the
// Wayland compositor, CLIPBOARD of the X display) whether or not a window of the program has
// the focus. No widgets and no event loop: a deadline in, text or nothing out.

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace quillon {

using Deadline = std::chrono::steady_clock::time_point;

/// What one read of the clipboard came to.
enum class ClipboardOutcome {
    Text,       ///< the clipboard's text, empty when the clipboard is empty
    NoDigest,   ///< something no digest can be: not text, sent in parts, or over 1 MiB
    Unanswered, ///< a server or the clipboard's owner did not answer in time, or broke off
    NoWay,      ///< this session offers no way to read it: no display to ask, no protocol
};

struct ClipboardReading {
    ClipboardOutcome outcome = ClipboardOutcome::NoWay;
    QString text; ///< set for ClipboardOutcome::Text only
};

/// The longest text read; longer text is no digest.
inline constexpr qsizetype ClipboardTextLimit = 1 << 20;

/// Reads the clipboard of the session that the environment names: through data-control on
/// WAYLAND_DISPLAY, then through its X display (Xwayland); in an X11 session (DISPLAY alone)
/// through the X display. Returns by the deadline, whatever the servers and the owner do.
ClipboardReading ReadDesktopClipboard(Deadline deadline);

class X11Clipboard;

/// The clipboard reads of one user action. They share one deadline, which starts at the first
/// read; each read asks afresh, but once the owner has let one read run out of time, the
/// later ones give up at once rather than wait for it again. A connection to the X display
/// that one read opens serves the later ones.
class ClipboardReads {
public:
    explicit ClipboardReads(std::chrono::milliseconds bound);
    ~ClipboardReads();
    ClipboardReads(const ClipboardReads&) = delete;
    ClipboardReads& operator=(const ClipboardReads&) = delete;

    /// The clipboard now, as ReadDesktopClipboard finds it.
    ClipboardReading Read();

private:
    std::chrono::milliseconds m_bound;
    std::optional<Deadline> m_deadline;
    bool m_ranOut = false;
    std::unique_ptr<X11Clipboard> m_x11;
};

} // namespace quillon
