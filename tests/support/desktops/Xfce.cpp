// Xfce: its window manager, xfwm4, and its file manager, Thunar.

#include "X11Desktop.h"

namespace quillon::test {

std::unique_ptr<DragDesktop> MakeXfceDesktop()
{
    return std::make_unique<X11Desktop>(
        X11Desktop::Parts{"Xfce (xfwm4)", "Thunar", {"xfwm4"}, {"thunar"}});
}

} // namespace quillon::test
