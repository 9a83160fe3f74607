// The window before any drop: every control's place, text, state, colour and font, the frame,
// the position on the screen, the keyboard order and the hex-pane switch.

#include "shell/WindowPlacement.h"

#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

using namespace quillon;
using namespace quillon::test;

namespace {

// The window's widget children in the order the window creates them; QObject::children() keeps
// insertion order, so controlsAreCreatedInOrder can compare against this list directly, and
// noControlHasFocusAtStart reuses it to visit every control.
const QStringList CreationOrder{
    "HexToggleButton", "CopyMd5Button", "CopySha1Button", "CopySha256Button", "GetStatusButton",
    "HexPane",         "FileLabel",     "FileField",      "Md5Label",         "Md5Field",
    "Sha1Label",       "Sha1Field",     "Sha256Label",    "Sha256Field",      "EntropyLabel",
    "EntropyField",    "SizeLabel",     "SizeField",      "ReportLabel",      "ReportField"};

// Tries each control kind in turn and returns the text the user sees; a QTextEdit gives its plain
// text, not its HTML.
QString TextOf(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QPushButton*>(control))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(control))
        return field->text();
    if (const auto* pane = qobject_cast<const QTextEdit*>(control))
        return pane->toPlainText();
    // A kind outside the four gets a marker string rather than an empty one, so a QCOMPARE against
    // an expected empty field text fails instead of passing by accident.
    return QStringLiteral("<unknown kind>");
}

// Gives an empty name when nothing has focus, so tab-order comparisons show an empty stop rather
// than dereferencing null.
QString FocusedName()
{
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

// Sends the key to the focused widget, or to the window when nothing has focus yet (the state at
// start), so the first press enters the tab chain from outside it.
void PressTab(QWidget& window, bool backwards)
{
    QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    // Qt delivers Shift+Tab as Key_Backtab, so the reverse step sends that key with Shift held.
    if (backwards)
        QTest::keyClick(receiver, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(receiver, Qt::Key_Tab);
}

/// Records whether the program had an icon when the window it watches was first painted.
class FirstPaintWatcher : public QObject {
public:
    // Set once, by the first Paint only; later paints leave both flags as they were.
    bool painted = false;
    // Whether the application icon was already set at the moment of that first paint.
    bool hadIcon = false;

    // Returns false so the paint still reaches the window; the filter only watches.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            hadIcon = !QApplication::windowIcon().isNull();
        }
        return false;
    }
};

} // namespace

// Each test runs against the fixture's window, built fresh in init and destroyed in cleanup, so
// every test function starts from a window that has had no drop and no toggle.
class MainWindowTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsBeforeAnyDrop_data();
    void controlsBeforeAnyDrop();
    void controlsAreCreatedInOrder();
    void digestFieldsStartYellow_data();
    void digestFieldsStartYellow();
    void windowFrameAndSize();
    void programIdentity();
    void iconFollowsTheFirstFrame();
    void centredOnPrimaryScreen();
    void centringFormula_data();
    void centringFormula();
    void fonts();
    void captionsFitTheirBoxes();
    void noControlHasFocusAtStart();
    void tabOrder_data();
    void tabOrder();
    void spaceActivatesFocusedButton();
    void focusReturnsAfterAnotherWindowWasActive();
    void hexToggleSwitchesHeightAndCaption();
    void fullDumpFitsThePane();

private:
};

// The temporary directory must exist because tabOrder and fullDumpFitsThePane write files into it;
// ConfigureApplication is applied once, before any window is built.
void MainWindowTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
}

void MainWindowTests::init()
{
    // A new OpenedAddresses record per test, so nothing recorded by one test carries into the
    // next.
    m_opened = std::make_shared<OpenedAddresses>();
    Show();
}

void MainWindowTests::cleanup()
{
    // Destroying the window here lets the next init's Show build a new one.
    m_window.reset();
}

