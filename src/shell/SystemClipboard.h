#pragma once

#include "clipboard/ClipboardRead.h"

#include <QString>

namespace quillon {

/// The clipboard reads of one drop, also while none of the program's windows has the focus.
/// Each read asks afresh, and all of them together wait for other programs at most about a
/// second. Nothing is kept and nothing is watched between two drops. Use it on the UI thread.
class DropClipboard {
public:
    DropClipboard();

    /// The text on the desktop's clipboard now; empty when there is none, it is not text, it is
    /// over 1 MiB or sent in parts, or its owner does not hand it over in time.
    QString Text();

private:
    ClipboardReads m_reads;
};

} // namespace quillon
