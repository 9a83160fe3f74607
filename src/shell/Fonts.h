#pragma once

#include <QFont>
#include <QStringList>

namespace quillon {

/// Pixel height of a font of this many points on the primary screen: points x vertical dpi / 72,
/// rounded to the nearest pixel (96 dpi when there is no screen to ask).
int PixelsForPoints(int points);

/// Labels and fields: "MS Sans Serif" 8 pt where it is installed, else the desktop's sans-serif.
QFont CaptionFont();

/// HexPane: "Consolas" 10 pt where it is installed, else a fixed-pitch face of the same size: the
/// desktop's fixed font when it is fixed-pitch, else the first installed face that is.
QFont HexPaneFont();

/// font, one pixel smaller at a time until every text is at most width pixels wide; it stops at
/// minimumPixels and never grows.
QFont FontFittingWidth(const QFont& font, const QStringList& texts, int width,
                       int minimumPixels = 8);

} // namespace quillon
