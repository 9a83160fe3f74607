#pragma once

// The file list of a drag dropped on the window, read past the toolkit on a connection of the
// program's own with every wait under one deadline, as the clipboard is: the toolkit's own read
// waits for the drag's source seconds per request.

#include "clipboard/ClipboardRead.h"

#include <QByteArray>
#include <optional>

namespace quillon {

/// The text/uri-list that the source of the current drag on the local X display that display
/// names sends (the owner of XdndSelection); nullopt when there is no such display or drag, or
/// the source refuses, sends in parts or more than limit bytes, or has not answered by the
/// deadline.
std::optional<QByteArray> ReadX11DragUriList(const QByteArray& display, qsizetype limit,
                                             Deadline deadline);

} // namespace quillon
