#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quillon {

/// Top-left corner of a window of the given outer size centred on screen; a window larger than
/// the screen in one direction starts at the screen's edge in that direction.
QPoint CentredTopLeft(const QRect& screen, const QSize& outer);

} // namespace quillon
