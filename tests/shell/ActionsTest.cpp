// Every user action on the real window: drops delivered through the platform's drop path,
// the clipboard colouring, the Copy buttons with their confirmation, and the web report.

#include "analysis/FileAnalysis.h"

#include "DropSimulation.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quillon;
using namespace quillon::test;

namespace {

/// Sixteen byte values repeated: an entropy of exactly 4 bits per byte in any sample that
/// covers whole repetitions.
QByteArray SixteenValues(qsizetype size)
{
    // Uninitialized is enough because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 16);
    return bytes;
}

// The Base colour is the fill that the window sets to Green or Yellow after a drop.
QColor BaseOf(const QWidget& window, const char* name)
{
    return Find<QLineEdit>(window, name)->palette().color(QPalette::Base);
}

/// Takes away this thread's right to read any file regardless of its mode, as root has it;
/// threads started meanwhile inherit the loss. Gives it back when it goes out of scope.
class WithoutReadOverride {
public:
    // Saves the current capability sets first; if capget fails, m_active stays false and the
    // destructor restores nothing.
    WithoutReadOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Only the effective set of the first word is reduced: both capability numbers are below
        // 32, and the permitted set is kept so the saved sets can be put back.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        const __u32 mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        reduced[0].effective &= ~mask;
        // m_active is true only when the reduction took effect, so a failed capset never triggers
        // a restore.
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Puts back the saved sets, but only when the constructor actually changed them.
    ~WithoutReadOverride()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // Copies are deleted so that two objects can never restore the same saved sets.
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    // Version 3 of the header expects two data structs; pid 0 names the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

} // namespace

// The fixture supplies m_window, m_dir for test files and m_opened, where addresses opened by the
// window are recorded.
class ActionsTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedDropFillsEveryField_data();
    void acceptedDropFillsEveryField();
    void rejectedDropChangesNothing_data();
    void rejectedDropChangesNothing();
    void dropIsTakenAnywhereOverTheWindow_data();
    void dropIsTakenAnywhereOverTheWindow();
    void numbersIgnoreTheLocale();
    void markupInTheFileIsShownAsText();
    void unreadableFileGivesNeutralValues();
    void clipboardColouring_data();
    void clipboardColouring();
    void laterClipboardChangesDoNotRecolour();
    void copyButtonsBeforeAnyDropDoNothing();
    void copyButtonCopiesAndConfirms_data();
    void copyButtonCopiesAndConfirms();
    void webReport_data();
    void webReport();
    void webReportOncePerRelease();

private:
    // Writes the content under the test's temporary directory and returns the path as bytes, which
    // keeps names that are not UTF-8.
    std::string Write(const QByteArray& name, const QByteArray& content)
    {
        return WriteFile(m_dir, name, content);
    }
    // Delivers the file as a one-line uri-list ending in CRLF at a point over the fields and
    // reports whether the drop was accepted.
    bool Drop(const std::string& path)
    {
        return DropUriList(*m_window, FileUri(path) + "\r\n", QPoint(300, 100)).dropAccepted;
    }
};

void ActionsTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
}

// The clipboard text is no digest, so after a drop every field stays Yellow unless a row sets its
// own clipboard; each test gets a fresh address record and a new window.
void ActionsTests::init()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing to compare"));
    m_opened = std::make_shared<OpenedAddresses>();
    Show();
}

// Destroying the window makes each test start from an empty one.
void ActionsTests::cleanup()
{
    m_window.reset();
}

void ActionsTests::acceptedDropFillsEveryField_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qsizetype>("size");
    // 16 bytes is the lower bound; the 15-byte row of rejectedDropChangesNothing is refused.
    QTest::newRow("16 bytes, the smallest accepted") << QByteArray("small.bin") << qsizetype(16);
    QTest::newRow("1008 bytes") << QByteArray("plain.bin") << qsizetype(1008);
    QTest::newRow("name not UTF-8") << QByteArray("caf\xe9-\xff\x80.bin") << qsizetype(64);
    QTest::newRow("space, hash and percent") << QByteArray("a b#c%d.bin") << qsizetype(64);
    QTest::newRow("line feed in the name") << QByteArray("line\nfeed.bin") << qsizetype(64);
    QTest::newRow("name that looks escaped") << QByteArray("%41%0A.bin") << qsizetype(64);
    // One byte under SizeCeiling is accepted; a file of exactly SizeCeiling bytes is refused
    // further down.
    QTest::newRow("largest accepted") << QByteArray("large.bin") << qsizetype(SizeCeiling - 1);
}

