#include "shell/Application.h"

#include <QApplication>
#include <QEvent>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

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

void ConfigureApplication(QApplication& /*application*/)
{
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("quillon.org"));
    // Matches the installed desktop entry, so Wayland compositors find the icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.Quillon"));
}

namespace {

/// Waits for the first paint of the window it watches, then sets the icon once the event loop
/// is back, by which time that frame has gone to the screen.
class IconAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [] {
                // The frame's pixels may still wait in the connection to the display server;
                // they go first.
                QGuiApplication::sync();
                QApplication::setWindowIcon(ApplicationIcon());
            });
            deleteLater();
        }
        return false;
    }
};

} // namespace

void SetIconOnceDrawn(QWidget& window)
{
    window.installEventFilter(new IconAfterFirstPaint(&window));
}

} // namespace quillon
