// The window on a screen of double density (run with QT_SCALE_FACTOR=2): the layout keeps its
// sizes in device-independent pixels, while the icon and the text are drawn with twice the
// pixels, not enlarged from a lower resolution.

#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QImageReader>
#include <QLineEdit>
#include <QtTest>

#include <cstdlib>

using namespace quillon;
using namespace quillon::test;

namespace {

/// The largest difference of any channel between two images of the same size.
int LargestDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q),
                                qAlpha(p) - qAlpha(q)})
                largest = std::max(largest, std::abs(d));
        }
    }
    return largest;
}

} // namespace

class HiDpiTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void layoutKeepsItsSizes();
    void iconIsDrawnForTheDensity();
    void textIsRenderedAtTheDensity();

private:
};

void HiDpiTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
    Show();
    // The test means nothing unless the scale factor is in force.
    QCOMPARE(m_window->devicePixelRatio(), 2.0);
    QTRY_VERIFY(!QApplication::windowIcon().isNull()); // set once the window is drawn
}

void HiDpiTests::layoutKeepsItsSizes()
{
    QCOMPARE(m_window->size(), QSize(600, 230));
    QCOMPARE(Find<QLineEdit>(*m_window, "Sha256Field")->geometry(), QRect(70, 120, 399, 22));
    QCOMPARE(m_window->grab().size(), QSize(1200, 460)); // drawn with four pixels for one
}

void HiDpiTests::iconIsDrawnForTheDensity()
{
    // The title bar's 32 x 32 icon needs 64 x 64 pixels here: they must come from the drawing,
    // rendered at that size on its own, not from the 32 x 32 image enlarged.
    const QPixmap icon = m_window->windowIcon().pixmap(QSize(32, 32), 2.0);
    QCOMPARE(icon.size(), QSize(64, 64));
    QImageReader drawing(QStringLiteral(":/icons/quillon.svg"));
    drawing.setScaledSize(QSize(64, 64));
    const QImage reference = drawing.read();
    QVERIFY2(!reference.isNull(), qPrintable(drawing.errorString()));
    QVERIFY(LargestDifference(icon.toImage(), reference) <= 2);

    const QImage enlarged = QImage(QStringLiteral(":/icons/quillon-32.png"))
                                .scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(LargestDifference(icon.toImage(), enlarged) > 16); // the check tells the two apart
}

void HiDpiTests::textIsRenderedAtTheDensity()
{
    const QByteArray content = PatternBytes(2048);
    const std::string file = WriteFile(m_dir, "dense.bin", content);
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
    auto* field = Find<QLineEdit>(*m_window, "Md5Field");
    QVERIFY(!field->text().isEmpty());

    // Digits drawn at double density have strokes one device pixel wide: somewhere a column
    // of ink borders a column of background within one logical pixel. Enlarged text would
    // only ever change colour between logical pixels, that is at even device columns.
    const QImage image = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(798, 44));
    const QRgb background = image.pixel(image.width() - 8, 8);
    int changesInsidePixel = 0;
    for (int y = 8; y < image.height() - 8; ++y) {
        for (int x = 9; x < image.width() / 2; x += 2) { // x odd: inside one logical pixel
            const bool ink = image.pixel(x, y) != background;
            const bool inkBefore = image.pixel(x - 1, y) != background;
            changesInsidePixel += ink != inkBefore ? 1 : 0;
        }
    }
    QVERIFY2(changesInsidePixel > 20, qPrintable(QString::number(changesInsidePixel)));
}

QTEST_MAIN(HiDpiTests)
#include "HiDpiTest.moc"
