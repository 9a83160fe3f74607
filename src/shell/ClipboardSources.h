#pragma once

// The ways ReadClipboardText() reads the clipboard past Qt. Each one either reads the current
// selection, which may be empty, or says that it cannot (nullopt): no such server, no such
// protocol, an error, or an owner that did not answer before the deadline.

#include <QString>
#include <chrono>
#include <optional>

namespace quillon {

using Deadline = std::chrono::steady_clock::time_point;

/// Through a data-control protocol on a connection of its own to the Wayland display named
/// by WAYLAND_DISPLAY.
std::optional<QString> ReadWaylandSelection(Deadline deadline);

/// CLIPBOARD as UTF8_STRING, else as STRING, through a connection of its own to the X display
/// named by DISPLAY.
std::optional<QString> ReadX11Clipboard(Deadline deadline);

/// Milliseconds from now until deadline; 0 once it has passed.
int MillisecondsLeft(Deadline deadline);

/// Reads fd until its end, the deadline or more than limit bytes; nullopt unless it ended.
std::optional<QByteArray> ReadToEnd(int fd, Deadline deadline, qsizetype limit);

} // namespace quillon
