// The window for users who do not see colours apart, who run a dark theme, who listen to a
// screen reader or who work with the keyboard alone: text contrast on the coloured fields, the
// clipboard match in words, spoken names, captions tied to their fields, and every action
// after the drop reached by keys.

#include "shell/ControlHelpers.h"

#include "DarkPalette.h"
#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QCryptographicHash>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QStyle>
#include <QTextEdit>
#include <QtTest>

#include <cmath>

using namespace quillon;
using namespace quillon::test;

namespace {

// The least contrast that WCAG 2 asks for normal-size text (success criterion 1.4.3).
constexpr double MinimumContrast = 4.5;

const QString MatchCue = QStringLiteral("Matches the clipboard");
const QString NoMatchCue = QStringLiteral("Does not match the clipboard");

/// WCAG 2 relative luminance of an sRGB colour.
double RelativeLuminance(const QColor& colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
           0.0722 * linear(colour.blue());
}

/// WCAG 2 contrast ratio, from 1 (no contrast) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// What a field looks like once drawn: the colour that fills most of its inside, and the
/// contrast of the pixel that stands out most from it (the core of a glyph's stroke).
struct Drawn {
    QColor background;
    double inkContrast = 1.0;
};

Drawn DrawnField(QLineEdit& field)
{
    const QImage image = field.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = image.rect().adjusted(3, 3, -3, -3); // inside the frame
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    Drawn drawn;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            drawn.background = QColor(it.key());
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        drawn.inkContrast = std::max(drawn.inkContrast, ContrastRatio(drawn.background, it.key()));
    return drawn;
}

QString AccessibleText(QWidget* control, QAccessible::Text kind)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(kind) : QStringLiteral("<no accessible interface>");
}

QString FocusedName()
{
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

/// Tab until the named control has the focus; false when a whole round never reaches it.
bool TabTo(const char* name)
{
    for (int i = 0; i < 16; ++i) {
        if (FocusedName() == QLatin1String(name))
            return true;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : QApplication::activeWindow(),
                        Qt::Key_Tab);
    }
    return false;
}

/// Presses Return in every message box that opens while it lives, as a keyboard user would.
class BoxReturner {
public:
    BoxReturner()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++m_answered;
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        m_timer.start(0);
    }
    int Answered() const { return m_answered; }

private:
    QTimer m_timer;
    int m_answered = 0;
};

enum class Theme { Desktop, Dark, DarkAfterStart };

} // namespace

class AccessibilityTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void colouredFieldsKeepContrast_data();
    void colouredFieldsKeepContrast();
    void noMatchClaimBeforeAnyDrop();
    void matchSaidInWords_data();
    void matchSaidInWords();
    void wordsFollowEachDrop();
    void spokenNames_data();
    void spokenNames();
    void spokenNamesAreDistinct();
    void captionsNameTheirFields();
    void captionShowsAmpersandAsWritten();
    void everyActionByKeyboard();

private:
    QPalette m_desktopPalette;
    QString m_desktopStyle;
};

void AccessibilityTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
    m_desktopPalette = QApplication::palette();
    m_desktopStyle = QApplication::style()->name();
}

void AccessibilityTests::init()
{
    m_opened = std::make_shared<OpenedAddresses>();
    QGuiApplication::clipboard()->clear();
}

void AccessibilityTests::cleanup()
{
    m_window.reset();
    QApplication::setStyle(m_desktopStyle);
    QApplication::setPalette(m_desktopPalette);
}

void AccessibilityTests::colouredFieldsKeepContrast_data()
{
    QTest::addColumn<Theme>("theme");
    QTest::newRow("desktop theme") << Theme::Desktop;
    QTest::newRow("dark theme") << Theme::Dark;
    QTest::newRow("dark theme chosen while running") << Theme::DarkAfterStart;
}

