#include "shell/WindowPlacement.h"

#include <algorithm>

namespace quillon {

QPoint CentredTopLeft(const QRect& screen, const QSize& outer)
{
    // Integer division of what the window leaves free, never a negative offset.
    const int left = (screen.width() - std::min(screen.width(), outer.width())) / 2;
    const int top = (screen.height() - std::min(screen.height(), outer.height())) / 2;
    return screen.topLeft() + QPoint(left, top);
}

} // namespace quillon
