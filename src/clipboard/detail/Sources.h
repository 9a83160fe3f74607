#pragma once

// The ways the desktop's clipboard is read, each on connections of the program's own.

#include "clipboard/ClipboardRead.h"

#include <QByteArray>
#include <memory>

namespace quillon {

/// Through a data-control protocol of the Wayland compositor named by WAYLAND_DISPLAY
/// (ext_data_control_manager_v1 where offered, else zwlr_data_control_manager_v1). NoWay when
/// there is no such compositor or it offers neither.
ClipboardReading ReadWaylandSelection(Deadline deadline);

/// CLIPBOARD of the local X display that display names, read as UTF8_STRING, else as STRING.
/// The connection that the first read opens serves the later ones, which ask afresh.
class X11Clipboard {
public:
    explicit X11Clipboard(QByteArray display);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    /// The clipboard now. NoWay for a remote display, a name the X libraries would not take, or
    /// no server there; Unanswered once the server has hung up.
    ClipboardReading Read(Deadline deadline);

private:
    struct Link;
    QByteArray m_display;
    std::unique_ptr<Link> m_link;
};

} // namespace quillon
