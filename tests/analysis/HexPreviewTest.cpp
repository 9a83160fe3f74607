/*
 * Checks the hex preview of files written to a temporary directory: each line's offset, hex and
 * character columns, how single bytes appear in the character column, the padding of a short last
 * line, and that a missing name or a device gives empty text. HexPreviewText must equal
 * FormatHexPreview with PreviewByteCount minus its final line feed, and the layout rows expect at
 * most 16 lines, that is 256 bytes.
 */
#include "analysis/HexPreview.h"
#include "analysis/detail/HexPreviewDetail.h"

#include "TestFiles.h"

#include <QtTest>

using namespace quillon;
using quillon::test::PatternBytes;
using quillon::test::WriteFile;

class HexPreviewTests : public QObject {
    Q_OBJECT

private slots:
    // Every test writes its files here, so failing to create the directory stops the whole run.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void layout_data();
    void layout();
    void characters_data();
    void characters();
    void shortLastLine();
    void unreadableFileGivesEmptyText();

private:
    QTemporaryDir m_dir;
};

void HexPreviewTests::layout_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("lastOffset");
    QTest::newRow("16 bytes") << qsizetype(16) << 1 << "00000000";
    QTest::newRow("20 bytes") << qsizetype(20) << 2 << "00000010";
    // 255 bytes fill 15 full lines and one of 15 bytes; 256 and 300 both stop at 16 full lines, so
    // the last offset is 0xF0 = 240.
    QTest::newRow("255 bytes") << qsizetype(255) << 16 << "000000F0";
    QTest::newRow("256 bytes") << qsizetype(256) << 16 << "000000F0";
    QTest::newRow("300 bytes") << qsizetype(300) << 16 << "000000F0";
}

void HexPreviewTests::layout()
{
    QFETCH(qsizetype, size);
    QFETCH(int, lines);
    QFETCH(QString, lastOffset);
    const QByteArray content = PatternBytes(size);
    const std::string path = WriteFile(m_dir, "layout.bin", content);

    const QString withFeeds = FormatHexPreview(path, PreviewByteCount);
    QVERIFY(withFeeds.endsWith('\n'));
    const QString text = HexPreviewText(path);
    QCOMPARE(text, withFeeds.chopped(1));

    const QStringList split = text.split('\n');
    QCOMPARE(split.size(), lines);
    for (int i = 0; i < split.size(); ++i) {
        const QString& line = split[i];
        QCOMPARE(line.left(8), QString::asprintf("%08X", i * 16));
        QCOMPARE(line.mid(8, 3), QString("   "));
        QCOMPARE(line.at(59), QChar('\t'));
        const qsizetype bytesOnLine =
            std::min<qsizetype>(16, std::min<qsizetype>(size, 256) - i * 16);
        // 8 offset digits, 3 spaces and 16 hex groups of 3 put the tab at index 59, so the
        // character column starts at 60 whatever the line's byte count.
        QCOMPARE(line.size(), 60 + bytesOnLine); // 77 with the line feed on a full line
        for (qsizetype b = 0; b < bytesOnLine; ++b) {
            const auto value = static_cast<uchar>(content[i * 16 + b]);
            QCOMPARE(line.mid(11 + 3 * b, 3), QString::asprintf("%02X ", value));
        }
    }
    QCOMPARE(split.last().left(8), lastOffset);
}

void HexPreviewTests::characters_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("firstLine");
    const QByteArray tail16 = QByteArray(12, 'A');
    QTest::newRow("MZ header")
        << QByteArray("\x4D\x5A\x90\x00", 4) + tail16
        << QString("00000000   4D 5A 90 00 41 41 41 41 41 41 41 41 41 41 41 41 \tMZ") +
               QChar(0x90) + " AAAAAAAAAAAA";
    // Line feed, carriage return and tab show as spaces in the character column, while 0x90, 0x7F
    // and 0xFF keep their own code points.
    QTest::newRow("line feed, carriage return, tab")
        << QByteArray("\x0A\x0D\x09", 3) + QByteArray(13, 'z')
        << QString("00000000   0A 0D 09 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A \t   zzzzzzzzzzzzz");
    QTest::newRow("space, DEL, FF")
        << QByteArray("\x20\x7F\xFF", 3) + QByteArray(13, '0')
        << QString("00000000   20 7F FF 30 30 30 30 30 30 30 30 30 30 30 30 30 \t ") + QChar(0x7F) +
               QChar(0xFF) + "0000000000000";
    // Only the first 16 of the 25 bytes reach the first line, and the angle brackets appear as
    // they are.
    QTest::newRow("markup stays text")
        << QByteArray("<html><b>x</b><img src=a>")
        << QString("00000000   3C 68 74 6D 6C 3E 3C 62 3E 78 3C 2F 62 3E 3C 69 \t<html><b>x</b><i");
}

void HexPreviewTests::characters()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, firstLine);
    const std::string path = WriteFile(m_dir, "chars.bin", content);
    QCOMPARE(HexPreviewText(path).split('\n').first(), firstLine);
}

void HexPreviewTests::shortLastLine()
{
    const std::string path = WriteFile(m_dir, "twenty.bin", QByteArray(16, 'a') + "WXYZ");
    const QStringList lines = HexPreviewText(path).split('\n');
    QCOMPARE(lines.size(), 2);
    // Four hex groups take 12 characters from column 11, and 36 spaces pad up to the tab at 59, as
    // on a full line.
    QCOMPARE(lines[1], QString("00000010   57 58 59 5A ") + QString(36, ' ') + "\tWXYZ");
}

void HexPreviewTests::unreadableFileGivesEmptyText()
{
    QCOMPARE(HexPreviewText(QFile::encodeName(m_dir.path() + "/missing").toStdString()), QString());
    // A character device gives empty text as well, like the missing name above.
    QCOMPARE(HexPreviewText("/dev/zero"), QString());
}

QTEST_GUILESS_MAIN(HexPreviewTests)
#include "HexPreviewTest.moc"
