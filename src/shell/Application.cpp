#include "shell/Application.h"

#include <QApplication>
#include <QImageReader>
#include <QPixmap>

namespace quillon {

QIcon ApplicationIcon()
{
    // The drawing comes first so that its engine renders every size the 32 x 32 image does not
    // cover; without Qt's SVG icon engine the drawing cannot be read and the image is scaled
    // instead.
    QIcon icon(QStringLiteral(":/icons/quillon.svg"));
    // Read as PNG without guessing: to guess, Qt would load every image format plugin there is
    // and ask each, which costs the launch more than the whole icon.
    QImageReader image(QStringLiteral(":/icons/quillon-32.png"), "png");
    image.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(image.read()));
    return icon;
}

void ConfigureApplication(QApplication& application)
{
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("quillon.org"));
    // Matches the installed desktop entry, so Wayland compositors find the icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.Quillon"));
    application.setWindowIcon(ApplicationIcon());
}

} // namespace quillon
