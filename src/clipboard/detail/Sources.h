#pragma once

// The ways ReadDesktopClipboard() reads the clipboard, each on a connection of its own.

#include "clipboard/ClipboardRead.h"

#include <QByteArray>

namespace quillon {

/// Through a data-control protocol of the Wayland compositor named by WAYLAND_DISPLAY
/// (ext_data_control_manager_v1 where offered, else zwlr_data_control_manager_v1). NoWay when
/// there is no such compositor or it offers neither.
ClipboardReading ReadWaylandSelection(Deadline deadline);

/// CLIPBOARD as UTF8_STRING, else as STRING, of the local X display that display names. NoWay
/// for a remote display, a name the X libraries would not take, or no server there.
ClipboardReading ReadX11Clipboard(const QByteArray& display, Deadline deadline);

} // namespace quillon
