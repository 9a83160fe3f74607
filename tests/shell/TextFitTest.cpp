// Every text the window can show whole is shown whole: each field with the longest values it can
// hold, measured with the font the field really has, and every caption and button with the
// desktop's usual interface fonts. CMake runs it at the scale factors 1, 1.25, 1.5 and 2
// (QT_SCALE_FACTOR), as Qt draws on a Wayland compositor's fractional scale or on X11.

#include "WindowFixture.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QtTest>

using namespace quillon;
using namespace quillon::test;

namespace {

/// Each hexadecimal digit repeated length times: whatever face a field has, the widest digest of
/// that length is one of them.
QStringList EveryDigestOfOneDigit(int length)
{
    QStringList digests;
    for (const QChar digit : QStringLiteral("0123456789abcdef"))
        digests.append(QString(length, digit));
    return digests;
}

/// Where a field draws its text: inside its frame and its text margins, less the 2 pixels that
/// QLineEdit keeps clear on each side of the text.
QRect TextArea(const QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    return contents.marginsRemoved(field.textMargins()).adjusted(2, 0, -2, 0);
}

/// Where a button draws its caption: inside its bevel.
QRect CaptionArea(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = button.rect();
    option.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

/// The pixels a text takes in font: its advance, or its ink where a glyph reaches past that.
int TextWidth(const QFontMetrics& metrics, const QString& text)
{
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

QString Describe(const QWidget& control, const QString& text, int width, int room)
{
    const QFontInfo font(control.font());
    return QStringLiteral("%1 shows \"%2\" %3 px wide in %4 px (%5 %6, %7 px)")
        .arg(control.objectName(), text)
        .arg(width)
        .arg(room)
        .arg(font.family(), font.styleName())
        .arg(font.pixelSize());
}

} // namespace

class TextFitTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldsShowTheirLongestValues_data();
    void fieldsShowTheirLongestValues();
    void captionsAndButtonsShowWhole_data();
    void captionsAndButtonsShowWhole();
};

void TextFitTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Show();
    // The test means nothing unless the scale factor that CMake set is in force.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    QVERIFY2(!scale.isEmpty(), "run with QT_SCALE_FACTOR");
    QCOMPARE(m_window->devicePixelRatio(), scale.toDouble());
    // Which face each release resolves, for the log.
    for (const char* name : {"Sha256Field", "Sha256Label", "HexPane"}) {
        const QFontInfo font(Find<QWidget>(*m_window, name)->font());
        qInfo("%s: %s %s, %d px", name, qPrintable(font.family()), qPrintable(font.styleName()),
              font.pixelSize());
    }
}

void TextFitTests::fieldsShowTheirLongestValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("MD5 digest") << "Md5Field" << EveryDigestOfOneDigit(32);
    QTest::newRow("SHA-1 digest") << "Sha1Field" << EveryDigestOfOneDigit(40);
    QTest::newRow("SHA-256 digest") << "Sha256Field" << EveryDigestOfOneDigit(64);
    QTest::newRow("a published SHA-256 digest")
        << "Sha256Field"
        << QStringList{"b7a4af6f1ff1f059562222ffd0e833031258c88976366bb1d66b874cc9ce0d5b"};
    // The largest accepted file is one byte under the ceiling.
    QTest::newRow("largest size") << "SizeField" << QStringList{"15123122"};
    QTest::newRow("entropy") << "EntropyField" << QStringList{"8.000", "0.000", "7.999"};
    QTest::newRow("report summary")
        << "ReportField"
        << QStringList{" total: 67 / positives: 2  (LastScan: 2018-07-30 09:15:02)",
                       "total: 67 / positives: 12  (LastScan: 2018-07-30 09:15:02)",
                       "File_Unknown"};
    // A path may be cut, as on any platform; the hint before the first drop may not.
    QTest::newRow("file field's hint") << "FileField" << QStringList{"Just drag a file here."};
}

void TextFitTests::fieldsShowTheirLongestValues()
{
    QFETCH(QString, field);
    QFETCH(QStringList, values);
    auto* control = Find<QLineEdit>(*m_window, field.toLatin1().constData());
    const QRect area = TextArea(*control);
    for (const QString& value : values) {
        control->setText(value);
        // QLineEdit's own rule: the text and the cursor's pixel after it fit the text area.
        const int width = TextWidth(control->fontMetrics(), value);
        QVERIFY2(width + 1 <= area.width(),
                 qPrintable(Describe(*control, value, width, area.width())));

        // As drawn: with the cursor after the last character, the field has not scrolled its
        // first character out of sight.
        control->setCursorPosition(static_cast<int>(value.size()));
        control->grab();
        QVERIFY2(control->cursorPositionAt(QPoint(area.left(), area.center().y())) == 0,
                 qPrintable(Describe(*control, value, width, area.width())));
    }
}

void TextFitTests::captionsAndButtonsShowWhole_data()
{
    // The interface font of the desktop: it sizes the buttons, and the captions follow the
    // desktop's face. Where a face is missing, fontconfig's nearest stands in at the same size.
    QTest::addColumn<QFont>("desktopFont");
    QTest::newRow("Qt's own default, Sans Serif 9 pt") << QFont("Sans Serif", 9);
    QTest::newRow("Xfce and others, DejaVu Sans 10 pt") << QFont("DejaVu Sans", 10);
    QTest::newRow("GNOME on Debian 12, Cantarell 11 pt") << QFont("Cantarell", 11);
    QTest::newRow("GNOME on Debian 13, Adwaita Sans 11 pt") << QFont("Adwaita Sans", 11);
    QTest::newRow("KDE Plasma, Noto Sans 10 pt") << QFont("Noto Sans", 10);
}

void TextFitTests::captionsAndButtonsShowWhole()
{
    QFETCH(QFont, desktopFont);
    const QFont before = QApplication::font();
    QApplication::setFont(desktopFont);
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    Show();

    for (const char* name : {"FileLabel", "Md5Label", "Sha1Label", "Sha256Label", "EntropyLabel",
                             "SizeLabel", "ReportLabel"}) {
        const auto* label = Find<QLabel>(*m_window, name);
        const int width = TextWidth(label->fontMetrics(), label->text());
        const int room = label->contentsRect().width() - 2 * label->margin();
        QVERIFY2(width <= room, qPrintable(Describe(*label, label->text(), width, room)));
    }

    auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    const QString closed = toggle->text();
    m_window->ToggleHexPane();
    const QString open = toggle->text();
    QVERIFY(open != closed);
    m_window->ToggleHexPane();
    const QList<std::pair<const char*, QString>> buttons{
        {"HexToggleButton", closed},  {"HexToggleButton", open},
        {"CopyMd5Button", "Copy"},    {"CopySha1Button", "Copy"},
        {"CopySha256Button", "Copy"}, {"GetStatusButton", "Get status"}};
    for (const auto& [name, caption] : buttons) {
        const auto* button = Find<QPushButton>(*m_window, name);
        const int width = TextWidth(button->fontMetrics(), caption);
        const int room = CaptionArea(*button).width();
        QVERIFY2(width <= room, qPrintable(Describe(*button, caption, width, room)));
    }
}

QTEST_MAIN(TextFitTests)
#include "TextFitTest.moc"
