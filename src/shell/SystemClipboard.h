#pragma once

#include <QString>

namespace quillon {

/// The text on the desktop's clipboard now, read once for a drop, also while none of the
/// program's windows has the focus; empty when there is none, it is not text, or its owner
/// does not hand it over within about a second. Nothing is kept and nothing is watched
/// between two calls. Call it on the UI thread.
QString ReadClipboardText();

} // namespace quillon