void ActionsTests::acceptedDropFillsEveryField()
{
    QFETCH(QByteArray, name);
    QFETCH(qsizetype, size);
    // Every size here is a multiple of 16, so the entropy field reads 4.000 in each row.
    const QByteArray content = SixteenValues(size);
    const std::string path = Write(name, content);
    // Qt's directory removal cannot spell a name that is not UTF-8; the test removes its own.
    const auto remove = qScopeGuard([&] { ::unlink(path.c_str()); });

    QVERIFY(Drop(path));
    const QWidget& w = *m_window;
    // The field shows the path decoded with the local file-name encoding, which is how a name that
    // is not UTF-8 is expected to appear.
    QCOMPARE(Find<QLineEdit>(w, "FileField")->text(),
             QFile::decodeName(QByteArray::fromStdString(path)));
    QCOMPARE(Find<QLineEdit>(w, "SizeField")->text(), QString::number(size));
    QCOMPARE(Find<QLineEdit>(w, "Md5Field")->text(), Hex(content, QCryptographicHash::Md5));
    QCOMPARE(Find<QLineEdit>(w, "Sha1Field")->text(), Hex(content, QCryptographicHash::Sha1));
    QCOMPARE(Find<QLineEdit>(w, "Sha256Field")->text(), Hex(content, QCryptographicHash::Sha256));
    QCOMPARE(Find<QLineEdit>(w, "EntropyField")->text(), QString("4.000"));
    // A fresh drop clears the earlier report and enables Get status.
    QCOMPARE(Find<QLineEdit>(w, "ReportField")->text(), QString());
    QVERIFY(Find<QPushButton>(w, "GetStatusButton")->isEnabled());
    // The clipboard set in init matches no digest, so all three fields are Yellow.
    QCOMPARE(BaseOf(w, "Md5Field"), Yellow);
    QCOMPARE(BaseOf(w, "Sha1Field"), Yellow);
    QCOMPARE(BaseOf(w, "Sha256Field"), Yellow);

    // The pane gets the dump when the window is expanded.
    m_window->ToggleHexPane();
    const QStringList lines = Find<QTextEdit>(w, "HexPane")->toPlainText().split('\n');
    // A line holds 16 bytes and the pane shows at most 16 lines: 16 bytes give 1 line, 1008 bytes
    // give min(16, 63) = 16.
    QCOMPARE(lines.size(), int(std::min<qsizetype>(16, size / 16)));
    // Eight hex digits of offset, three spaces, 16 bytes as two hex digits and a space each, a
    // tab, then the text column, where bytes 0 to 15 appear as 16 spaces.
    QCOMPARE(lines.first(),
             QString("00000000   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \t") +
                 QString(16, ' '));
    // The last line's offset is (lines - 1) * 16; with 16 lines that is 000000F0.
    QCOMPARE(lines.last().left(8), QString::asprintf("%08X", int(lines.size() - 1) * 16));
    // The window's stored digests must agree with the shown text.
    QCOMPARE(m_window->Digests().Md5Hex, Hex(content, QCryptographicHash::Md5).toStdString());
}

void ActionsTests::rejectedDropChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    // A passing drag is judged by what it offers (a file list, copying): the pointer shows the
    // copy effect. What the list names is known only at the drop, which may still refuse it.
    QTest::addColumn<bool>("dragWelcome");
    QTest::addColumn<bool>("dropTaken"); // the source is told of a copy

    // The first seven rows are told of a copy even though the window keeps its fields; the http,
    // other host and move only rows are ignored.
    QTest::newRow("15 bytes") << "15 bytes" << true << true;
    QTest::newRow("empty file") << "empty" << true << true;
    QTest::newRow("too large") << "ceiling" << true << true;
    QTest::newRow("folder") << "folder" << true << true;
    QTest::newRow("missing file") << "missing" << true << true;
    QTest::newRow("two files") << "two files" << true << true;
    QTest::newRow("FIFO") << "fifo" << true << true;
    QTest::newRow("http address") << "http" << true << false;
    QTest::newRow("other host") << "other host" << true << false;
    QTest::newRow("move only") << "move only" << false << false;
}