void AccessibilityTests::colouredFieldsKeepContrast()
{
    QFETCH(Theme, theme);
    if (theme == Theme::Dark)
        ApplyDarkTheme();
    Show();
    if (theme == Theme::DarkAfterStart)
        ApplyDarkTheme();
    if (theme != Theme::Desktop) { // the theme really is dark: light text on dark fields
        // A change of theme reaches the widgets through the event queue.
        const auto* size = Find<QLineEdit>(*m_window, "SizeField");
        QTRY_VERIFY(ContrastRatio(size->palette().color(QPalette::Text), Qt::black) >
                    MinimumContrast);
    }

    const auto checkFields = [this](const char* moment) {
        for (const char* name : {"Md5Field", "Sha1Field", "Sha256Field"}) {
            const QPalette palette = Find<QLineEdit>(*m_window, name)->palette();
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const double ratio = ContrastRatio(palette.color(group, QPalette::Text),
                                                   palette.color(group, QPalette::Base));
                QVERIFY2(ratio >= MinimumContrast,
                         qPrintable(QStringLiteral("%1 %2: %3:1").arg(moment, name).arg(ratio)));
            }
        }
        // The captions stand on the window's own background.
        const QColor background = m_window->palette().color(m_window->backgroundRole());
        for (const QLabel* caption : m_window->findChildren<QLabel*>()) {
            const double ratio =
                ContrastRatio(caption->palette().color(caption->foregroundRole()), background);
            QVERIFY2(
                ratio >= MinimumContrast,
                qPrintable(
                    QStringLiteral("%1 %2: %3:1").arg(moment, caption->objectName()).arg(ratio)));
        }
    };
    checkFields("before any drop");
    if (QTest::currentTestFailed())
        return;

    const QByteArray content = PatternBytes(4096);
    const std::string file = WriteFile(m_dir, "contrast.bin", content);
    QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Md5));
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
    QCOMPARE(Find<QLineEdit>(*m_window, "Md5Field")->palette().color(QPalette::Base), Green);
    QCOMPARE(Find<QLineEdit>(*m_window, "Sha1Field")->palette().color(QPalette::Base), Yellow);
    checkFields("after a drop");
    if (QTest::currentTestFailed())
        return;

    // What is drawn, not only what the palette says: the digits on the painted background.
    for (const char* name : {"Md5Field", "Sha1Field", "Sha256Field"}) {
        auto* field = Find<QLineEdit>(*m_window, name);
        const Drawn drawn = DrawnField(*field);
        QCOMPARE(drawn.background, field->palette().color(QPalette::Base));
        QVERIFY2(drawn.inkContrast >= MinimumContrast,
                 qPrintable(QStringLiteral("%1 drawn: %2:1").arg(name).arg(drawn.inkContrast)));
    }
}

void AccessibilityTests::noMatchClaimBeforeAnyDrop()
{
    QGuiApplication::clipboard()->setText(QString()); // empty, like a digest that was never made
    Show();
    for (const char* name : {"Md5Field", "Sha1Field", "Sha256Field"}) {
        auto* field = Find<QLineEdit>(*m_window, name);
        QCOMPARE(field->toolTip(), QString());
        QCOMPARE(AccessibleText(field, QAccessible::Description), QString());
    }
}

void AccessibilityTests::matchSaidInWords_data()
{
    QTest::addColumn<QString>("clipboard"); // which digest of the file the clipboard holds
    QTest::addColumn<bool>("md5Matches");
    QTest::addColumn<bool>("sha1Matches");
    QTest::newRow("MD5 on the clipboard") << "md5" << true << false;
    QTest::newRow("SHA-1 on the clipboard, upper case") << "SHA1" << false << true;
    QTest::newRow("SHA-256 on the clipboard") << "sha256" << false << false;
    QTest::newRow("other text on the clipboard") << "other" << false << false;
}

void AccessibilityTests::matchSaidInWords()
{
    QFETCH(QString, clipboard);
    QFETCH(bool, md5Matches);
    QFETCH(bool, sha1Matches);
    Show();
    const QByteArray content = PatternBytes(1000, 7);
    const QHash<QString, QString> digests{
        {"md5", Hex(content, QCryptographicHash::Md5)},
        {"SHA1", Hex(content, QCryptographicHash::Sha1).toUpper()},
        {"sha256", Hex(content, QCryptographicHash::Sha256)},
        {"other", "not a digest"}};
    QGuiApplication::clipboard()->setText(digests.value(clipboard));
    const std::string file = WriteFile(m_dir, "cue.bin", content);
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);

    for (const auto& [name, matches] :
         {std::pair{"Md5Field", md5Matches}, std::pair{"Sha1Field", sha1Matches}}) {
        auto* field = Find<QLineEdit>(*m_window, name);
        const QString cue = matches ? MatchCue : NoMatchCue;
        QCOMPARE(field->palette().color(QPalette::Base), matches ? Green : Yellow);
        QCOMPARE(field->toolTip(), cue);
        QCOMPARE(AccessibleText(field, QAccessible::Description), cue);
    }
    // SHA-256 is never compared, so its yellow claims nothing either way.
    auto* sha256 = Find<QLineEdit>(*m_window, "Sha256Field");
    QCOMPARE(sha256->toolTip(), QString());
    QCOMPARE(AccessibleText(sha256, QAccessible::Description), QString());
}

