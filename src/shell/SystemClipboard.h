#pragma once

#include "clipboard/ClipboardRead.h"

#include <QString>
#include <array>
#include <cstddef>
#include <future>
#include <optional>

namespace quillon {

/// The clipboard reads of one drop, also while none of the program's windows has the focus.
/// Made on the UI thread: it starts both of the drop's reads of the desktop's clipboard at
/// once, on a thread of their own, so that they wait for other programs while the drop's
/// digests are computed; Text() hands them out in turn. Each read asks afresh, and both
/// together wait for other programs at most about a second. Nothing is kept and nothing is
/// watched between two drops.
class DropClipboard {
public:
    DropClipboard();
    /// Waits for reads still under way (never past their bound).
    ~DropClipboard() = default;
    DropClipboard(const DropClipboard&) = delete;
    DropClipboard& operator=(const DropClipboard&) = delete;

    /// The text on the desktop's clipboard at the drop: the first read on the first call, the
    /// second read on the second. Empty when there is none, it is not text, it is over 1 MiB or
    /// sent in parts, or its owner does not hand it over in time. Use it on the UI thread.
    QString Text();

private:
    // Both reads of the desktop's clipboard; not valid where Qt holds the clipboard.
    std::future<std::array<ClipboardReading, 2>> m_pending;
    std::optional<std::array<ClipboardReading, 2>> m_readings;
    std::size_t m_next = 0;
};

} // namespace quillon
