// LXQt: Openbox, the window manager LXQt's X session starts by default, and its file manager,
// PCManFM-Qt.

#include "X11Desktop.h"

namespace quillon::test {

std::unique_ptr<DragDesktop> MakeLxqtDesktop()
{
    return std::make_unique<X11Desktop>(
        X11Desktop::Parts{"LXQt (Openbox)", "PCManFM-Qt", {"openbox"}, {"pcmanfm-qt"}});
}

} // namespace quillon::test