void AccessibilityTests::wordsFollowEachDrop()
{
    Show();
    const QByteArray content = PatternBytes(500, 3);
    const std::string file = WriteFile(m_dir, "again.bin", content);
    auto* md5 = Find<QLineEdit>(*m_window, "Md5Field");

    QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Md5));
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
    QCOMPARE(md5->toolTip(), MatchCue);

    // A later clipboard change alone recolours nothing, so the words stay too.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QCOMPARE(md5->toolTip(), MatchCue);

    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
    QCOMPARE(md5->palette().color(QPalette::Base), Yellow);
    QCOMPARE(md5->toolTip(), NoMatchCue);
    QCOMPARE(AccessibleText(md5, QAccessible::Description), NoMatchCue);
}

void AccessibilityTests::spokenNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::newRow("HexToggleButton") << "Show hex preview" << QAccessible::Button;
    QTest::newRow("CopyMd5Button") << "Copy MD5" << QAccessible::Button;
    QTest::newRow("CopySha1Button") << "Copy SHA-1" << QAccessible::Button;
    QTest::newRow("CopySha256Button") << "Copy SHA-256" << QAccessible::Button;
    QTest::newRow("GetStatusButton") << "Get status" << QAccessible::Button;
    QTest::newRow("HexPane") << "Hex preview" << QAccessible::EditableText;
    QTest::newRow("FileField") << "File" << QAccessible::EditableText;
    QTest::newRow("Md5Field") << "MD5" << QAccessible::EditableText;
    QTest::newRow("Sha1Field") << "SHA-1" << QAccessible::EditableText;
    QTest::newRow("Sha256Field") << "SHA-256" << QAccessible::EditableText;
    QTest::newRow("EntropyField") << "Entropy" << QAccessible::EditableText;
    QTest::newRow("SizeField") << "Size" << QAccessible::EditableText;
    QTest::newRow("ReportField") << "Report" << QAccessible::EditableText;
    QTest::newRow("FileLabel") << "File" << QAccessible::StaticText;
    QTest::newRow("Md5Label") << "MD5" << QAccessible::StaticText;
    QTest::newRow("Sha1Label") << "SHA1" << QAccessible::StaticText;
    QTest::newRow("Sha256Label") << "SHA256" << QAccessible::StaticText;
    QTest::newRow("EntropyLabel") << "Entropy (est)" << QAccessible::StaticText;
    QTest::newRow("SizeLabel") << "Size" << QAccessible::StaticText;
    QTest::newRow("ReportLabel") << "VT" << QAccessible::StaticText;
}

void AccessibilityTests::spokenNames()
{
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    Show();
    auto* control = Find<QWidget>(*m_window, QTest::currentDataTag());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->role(), role);
}

void AccessibilityTests::spokenNamesAreDistinct()
{
    // Every control that Tab reaches must be told apart by ear, in both window heights; the
    // hex button says which way it switches.
    Show();
    const char* const tabStops[] = {"HexToggleButton",  "CopyMd5Button",   "CopySha1Button",
                                    "CopySha256Button", "GetStatusButton", "FileField",
                                    "Md5Field",         "Sha1Field",       "Sha256Field",
                                    "EntropyField",     "SizeField",       "ReportField"};
    auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    for (const QString expected : {"Hide hex preview", "Show hex preview"}) {
        QSet<QString> names;
        for (const char* name : tabStops)
            names.insert(AccessibleText(Find<QWidget>(*m_window, name), QAccessible::Name));
        QCOMPARE(names.size(), qsizetype(std::size(tabStops)));
        QVERIFY(!names.contains(QString()));
        toggle->click();
        QCOMPARE(AccessibleText(toggle, QAccessible::Name), expected);
    }
}

