#pragma once

#include <QFont>
#include <QList>
#include <QStringList>

#include <optional>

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

/// Texts that must show whole, and the width they have.
struct TextRoom {
    QStringList Texts;
    int Width = 0;
};

/// The same face in a narrower width of its own family (a condensed face the family ships),
/// chosen by its style name so that it is drawn as designed, never stretched; nullopt where the
/// family has none.
std::optional<QFont> NarrowerWidth(const QFont& font);

/// One font in which every room's texts fit its width: font where they do; else the larger of
/// font made smaller until they fit and the family's narrower width made smaller until they fit,
/// font's own width on a tie. Neither goes below minimumPixels.
QFont FontFittingRooms(const QFont& font, const QList<TextRoom>& rooms, int minimumPixels = 8);

} // namespace quillon