void ActionsTests::rejectedDropChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(bool, dragWelcome);
    QFETCH(bool, dropTaken);

    // A file is loaded first, so that a change of any field would show.
    QVERIFY(Drop(Write("loaded.bin", PatternBytes(300))));
    Find<QLineEdit>(*m_window, "ReportField")->setText(QStringLiteral("earlier summary text"));
    // Snapshot of every field so that any change caused by the refused drop is caught.
    const Screen before = ReadScreen(*m_window);
    const DigestSet digests = m_window->Digests();

    const std::string good = Write("good.bin", PatternBytes(100, 7));
    QByteArray payload;
    // Unless a row says otherwise, the drag offers copy and move, as a file manager does.
    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    if (kind == "15 bytes")
        payload = FileUri(Write("fifteen.bin", PatternBytes(15)));
    else if (kind == "empty")
        payload = FileUri(Write("empty.bin", QByteArray()));
    else if (kind == "ceiling")
        payload = FileUri(Write("ceiling.bin", QByteArray(SizeCeiling, 'x')));
    else if (kind == "folder")
        payload = FileUri(QFile::encodeName(m_dir.path()).toStdString());
    else if (kind == "missing")
        payload = FileUri(QFile::encodeName(m_dir.filePath("absent.bin")).toStdString());
    else if (kind == "two files")
        payload = FileUri(good) + "\r\n" + FileUri(Write("other.bin", PatternBytes(100, 8)));
    else if (kind == "fifo") {
        const QByteArray fifo = QFile::encodeName(m_dir.filePath("fifo"));
        // A FIFO left from an earlier run in the same directory is accepted as it is.
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 || errno == EEXIST);
        payload = FileUri(fifo.toStdString());
    } else if (kind == "http")
        payload = "http://127.0.0.1/good.bin";
    else if (kind == "other host")
        payload = "file://elsewhere" + FileUri(good).mid(7);
    else if (kind == "move only") {
        payload = FileUri(good);
        // With only a move offered, the drag is not welcome, since the window takes copies only.
        actions = Qt::MoveAction;
    }

    const DropOutcome outcome = DropUriList(*m_window, payload + "\r\n", QPoint(300, 100), actions);
    QCOMPARE(outcome.enterAccepted, dragWelcome);
    // No read of the drop data may happen before the drop itself.
    QCOMPARE(outcome.readsBeforeDrop, 0);
    QCOMPARE(outcome.action, dropTaken ? Qt::CopyAction : Qt::IgnoreAction);
    // Neither the screen nor the stored digests may change on a refused drop.
    QVERIFY(ReadScreen(*m_window) == before);
    QCOMPARE(m_window->Digests().Md5Hex, digests.Md5Hex);
    QCOMPARE(m_window->Digests().Sha256Hex, digests.Sha256Hex);
}

void ActionsTests::dropIsTakenAnywhereOverTheWindow_data()
{
    QTest::addColumn<QPoint>("where");
    QTest::newRow("window background") << QPoint(5, 5);
    QTest::newRow("label") << QPoint(30, 40);
    QTest::newRow("field") << QPoint(300, 100);
    QTest::newRow("button") << QPoint(530, 70);
    QTest::newRow("disabled button") << QPoint(530, 190);
    QTest::newRow("hex pane") << QPoint(100, 300);
}