void MainWindowTests::controlsBeforeAnyDrop_data()
{
    // Each row's tag is the control's object name, which the test uses to find it; the boxes are
    // in window coordinates.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    const QString button = "QPushButton", label = "QLabel", field = "QLineEdit", pane = "QTextEdit";
    QTest::newRow("HexToggleButton")
        << button << QRect(490, 30, 90, 22) << "Hex preview >>" << true;
    QTest::newRow("CopyMd5Button") << button << QRect(490, 60, 90, 22) << "Copy" << true;
    QTest::newRow("CopySha1Button") << button << QRect(490, 90, 90, 22) << "Copy" << true;
    QTest::newRow("CopySha256Button") << button << QRect(490, 120, 90, 22) << "Copy" << true;
    // "Get status" stays disabled until a drop is accepted.
    QTest::newRow("GetStatusButton") << button << QRect(490, 180, 90, 22) << "Get status" << false;
    // The pane's top at y=240 lies below the 230-pixel window, so it is out of sight until the hex
    // toggle grows the window.
    QTest::newRow("HexPane") << pane << QRect(15, 240, 565, 252) << "Hex header preview pane"
                             << false;
    QTest::newRow("FileLabel") << label << QRect(20, 34, 40, 25) << "File" << true;
    QTest::newRow("FileField") << field << QRect(70, 30, 399, 22) << "Just drag a file here."
                               << true;
    QTest::newRow("Md5Label") << label << QRect(20, 64, 40, 25) << "MD5" << true;
    QTest::newRow("Md5Field") << field << QRect(70, 60, 399, 22) << "" << true;
    QTest::newRow("Sha1Label") << label << QRect(20, 94, 40, 25) << "SHA1" << true;
    QTest::newRow("Sha1Field") << field << QRect(70, 90, 399, 22) << "" << true;
    QTest::newRow("Sha256Label") << label << QRect(20, 124, 40, 25) << "SHA256" << true;
    QTest::newRow("Sha256Field") << field << QRect(70, 120, 399, 22) << "" << true;
    QTest::newRow("EntropyLabel") << label << QRect(240, 154, 70, 25) << "Entropy (est)" << true;
    QTest::newRow("EntropyField") << field << QRect(320, 150, 149, 22) << "" << true;
    QTest::newRow("SizeLabel") << label << QRect(20, 154, 40, 25) << "Size" << true;
    QTest::newRow("SizeField") << field << QRect(70, 150, 110, 22) << "" << true;
    QTest::newRow("ReportLabel") << label << QRect(20, 184, 40, 25) << "VT" << true;
    QTest::newRow("ReportField") << field << QRect(70, 180, 399, 22) << "" << true;
}