void AccessibilityTests::captionsNameTheirFields()
{
    Show();
    const std::pair<const char*, const char*> pairs[] = {
        {"FileLabel", "FileField"},       {"Md5Label", "Md5Field"},
        {"Sha1Label", "Sha1Field"},       {"Sha256Label", "Sha256Field"},
        {"EntropyLabel", "EntropyField"}, {"SizeLabel", "SizeField"},
        {"ReportLabel", "ReportField"}};
    for (const auto& [captionName, fieldName] : pairs) {
        auto* caption = Find<QLabel>(*m_window, captionName);
        auto* field = Find<QLineEdit>(*m_window, fieldName);
        QCOMPARE(caption->buddy(), field);
        QCOMPARE(caption->focusPolicy(), Qt::NoFocus);
        // A screen reader finds the caption as the field's label.
        const auto labels =
            QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), caption);
    }
}

void AccessibilityTests::captionShowsAmpersandAsWritten()
{
    // Two captions in the same font and box, one tied to a field and one free: the tie must
    // change nothing that is seen, and make no Alt shortcut.
    QWidget host;
    const auto makeCaption = [&host](int y) {
        auto* caption = new QLabel(&host);
        caption->setTextFormat(Qt::PlainText);
        caption->setFocusPolicy(Qt::NoFocus);
        caption->setText(QStringLiteral("R&D"));
        caption->setGeometry(10, y, 80, 25);
        return caption;
    };
    auto* button = new QPushButton(QStringLiteral("Elsewhere"), &host);
    button->setGeometry(100, 10, 100, 22);
    QLabel* free = makeCaption(10);
    QLabel* tied = makeCaption(40);
    auto* field = new QLineEdit(&host);
    field->setGeometry(100, 40, 100, 22);
    SetCaptionBuddy(tied, field);
    host.resize(220, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    button->setFocus();

    const QImage freeImage = free->grab().toImage();
    QCOMPARE(tied->grab().toImage(), freeImage);
    QCOMPARE(AccessibleText(tied, QAccessible::Name), QString("R&D"));
    QCOMPARE(tied->buddy(), field);
    QTest::keyClick(button, Qt::Key_D, Qt::AltModifier);
    QVERIFY(button->hasFocus());

    // What a bare setBuddy does, to show that both checks can see the difference.
    QLabel* tiedPlainly = makeCaption(70);
    tiedPlainly->setBuddy(field);
    tiedPlainly->show();
    QVERIFY(tiedPlainly->grab().toImage() != freeImage);
    QTest::keyClick(button, Qt::Key_D, Qt::AltModifier);
    QVERIFY(field->hasFocus());
}

void AccessibilityTests::everyActionByKeyboard()
{
    // Only the drop needs the pointer; every action after it is reached with Tab and done with
    // Space or Return, the confirmation box included.
    const QString summary = QStringLiteral("total: 67 / positives: 2  (LastScan: 2018-07-30)");
    Show([summary](const std::string&) -> std::optional<QString> { return summary; });
    const QByteArray content = PatternBytes(300, 11);
    const std::string file = WriteFile(m_dir, "keys.bin", content);
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);

    QVERIFY(TabTo("HexToggleButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(m_window->HexPaneOpen());

    {
        BoxReturner returner;
        QVERIFY(TabTo("CopySha1Button"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(returner.Answered(), 1);
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), Hex(content, QCryptographicHash::Sha1));
    // The window manager hands the window back its activation once the box has gone; the
    // focus is where it was.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(FocusedName(), QString("CopySha1Button"));

    QVERIFY(TabTo("GetStatusButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    auto* report = Find<QLineEdit>(*m_window, "ReportField");
    QTRY_COMPARE(report->text(), summary);

    QVERIFY(TabTo("ReportField"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_opened->urls.size(), 1);
    QVERIFY(m_opened->urls.first().toString().contains(Hex(content, QCryptographicHash::Md5)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter); // the keypad's Enter too
    QCOMPARE(m_opened->urls.size(), 2);
}

QTEST_MAIN(AccessibilityTests)
#include "AccessibilityTest.moc"