void ActionsTests::dropIsTakenAnywhereOverTheWindow()
{
    QFETCH(QPoint, where);
    // Opening the hex pane makes the window 510 high, so the hex pane point lies inside the
    // window.
    QTest::mouseClick(Find<QPushButton>(*m_window, "HexToggleButton"), Qt::LeftButton);
    QCOMPARE(m_window->height(), 510);
    // Every point except the background one must lie over a child widget, so that each row really
    // drops onto a control.
    QVERIFY(m_window->childAt(where) != nullptr || where == QPoint(5, 5));

    const QByteArray content = PatternBytes(500, 3);
    const DropOutcome outcome =
        DropUriList(*m_window, FileUri(Write("anywhere.bin", content)), where,
                    Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    QVERIFY(outcome.enterAccepted);
    QVERIFY(outcome.dropAccepted);
    QCOMPARE(outcome.action, Qt::CopyAction); // never a move: the source keeps its file
    QCOMPARE(Find<QLineEdit>(*m_window, "Sha1Field")->text(),
             Hex(content, QCryptographicHash::Sha1));
}

void ActionsTests::numbersIgnoreTheLocale()
{
    // German writes 1.008 and 4,000; the fields never do.
    const QLocale previous;
    // Both Qt's default locale and the C library's numeric locale are switched, so neither kind of
    // formatting may leak into the fields.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // points into.
    const char* const previousC = std::setlocale(LC_NUMERIC, nullptr);
    const std::string savedC = previousC ? previousC : "C";
    std::setlocale(LC_NUMERIC,
                   "de_DE.UTF-8"); // may be missing; Qt's default locale still is German
    // The guard puts both locales back even when a check below ends the test early.
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(previous);
        std::setlocale(LC_NUMERIC, savedC.c_str());
    });

    // 1008 bytes is 63 runs of the sixteen values, so a German locale would show 1.008 and 4,000.
    QVERIFY(Drop(Write("locale.bin", SixteenValues(1008))));
    QCOMPARE(Find<QLineEdit>(*m_window, "SizeField")->text(), QString("1008"));
    QCOMPARE(Find<QLineEdit>(*m_window, "EntropyField")->text(), QString("4.000"));
}

void ActionsTests::markupInTheFileIsShownAsText()
{
    // 57 bytes of markup, so the dump has four lines and the last one holds 9 bytes.
    const QByteArray content = "<html><b>x</b>!!<img src=\"http://127.0.0.1/a.png\"></html>";
    QVERIFY(Drop(Write("page.html", content)));

    // For printable ASCII the text column is the bytes themselves.
    QStringList lines;
    for (qsizetype offset = 0; offset < content.size(); offset += 16) {
        const QByteArray chunk = content.mid(offset, 16);
        QString hex;
        for (const char byte : chunk)
            hex += QString::asprintf("%02X ", static_cast<unsigned char>(byte));
        // The hex part is padded to 48 characters (16 bytes times 3), so the tab also comes at the
        // same column on the short last line.
        lines.append(QString::asprintf("%08X   ", int(offset)) + hex.leftJustified(48) + '\t' +
                     QString::fromLatin1(chunk));
    }
    m_window->ToggleHexPane();
    const auto* pane = Find<QTextEdit>(*m_window, "HexPane");
    QCOMPARE(pane->toPlainText(), lines.join('\n'));
    // As plain text the document holds no formatting and no image.
    QVERIFY(!pane->document()->toHtml().contains("<b>x</b>"));
    QVERIFY(!pane->document()->toHtml().contains("<img"));
}

