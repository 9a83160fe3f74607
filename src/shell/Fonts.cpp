#include "shell/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

namespace quillon {

namespace {

// Well-known fixed-pitch faces, tried when the desktop's own fixed font is not one (some
// distributions alias "monospace" to a face that fontconfig does not mark as fixed-pitch).
const char* const KnownFixedFaces[] = {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono",
                                       "Nimbus Mono PS", "Courier New"};

QString FixedPitchFallback()
{
    const QString desktopFixed =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    if (QFontDatabase::isFixedPitch(desktopFixed))
        return desktopFixed;
    const QStringList installed = QFontDatabase::families();
    for (const char* face : KnownFixedFaces) {
        const QString family = QString::fromLatin1(face);
        if (installed.contains(family) && QFontDatabase::isFixedPitch(family))
            return family;
    }
    for (const QString& family : installed) {
        if (QFontDatabase::isFixedPitch(family))
            return family;
    }
    return desktopFixed; // no fixed-pitch face at all: the best the desktop offers
}

} // namespace

int PixelsForPoints(int points)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return qRound(points * dpi / 72.0);
}

QFont CaptionFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelsForPoints(8));
    return font;
}

QFont HexPaneFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), FixedPitchFallback()});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(PixelsForPoints(10));
    return font;
}

QFont FontFittingWidth(const QFont& font, const QStringList& texts, int width, int minimumPixels)
{
    QFont fitted = font;
    int pixels = QFontInfo(font).pixelSize();
    fitted.setPixelSize(pixels);
    const auto fits = [&] {
        const QFontMetrics metrics(fitted);
        for (const QString& text : texts) {
            if (metrics.horizontalAdvance(text) > width)
                return false;
        }
        return true;
    };
    while (pixels > minimumPixels && !fits())
        fitted.setPixelSize(--pixels);
    return pixels == QFontInfo(font).pixelSize() ? font : fitted;
}

std::optional<QFont> NarrowerWidth(const QFont& font)
{
    const QString regular = QFontInfo(font).styleName();
    for (const int stretch : {int(QFont::SemiCondensed), int(QFont::Condensed)}) {
        QFont narrower = font;
        narrower.setStretch(stretch);
        // Asked for a stretch it has no face for, Qt stretches the regular face: only another
        // face of the family counts.
        const QString style = QFontInfo(narrower).styleName();
        if (style != regular) {
            narrower = font;
            narrower.setStyleName(style);
            return narrower;
        }
    }
    return std::nullopt;
}

QFont FontFittingRooms(const QFont& font, const QList<TextRoom>& rooms, int minimumPixels)
{
    const auto fitted = [&](QFont candidate) {
        // Each step only makes the font smaller, so the texts of earlier rooms go on fitting.
        for (const TextRoom& room : rooms)
            candidate = FontFittingWidth(candidate, room.Texts, room.Width, minimumPixels);
        return candidate;
    };
    const QFont smaller = fitted(font);
    if (QFontInfo(smaller).pixelSize() == QFontInfo(font).pixelSize())
        return font;
    const std::optional<QFont> narrower = NarrowerWidth(font);
    if (!narrower)
        return smaller;
    const QFont narrowerFitted = fitted(*narrower);
    return QFontInfo(narrowerFitted).pixelSize() > QFontInfo(smaller).pixelSize() ? narrowerFitted
                                                                                  : smaller;
}

} // namespace quillon