void MainWindowTests::controlsBeforeAnyDrop()
{
    QFETCH(QString, kind);
    QFETCH(QRect, box);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // The row's data tag doubles as the object name to look up.
    const QByteArray name = QTest::currentDataTag();
    const QWidget* control = Find<QWidget>(*m_window, name.constData());

    // Compares the exact class name, so a subclass of the expected kind fails.
    QCOMPARE(control->metaObject()->className(), kind);
    // The control's parent must be the window itself, which is what makes its geometry comparable
    // with the window-relative box.
    QCOMPARE(control->parentWidget(), m_window.get());
    QCOMPARE(control->geometry(), box);
    QCOMPARE(TextOf(control), text);
    QCOMPARE(control->isEnabled(), enabled);
    QVERIFY(!control->acceptDrops()); // drops over a control go to the window

    // Each kind has its own checks: labels take no focus and no frame, fields are read-only but
    // reachable by Tab, and the pane is read-only without wrapping.
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignTop);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
    } else if (const auto* field = qobject_cast<const QLineEdit*>(control)) {
        QVERIFY(field->isReadOnly());
        QVERIFY(field->hasFrame());
        QVERIFY(field->focusPolicy() & Qt::TabFocus);
    } else if (const auto* pane = qobject_cast<const QTextEdit*>(control)) {
        QVERIFY(pane->isReadOnly());
        QCOMPARE(pane->lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
    // Only the hex toggle carries a tooltip among the rows checked here.
    if (name == "HexToggleButton")
        QCOMPARE(control->toolTip(), QString("Hex view of the first 256 bytes"));
}

void MainWindowTests::controlsAreCreatedInOrder()
{
    QStringList children;
    for (const QObject* child : m_window->children()) {
        // Only widgets count; other QObject children of the window would otherwise enter the list.
        if (child->isWidgetType())
            children.append(child->objectName());
    }
    QCOMPARE(children, CreationOrder);
}

void MainWindowTests::digestFieldsStartYellow_data()
{
    // The three digest fields start yellow and the rest keep the style's colour.
    QTest::addColumn<bool>("yellow");
    QTest::newRow("Md5Field") << true;
    QTest::newRow("Sha1Field") << true;
    QTest::newRow("Sha256Field") << true;
    QTest::newRow("FileField") << false;
    QTest::newRow("EntropyField") << false;
    QTest::newRow("SizeField") << false;
    QTest::newRow("ReportField") << false;
}

void MainWindowTests::digestFieldsStartYellow()
{
    QFETCH(bool, yellow);
    const auto* field = Find<QLineEdit>(*m_window, QTest::currentDataTag());
    const QColor base = field->palette().color(QPalette::Base);
    // Yellow comes from the fixture; the comparison checks both directions, so a non-digest field
    // that turns yellow fails as well.
    QCOMPARE(base == Yellow, yellow);
    if (!yellow) { // the style's own look for a field, untouched
        // The application palette for the field's class is the style's default, so any custom Base
        // or Text colour on a non-digest field shows up here.
        QCOMPARE(base, QApplication::palette(field).color(QPalette::Base));
        QCOMPARE(field->palette().color(QPalette::Text),
                 QApplication::palette(field).color(QPalette::Text));
    }
    // The coloured fields' text is checked for contrast in every theme by the accessibility tests.
}

void MainWindowTests::windowFrameAndSize()
{
    QCOMPARE(m_window->objectName(), QString("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QString("Quillon 1.21c"));
    QVERIFY(m_window->isWindow());
    QVERIFY(m_window->isVisible());
    // Minimum and maximum equal to the size pin the window at 600 by 230.
    QCOMPARE(m_window->size(), QSize(600, 230));
    QCOMPARE(m_window->minimumSize(), QSize(600, 230)); // the user cannot resize it
    QCOMPARE(m_window->maximumSize(), QSize(600, 230));

    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // With CustomizeWindowHint, only the hints asked for appear, which is why the minimise and
    // maximise buttons must be absent.
    QVERIFY(flags & Qt::CustomizeWindowHint); // only the buttons asked for
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_window->windowState(), Qt::WindowNoState);

    QVERIFY(m_window->autoFillBackground());
    // The window fills its background with the application palette's Button colour.
    QCOMPARE(m_window->palette().color(m_window->backgroundRole()),
             QApplication::palette().color(QPalette::Button));
    QCOMPARE(m_window->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(m_window->testAttribute(Qt::WA_AlwaysShowToolTips));
}

void MainWindowTests::programIdentity()
{
    QCOMPARE(QApplication::applicationName(), QString("Quillon"));
    QCOMPARE(QApplication::applicationVersion(), QString(QUILLON_PROJECT_VERSION));
    // The desktop matches the window to the installed entry by this name.
    QCOMPARE(QGuiApplication::desktopFileName(), QString("org.quillon.Quillon"));
    // The desktop entry must exist in the source tree's packaging directory under the same name
    // the program reports.
    QVERIFY(QFileInfo::exists(QStringLiteral(QUILLON_SOURCE_DIR "/packaging/") +
                              QGuiApplication::desktopFileName() + ".desktop"));
    // The icon may be set after the first frame, so the test waits for it instead of checking at
    // once.
    QTRY_VERIFY(!m_window->windowIcon().isNull());
    const QIcon icon = m_window->windowIcon();
    // The 32-pixel request must come back at exactly that size, and a 128-pixel one must not be
    // empty.
    QCOMPARE(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
    QVERIFY(!icon.pixmap(QSize(128, 128)).isNull());
}

void MainWindowTests::iconFollowsTheFirstFrame()
{
    // The window's first frame does not wait for the icon's drawing to be read; the icon
    // comes right after it.
    m_window.reset();
    QCoreApplication::sendPostedEvents(); // an icon queued after the fixture's window comes now
    // Clearing the application icon keeps one left over from an earlier window from satisfying the
    // first-paint check.
    QApplication::setWindowIcon(QIcon());
    // A lookup that answers with an empty optional keeps this window away from any network.
    MainWindow window(LookupEndpoints{}, [](const std::string&, const LookupEndpoints&) {
        return std::optional<QString>();
    });
    // The icon is scheduled before the window is shown, so its drawing competes with the first
    // frame.
    SetIconOnceDrawn(window);
    // The watcher goes on before ShowCentred so it cannot miss the first Paint.
    FirstPaintWatcher watcher;
    window.installEventFilter(&watcher);
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(watcher.painted);
    // At the first paint there was no icon yet; only afterwards does one arrive.
    QVERIFY(!watcher.hadIcon);
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(window.windowIcon().pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

void MainWindowTests::centredOnPrimaryScreen()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = m_window->frameGeometry().size();
    // The leftover space is halved and added to the screen's origin; std::min clamps the leftover
    // at zero, so a window larger than the screen lands on the screen's corner rather than at a
    // negative position.
    const QPoint expected(
        screen.x() + (screen.width() - std::min(screen.width(), outer.width())) / 2,
        screen.y() + (screen.height() - std::min(screen.height(), outer.height())) / 2);
    QCOMPARE(m_window->frameGeometry().topLeft(), expected);
}

void MainWindowTests::centringFormula_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("topLeft");
    // (1024-602)/2 = 211 and (768-251)/2 = 258.5, which integer division rounds down to 258.
    QTest::newRow("framed window on 1024 x 768")
        << QRect(0, 0, 1024, 768) << QSize(602, 251) << QPoint(211, 258);
    // (1025-600)/2 = 212 and (769-230)/2 = 269, both halves rounded down.
    QTest::newRow("odd leftover rounds down")
        << QRect(0, 0, 1025, 769) << QSize(600, 230) << QPoint(212, 269);
    QTest::newRow("exactly the screen") << QRect(0, 0, 600, 230) << QSize(600, 230) << QPoint(0, 0);
    // Both sides are larger than the screen, so both leftovers clamp to zero.
    QTest::newRow("larger than the screen")
        << QRect(0, 0, 500, 200) << QSize(602, 531) << QPoint(0, 0);
    // Only the width overflows: x clamps to 0, while y is (800-531)/2 = 134.
    QTest::newRow("wider only") << QRect(0, 0, 500, 800) << QSize(602, 531) << QPoint(0, 134);
    // The screen's origin carries through: 1920 + (1920-600)/2 = 2580 and (1080-230)/2 = 425.
    QTest::newRow("screen right of another")
        << QRect(1920, 0, 1920, 1080) << QSize(600, 230) << QPoint(2580, 425);
}

void MainWindowTests::centringFormula()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, outer);
    QFETCH(QPoint, topLeft);
    // CentredTopLeft is checked alone here, apart from any real screen, for each row.
    QCOMPARE(CentredTopLeft(screen, outer), topLeft);
}

void MainWindowTests::fonts()
{
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // Points become pixels at the screen's logical DPI; at 96 dpi, 8 points is 10.67 pixels,
    // rounded to 11, and 10 points rounds to 13.
    const int eightPoints = qRound(8 * dpi / 72);
    const int tenPoints = qRound(10 * dpi / 72);
    const QString desktopSans =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    // Whether MS Sans Serif is installed decides which family the request should resolve to.
    const bool haveMsSansSerif = QFontDatabase::families().contains("MS Sans Serif");

    // The SHA-256 field's font serves as the reference that all the fields must share.
    const QFont fieldFont = Find<QWidget>(*m_window, "Sha256Field")->font();
    for (const char* name : {"FileField", "Md5Field", "Sha1Field", "Sha256Field", "EntropyField",
                             "SizeField", "ReportField", "FileLabel", "EntropyLabel"}) {
        const QFont font = Find<QWidget>(*m_window, name)->font();
        // The requested family always names MS Sans Serif first, while QFontInfo gives what the
        // system actually resolved it to.
        QCOMPARE(font.families().value(0), QString("MS Sans Serif"));
        QCOMPARE(QFontInfo(font).family(),
                 haveMsSansSerif ? QString("MS Sans Serif") : desktopSans);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        // A caption may be made smaller to fit its box, and the fields smaller or narrower to
        // show a whole digest in theirs (text_fit_test), never larger; the fields share one font.
        QVERIFY(font.pixelSize() <= eightPoints);
        if (QByteArray(name).endsWith("Field"))
            QCOMPARE(font, fieldFont);
    }
    if (haveMsSansSerif) // the design's own face fits as it is
        QCOMPARE(fieldFont.pixelSize(), eightPoints);

    const QFont hex = Find<QTextEdit>(*m_window, "HexPane")->font();
    // The pane asks for Consolas first, but whatever it resolves to must be fixed-pitch, so the
    // hex columns line up.
    QCOMPARE(hex.families().value(0), QString("Consolas"));
    QVERIFY2(QFontInfo(hex).fixedPitch(), qPrintable(QFontInfo(hex).family()));
    // The exact 10-point size is required only when Consolas itself is present; a substitute may
    // be smaller.
    if (QFontDatabase::families().contains("Consolas"))
        QCOMPARE(hex.pixelSize(), tenPoints);
    else
        QVERIFY(hex.pixelSize() <= tenPoints);

    // Buttons keep the desktop's face; only its size may give way to a caption.
    for (const char* name : {"HexToggleButton", "CopyMd5Button", "GetStatusButton"}) {
        const QFont font = Find<QWidget>(*m_window, name)->font();
        // Buttons must resolve to the same family as the application font and be no larger in
        // pixels.
        QCOMPARE(QFontInfo(font).family(), QFontInfo(QApplication::font()).family());
        QVERIFY(QFontInfo(font).pixelSize() <= QFontInfo(QApplication::font()).pixelSize());
    }
}

void MainWindowTests::captionsFitTheirBoxes()
{
    for (const char* name : {"FileLabel", "Md5Label", "Sha1Label", "Sha256Label", "EntropyLabel",
                             "SizeLabel", "ReportLabel"}) {
        const auto* label = Find<QLabel>(*m_window, name);
        // Each caption's advance in its own font must fit the label's width, or the text would be
        // clipped.
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width(),
                 name);
    }
    const auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    // Every button caption is measured with the toggle's font and width, which stand in for the
    // other buttons since all four share the 90-pixel width.
    for (const QString caption : {"Hex preview >>", "Hex preview <<", "Get status", "Copy"})
        QVERIFY2(QFontMetrics(toggle->font()).horizontalAdvance(caption) < toggle->width(),
                 qPrintable(caption));
}

void MainWindowTests::noControlHasFocusAtStart()
{
    // The window is active, yet none of its controls may hold focus.
    QVERIFY(m_window->isActiveWindow());
    for (const QString& name : CreationOrder)
        QVERIFY2(!Find<QWidget>(*m_window, name.toLatin1().constData())->hasFocus(),
                 qPrintable(name));
}

void MainWindowTests::tabOrder_data()
{
    QTest::addColumn<bool>("loaded"); // an accepted drop enables "Get status"
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QStringList>("stops");

    // Labels and the hidden pane take no focus, so these eleven controls are the whole chain while
    // "Get status" is disabled.
    const QStringList withoutStatus{"HexToggleButton",  "CopyMd5Button", "CopySha1Button",
                                    "CopySha256Button", "FileField",     "Md5Field",
                                    "Sha1Field",        "Sha256Field",   "EntropyField",
                                    "SizeField",        "ReportField"};
    QStringList withStatus = withoutStatus;
    // Index 4 places "Get status" right after the SHA-256 copy button.
    withStatus.insert(4, "GetStatusButton");
    // Appending the first two stops makes the walk wrap around and check that the order repeats:
    // 13 presses without "Get status", 14 with it.
    const auto twiceRound = [](QStringList stops) { return stops + stops.mid(0, 2); };
    const auto reversed = [](QStringList stops) {
        std::reverse(stops.begin(), stops.end());
        return stops;
    };
    QTest::newRow("Tab, Get status disabled") << false << false << twiceRound(withoutStatus);
    QTest::newRow("Tab, Get status enabled") << true << false << twiceRound(withStatus);
    QTest::newRow("Shift+Tab, Get status disabled")
        << false << true << twiceRound(reversed(withoutStatus));
    QTest::newRow("Shift+Tab, Get status enabled")
        << true << true << twiceRound(reversed(withStatus));
}

void MainWindowTests::tabOrder()
{
    QFETCH(bool, loaded);
    QFETCH(bool, backwards);
    QFETCH(QStringList, stops);
    if (loaded) {
        // A 64-byte file is dropped first so that "Get status" is enabled and joins the chain.
        const std::string file = WriteFile(m_dir, "tab.bin", PatternBytes(64));
        QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
        QVERIFY(Find<QPushButton>(*m_window, "GetStatusButton")->isEnabled());
    }
    QStringList visited;
    // Nothing has focus at start, so the first press lands on the first expected stop.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        PressTab(*m_window, backwards);
        visited.append(FocusedName());
    }
    QCOMPARE(visited, stops);
}