void ActionsTests::unreadableFileGivesNeutralValues()
{
    const QByteArray content = PatternBytes(200);
    const std::string path = Write("locked.bin", content);
    // Mode 0 takes every permission bit away; only the read override below still lets root open
    // the file.
    QVERIFY(::chmod(path.c_str(), 0) == 0);
    QGuiApplication::clipboard()->clear();

    // The mode is put back when the test ends, also after a skip or a failed check.
    const auto restore = qScopeGuard([&] { ::chmod(path.c_str(), 0600); });
    WithoutReadOverride notRoot;
    // If the file can still be opened, the unreadable case cannot be made on this system and the
    // test is skipped.
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        QSKIP("this process reads files whatever their mode");
    }
    QVERIFY(Drop(path));
    const QWidget& w = *m_window;
    QCOMPARE(Find<QLineEdit>(w, "SizeField")->text(), QString("200")); // the size needs no opening
    // An unread file shows an entropy of 0.000, an empty hex pane and empty digest fields.
    QCOMPARE(Find<QLineEdit>(w, "EntropyField")->text(), QString("0.000"));
    m_window->ToggleHexPane();
    QCOMPARE(Find<QTextEdit>(w, "HexPane")->toPlainText(), QString());
    QCOMPARE(Find<QLineEdit>(w, "Md5Field")->text(), QString());
    QCOMPARE(Find<QLineEdit>(w, "Sha256Field")->text(), QString());
    // A file that was not read matches nothing, not even an empty clipboard.
    QCOMPARE(BaseOf(w, "Md5Field"), Yellow);
    QCOMPARE(BaseOf(w, "Sha1Field"), Yellow);
    QCOMPARE(BaseOf(w, "Sha256Field"), Yellow);
    for (const char* name : {"Md5Field", "Sha1Field"})
        QCOMPARE(Find<QLineEdit>(w, name)->toolTip(), QString("Does not match the clipboard"));
    // Without a digest Get status stays disabled.
    QVERIFY(!Find<QPushButton>(w, "GetStatusButton")->isEnabled());

    // Without an MD5 digest no Copy button does anything.
    BoxDismisser boxes;
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::mouseClick(Find<QPushButton>(w, "CopySha1Button"), Qt::LeftButton);
    // Lets any box or clipboard change that the click may have queued take place before the counts
    // are checked.
    QCoreApplication::processEvents();
    QCOMPARE(boxes.Seen().size(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
}

void ActionsTests::clipboardColouring_data()
{
    QTest::addColumn<QString>("clipboard"); // MD5, SHA1 and SHA256 stand for the file's digests
    QTest::addColumn<QColor>("md5");
    QTest::addColumn<QColor>("sha1");

    // Letter case is ignored when comparing, so upper-case hex still matches.
    QTest::newRow("SHA-1 in upper case") << "SHA1 upper" << Yellow << Green;
    QTest::newRow("SHA-1") << "SHA1" << Yellow << Green;
    QTest::newRow("MD5 in upper case") << "MD5 upper" << Green << Yellow;
    QTest::newRow("SHA-256") << "SHA256" << Yellow << Yellow;
    // A trailing line feed or a leading space is enough to stop a match, since the text is
    // compared as it is.
    QTest::newRow("SHA-1 and a line feed") << "SHA1 newline" << Yellow << Yellow;
    QTest::newRow("space and SHA-1") << "space SHA1" << Yellow << Yellow;
    QTest::newRow("something else") << "other" << Yellow << Yellow;
}

void ActionsTests::clipboardColouring()
{
    QFETCH(QString, clipboard);
    QFETCH(QColor, md5);
    QFETCH(QColor, sha1);
    const QByteArray content = PatternBytes(4096, 11);
    const QString sha1Hex = Hex(content, QCryptographicHash::Sha1);
    const QString md5Hex = Hex(content, QCryptographicHash::Md5);
    const QString sha256Hex = Hex(content, QCryptographicHash::Sha256);
    const QMap<QString, QString> texts{{"SHA1 upper", sha1Hex.toUpper()},
                                       {"SHA1", sha1Hex},
                                       {"MD5 upper", md5Hex.toUpper()},
                                       {"SHA256", sha256Hex},
                                       {"SHA1 newline", sha1Hex + "\n"},
                                       {"space SHA1", " " + sha1Hex},
                                       {"other", "checksum"}};
    QGuiApplication::clipboard()->setText(texts.value(clipboard));

    QVERIFY(Drop(Write("coloured.bin", content)));
    QCOMPARE(BaseOf(*m_window, "Md5Field"), md5);
    QCOMPARE(BaseOf(*m_window, "Sha1Field"), sha1);
    QCOMPARE(BaseOf(*m_window, "Sha256Field"), Yellow); // never recoloured
}

void ActionsTests::laterClipboardChangesDoNotRecolour()
{
    const QByteArray content = PatternBytes(4096, 12);
    QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Sha1));
    const std::string path = Write("later.bin", content);
    QVERIFY(Drop(path));
    QCOMPARE(BaseOf(*m_window, "Sha1Field"), Green);

    // The clipboard now holds the MD5 digest; processEvents delivers any change signal before the
    // colours are read.
    QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Md5));
    QCoreApplication::processEvents();
    QCOMPARE(BaseOf(*m_window, "Sha1Field"), Green);
    QCOMPARE(BaseOf(*m_window, "Md5Field"), Yellow);

    // The next drop reads the clipboard afresh.
    QVERIFY(Drop(path));
    QCOMPARE(BaseOf(*m_window, "Sha1Field"), Yellow);
    QCOMPARE(BaseOf(*m_window, "Md5Field"), Green);
}

