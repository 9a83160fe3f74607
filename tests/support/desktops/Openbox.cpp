// An X server with Openbox as its window manager, as a bare X session runs it; Xfce's Thunar is its
// file manager.

#include "X11Desktop.h"

namespace quillon::test {

std::unique_ptr<DragDesktop> MakeOpenboxDesktop()
{
    return std::make_unique<X11Desktop>(
        X11Desktop::Parts{"X11 (Openbox)", "Thunar", {"openbox"}, {"thunar"}});
}

} // namespace quillon::test
