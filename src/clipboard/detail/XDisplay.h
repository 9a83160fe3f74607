#pragma once

// The X display that DISPLAY names, read as the X libraries read it, for a local server only.

#include <QByteArray>
#include <QList>
#include <optional>

namespace quillon {

/// The display number of a local display name: ":N", ":N.S", "unix:N" or "unix:N.S" with
/// decimal N and S. nullopt for a remote "host:N", any other form, or a number past 2^31.
std::optional<unsigned> LocalDisplayNumber(const QByteArray& name);

/// The sockets of local display number, in the order libxcb tries them: the abstract name
/// first, then the file in /tmp/.X11-unix.
QList<QByteArray> DisplaySocketPaths(unsigned number);

} // namespace quillon