void MainWindowTests::spaceActivatesFocusedButton()
{
    PressTab(*m_window, false);
    QCOMPARE(FocusedName(), QString("HexToggleButton"));
    // Space on the focused toggle must act like a click, opening the pane and growing the window
    // to 510 pixels.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(m_window->HexPaneOpen());
    QCOMPARE(m_window->height(), 510);
}

void MainWindowTests::focusReturnsAfterAnotherWindowWasActive()
{
    PressTab(*m_window, false);
    PressTab(*m_window, false);
    QCOMPARE(FocusedName(), QString("CopyMd5Button"));

    // The other window lives only for this test and goes away when it returns.
    QWidget other;
    other.setObjectName("OtherWindow");
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!m_window->isActiveWindow());

    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Reactivating the window must restore the focus it had before, not reset it to the first
    // stop.
    QCOMPARE(FocusedName(), QString("CopyMd5Button"));
}

void MainWindowTests::hexToggleSwitchesHeightAndCaption()
{
    auto* toggle = Find<QPushButton>(*m_window, "HexToggleButton");
    const auto* pane = Find<QTextEdit>(*m_window, "HexPane");
    // The window's position is recorded so each toggle can be checked not to move it.
    const QPoint topLeft = m_window->pos();
    QVERIFY(!m_window->rect().intersects(pane->geometry())); // out of sight while collapsed
    QVERIFY(!pane->isVisible());                             // and hidden, from screen readers too

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(m_window->size(), QSize(600, 510));
    // Expanded, the window is still fixed-size, only at the new height.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QCOMPARE(toggle->text(), QString("Hex preview <<"));
    QCOMPARE(m_window->pos(), topLeft);
    QVERIFY(m_window->rect().contains(pane->geometry()));
    QVERIFY(pane->isVisible());
    QCOMPARE(pane->toPlainText(), QString("Hex header preview pane"));
    QCOMPARE(toggle->toolTip(), QString("Hex view of the first 256 bytes"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(m_window->size(), QSize(600, 230));
    QCOMPARE(toggle->text(), QString("Hex preview >>"));
    QCOMPARE(m_window->pos(), topLeft);
    QVERIFY(!pane->isVisible());
    QCOMPARE(toggle->toolTip(), QString("Hex view of the first 256 bytes"));
}

void MainWindowTests::fullDumpFitsThePane()
{
    // The pane takes no input, so all sixteen lines must show without scrolling.
    const std::string file = WriteFile(m_dir, "dump.bin", PatternBytes(256));
    QVERIFY(DropUriList(*m_window, FileUri(file), QPoint(300, 100)).dropAccepted);
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    auto* pane = Find<QTextEdit>(*m_window, "HexPane");
    // Sixteen lines are separated by fifteen newlines.
    QCOMPARE(pane->toPlainText().count('\n'), 15);
    // Waits until the document is laid out; before that, the scroll-bar ranges would read zero
    // whether or not the text fits.
    QTRY_VERIFY(pane->document()->size().width() > 0);
    QCOMPARE(pane->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(pane->verticalScrollBar()->maximum(), 0);
    QVERIFY(!pane->horizontalScrollBar()->isVisible());
    QVERIFY(!pane->verticalScrollBar()->isVisible());
}

// QTEST_MAIN provides main, and the moc include is needed because the class with Q_OBJECT is
// declared in this .cpp file.
QTEST_MAIN(MainWindowTests)
#include "MainWindowTest.moc"
