#include "shell/Application.h"

#include <QApplication>
#include <QImageReader>

namespace quillon {

QIcon ApplicationIcon()
{
    // The drawing comes first so that its engine renders every size the 32 x 32 image does not
    // cover; without Qt's SVG plugin the image is scaled instead.
    QIcon icon;
    if (QImageReader::supportedImageFormats().contains("svg"))
        icon = QIcon(QStringLiteral(":/icons/quillon.svg"));
    icon.addFile(QStringLiteral(":/icons/quillon-32.png"), QSize(32, 32));
    return icon;
}

void ConfigureApplication(QApplication& application)
{
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("1.1.0.0"));
    QApplication::setOrganizationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("quillon.org"));
    // Matches the installed desktop entry, so Wayland compositors find the icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.Quillon"));
    application.setWindowIcon(ApplicationIcon());
}

} // namespace quillon
