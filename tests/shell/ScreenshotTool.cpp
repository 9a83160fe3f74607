// Builds the real window, drops a file on it through the platform's drop path, opens the hex
// pane and saves a picture of the window with its frame. Used by scripts/screenshot.sh; it is
// a separate tool so that the program itself keeps having no command line. With --dark the
// window is drawn in the Fusion style with a dark palette, as under a dark desktop theme.
//
// Usage: quillon_screenshot [--dark] FILE OUTPUT.png

#include "shell/Application.h"
#include "shell/MainWindow.h"

#include "DarkPalette.h"
#include "DropSimulation.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments().mid(1);
    const bool dark = arguments.removeAll(QStringLiteral("--dark")) > 0;
    QTextStream err(stderr);
    if (arguments.size() != 2) {
        err << "usage: quillon_screenshot [--dark] FILE OUTPUT.png\n";
        return 2;
    }
    const QString file = QFileInfo(arguments.at(0)).absoluteFilePath();
    const QString output = arguments.at(1);
    quillon::ConfigureApplication(application);
    if (dark)
        quillon::test::ApplyDarkTheme();

    quillon::MainWindow window(
        quillon::LookupEndpoints{},
        [](const std::string&, const quillon::LookupEndpoints&) -> std::optional<QString> {
            return std::nullopt;
        });
    quillon::SetIconOnceDrawn(window);
    window.ShowCentred();
    if (!QTest::qWaitForWindowExposed(&window)) {
        err << "the window was never shown\n";
        return 1;
    }
    QTest::qWait(800); // let the window manager frame and place the window

    // A published checksum in the clipboard, as a user comparing a download would have it.
    QFile content(file);
    if (!content.open(QIODevice::ReadOnly)) {
        err << "cannot read " << file << "\n";
        return 1;
    }
    const QByteArray md5 = QCryptographicHash::hash(content.readAll(), QCryptographicHash::Md5);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(md5.toHex().toUpper()));

    const auto outcome = quillon::test::DropUriList(
        window, quillon::test::FileUri(QFile::encodeName(file).toStdString()) + "\r\n",
        QPoint(300, 100));
    if (!outcome.dropAccepted) {
        err << "the window refused the drop\n";
        return 1;
    }
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("HexToggleButton")),
                      Qt::LeftButton);
    QTest::qWait(800);

    const QPixmap picture = window.screen()->grabWindow(
        0, window.frameGeometry().x(), window.frameGeometry().y(), window.frameGeometry().width(),
        window.frameGeometry().height());
    if (!picture.save(output)) {
        err << "cannot write " << output << "\n";
        return 1;
    }
    QTextStream(stdout) << "wrote " << output << " (" << picture.width() << " x "
                        << picture.height() << " pixels, scale " << picture.devicePixelRatio()
                        << ")\n";
    return 0;
}
