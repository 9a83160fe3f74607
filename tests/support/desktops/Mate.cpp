// MATE: its window manager, marco, and its file manager, Caja (without the desktop's icons, which
// a MATE session shows through a Caja of its own).

#include "X11Desktop.h"

namespace quillon::test {

std::unique_ptr<DragDesktop> MakeMateDesktop()
{
    return std::make_unique<X11Desktop>(
        X11Desktop::Parts{"MATE (marco)", "Caja", {"marco"}, {"caja", "--no-desktop"}});
}

} // namespace quillon::test
