// Cinnamon on X11: its window manager and compositor, muffin, and its file manager, Nemo.

#include "X11Desktop.h"

namespace quillon::test {

std::unique_ptr<DragDesktop> MakeCinnamonDesktop()
{
    return std::make_unique<X11Desktop>(
        X11Desktop::Parts{"Cinnamon (muffin)", "Nemo", {"muffin"}, {"nemo"}});
}

} // namespace quillon::test