void ActionsTests::copyButtonsBeforeAnyDropDoNothing()
{
    BoxDismisser boxes;
    for (const char* name : {"CopyMd5Button", "CopySha1Button", "CopySha256Button"}) {
        QTest::mouseClick(Find<QPushButton>(*m_window, name), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Before any drop there is no digest, so no box opens and the clipboard keeps the text from
    // init.
    QCOMPARE(boxes.Seen().size(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("nothing to compare"));
}

void ActionsTests::copyButtonCopiesAndConfirms_data()
{
    QTest::addColumn<QString>("button");
    // The algorithm is stored as an int and cast back to the enum for Hex.
    QTest::addColumn<int>("algorithm");
    QTest::newRow("MD5") << "CopyMd5Button" << int(QCryptographicHash::Md5);
    QTest::newRow("SHA-1") << "CopySha1Button" << int(QCryptographicHash::Sha1);
    QTest::newRow("SHA-256") << "CopySha256Button" << int(QCryptographicHash::Sha256);
}

void ActionsTests::copyButtonCopiesAndConfirms()
{
    QFETCH(QString, button);
    QFETCH(int, algorithm);
    const QByteArray content = PatternBytes(777, 5);
    QVERIFY(Drop(Write("copied.bin", content)));

    BoxDismisser boxes;
    // Find takes a char pointer, so the object name is converted to Latin-1 first.
    QTest::mouseClick(Find<QPushButton>(*m_window, button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             Hex(content, static_cast<QCryptographicHash::Algorithm>(algorithm)));
    // Exactly one confirmation opens per click.
    QCOMPARE(boxes.Seen().size(), 1);
    const SeenBox& box = boxes.Seen().first();
    QCOMPARE(box.title, QString("Message"));
    QCOMPARE(box.text, QString("Copied to clipboard"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The box has no parent window, and after dismissal no modal widget is left.
    QVERIFY(!box.hadParent);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void ActionsTests::webReport_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("opens");
    QTest::newRow("no file, long text") << false << "File_Unknown" << false;
    QTest::newRow("empty field") << true << "" << false;
    // With a file loaded, the field text must be longer than 10 characters before a click opens
    // the report; without a file, even File_Unknown opens nothing.
    QTest::newRow("10 characters") << true << "0123456789" << false;
    QTest::newRow("11 characters") << true << "0123456789A" << true;
    QTest::newRow("File_Unknown") << true << "File_Unknown" << true;
    QTest::newRow("summary") << true << " total: 67 / positives: 2  (LastScan: 2018-07-30 09:15:02)"
                             << true;
}

void ActionsTests::webReport()
{
    QFETCH(bool, loaded);
    QFETCH(QString, report);
    QFETCH(bool, opens);
    const QByteArray content = PatternBytes(64, 9);
    if (loaded)
        QVERIFY(Drop(Write("report.bin", content)));
    auto* field = Find<QLineEdit>(*m_window, "ReportField");
    field->setText(report);

    // Releases elsewhere, or of another button, never open anything.
    QTest::mouseClick(Find<QLineEdit>(*m_window, "Md5Field"), Qt::LeftButton);
    // A left click on the window background at (5, 5), where no child widget lies.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(field, Qt::RightButton);
    QCOMPARE(m_opened->urls.size(), 0);

    QTest::mouseClick(field, Qt::LeftButton);
    // The report address is built from the MD5 digest of the dropped file.
    const QString expected =
        "https://www.virustotal.com/#/file/" + Hex(content, QCryptographicHash::Md5) + "/detection";
    QCOMPARE(m_opened->urls.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(m_opened->urls.first().toString(), expected);
}

void ActionsTests::webReportOncePerRelease()
{
    QVERIFY(Drop(Write("twice.bin", PatternBytes(64))));
    auto* field = Find<QLineEdit>(*m_window, "ReportField");
    field->setText(QStringLiteral("File_Unknown"));
    // What a double click delivers: press, release, press, double click, release.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::mouseDClick(field, Qt::LeftButton);
    QTest::mouseRelease(field, Qt::LeftButton);
    // Two left releases each open the address once, giving two entries with the same address; the
    // double-click event adds none.
    QCOMPARE(m_opened->urls.size(), 2);
    QCOMPARE(m_opened->urls.at(0), m_opened->urls.at(1));
}

QTEST_MAIN(ActionsTests)
#include "ActionsTest.moc"
