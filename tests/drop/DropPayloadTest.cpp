/*
 * Checks the drop payload decoder against fixed text/uri-list inputs, with Qt's data-driven test
 * pattern. Each `_data` slot fills a table of payloads and expected results, and its paired slot
 * fetches one row at a time and compares. `DecodeUriList` is checked for the full ordered list of
 * paths or for rejection. `DroppedFilePath` is checked for a single path, or for none when several
 * items or none are listed. A last case round-trips every nonzero byte through Qt's own percent
 * encoder.
 */
#include "drop/DropPayload.h"

#include <QtTest>

using namespace quillon;

namespace {

using Paths = std::vector<std::string>;

// Turns a result into a comparable list of strings. A rejection becomes the single marker
// `<rejected>`, which hex output can never equal. Each path becomes its bytes in hex, so a failed
// `QCOMPARE` shows zero bytes, line feeds and bytes above 127 legibly.
QStringList Printable(const std::optional<Paths>& paths)
{
    if (!paths)
        return {QStringLiteral("<rejected>")};
    QStringList out;
    for (const std::string& path : *paths)
        out.append(QString::fromLatin1(QByteArray::fromStdString(path).toHex(' ')));
    return out;
}

} // namespace

class DropPayloadTests : public QObject {
    Q_OBJECT

private slots:
    void decodeUriList_data();
    void decodeUriList();
    void droppedFilePath_data();
    void droppedFilePath();
    void roundTripOfEveryByte();
};

void DropPayloadTests::decodeUriList_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    // When `accepted` is false, this column is ignored and left empty.
    QTest::addColumn<QList<QByteArray>>("paths");

    const auto one = [](const char* path) { return QList<QByteArray>{QByteArray(path)}; };
    QTest::newRow("plain path") << QByteArray("file:///tmp/a.bin\r\n") << true << one("/tmp/a.bin");
    QTest::newRow("no line end") << QByteArray("file:///tmp/a.bin") << true << one("/tmp/a.bin");
    QTest::newRow("bare line feed")
        << QByteArray("file:///tmp/a.bin\n") << true << one("/tmp/a.bin");
    QTest::newRow("space escaped") << QByteArray("file:///tmp/a%20b") << true << one("/tmp/a b");
    QTest::newRow("raw space kept") << QByteArray("file:///tmp/a b") << true << one("/tmp/a b");
    QTest::newRow("line feed escaped")
        << QByteArray("file:///tmp/line%0Afeed\r\n") << true << one("/tmp/line\nfeed");
    QTest::newRow("percent escaped")
        << QByteArray("file:///tmp/100%25") << true << one("/tmp/100%");
    // "%25" decodes to '%', and the following "41" stays literal. The result "/tmp/%41" proves the
    // decoder passes over the text only once.
    QTest::newRow("escaped percent not decoded twice")
        << QByteArray("file:///tmp/%2541") << true << one("/tmp/%41");
    QTest::newRow("hash escaped") << QByteArray("file:///tmp/a%23b") << true << one("/tmp/a#b");
    QTest::newRow("lower-case hex digits")
        << QByteArray("file:///tmp/%c3%a9") << true << one("/tmp/\xc3\xa9");
    // Escapes that do not form valid UTF-8 still come back as raw bytes, so the decoder works on
    // bytes, not text.
    QTest::newRow("not UTF-8") << QByteArray("file:///tmp/caf%E9%FF%80.bin") << true
                               << one("/tmp/caf\xe9\xff\x80.bin");
    QTest::newRow("raw byte above 127 kept")
        << QByteArray("file:///tmp/\xe9") << true << one("/tmp/\xe9");
    QTest::newRow("localhost") << QByteArray("file://localhost/tmp/a") << true << one("/tmp/a");
    QTest::newRow("localhost in capitals")
        << QByteArray("FILE://LocalHost/tmp/a") << true << one("/tmp/a");
    QTest::newRow("no authority") << QByteArray("file:/tmp/a") << true << one("/tmp/a");
    QTest::newRow("comment lines skipped")
        << QByteArray("# dragged from a file manager\r\nfile:///tmp/a\r\n# end\r\n") << true
        << one("/tmp/a");
    QTest::newRow("trailing zero byte")
        << QByteArray("file:///tmp/a\r\n\0", 16) << true << one("/tmp/a");
    QTest::newRow("two items in order") << QByteArray("file:///tmp/a\r\nfile:///tmp/b\r\n") << true
                                        << QList<QByteArray>{"/tmp/a", "/tmp/b"};

    // The rows below expect rejection, so their path list stays empty.
    QTest::newRow("empty payload") << QByteArray() << false << QList<QByteArray>();
    QTest::newRow("only line ends") << QByteArray("\r\n\r\n") << false << QList<QByteArray>();
    QTest::newRow("only a comment") << QByteArray("# nothing\r\n") << false << QList<QByteArray>();
    QTest::newRow("other host") << QByteArray("file://server/tmp/a") << false
                                << QList<QByteArray>();
    QTest::newRow("host without path")
        << QByteArray("file://localhost") << false << QList<QByteArray>();
    QTest::newRow("http") << QByteArray("http://example.org/a.bin") << false << QList<QByteArray>();
    QTest::newRow("https") << QByteArray("https://example.org/a") << false << QList<QByteArray>();
    QTest::newRow("relative path") << QByteArray("file:tmp/a") << false << QList<QByteArray>();
    QTest::newRow("bare path") << QByteArray("/tmp/a") << false << QList<QByteArray>();
    // One unacceptable item rejects the whole list rather than returning only the good items.
    QTest::newRow("file then http")
        << QByteArray("file:///tmp/a\r\nhttp://example.org/\r\n") << false << QList<QByteArray>();
    QTest::newRow("lone percent") << QByteArray("file:///tmp/a%") << false << QList<QByteArray>();
    QTest::newRow("one hex digit") << QByteArray("file:///tmp/a%4") << false << QList<QByteArray>();
    QTest::newRow("not hex") << QByteArray("file:///tmp/a%G1") << false << QList<QByteArray>();
    QTest::newRow("escaped zero byte")
        << QByteArray("file:///tmp/a%00b") << false << QList<QByteArray>();
    // A raw zero byte would end the name early at the system call, naming another file.
    QTest::newRow("raw zero byte in a name")
        << QByteArray("file:///tmp/a\0b\r\n", 17) << false << QList<QByteArray>();
    QTest::newRow("raw zero byte before the line end")
        << QByteArray("file:///tmp/a\0\r\n", 16) << false << QList<QByteArray>();
    QTest::newRow("raw zero bytes after the root (found by fuzzing)")
        << QByteArray("FILE:///\0\0tmp/100e25%23%3F\n", 27) << false << QList<QByteArray>();
    QTest::newRow("raw zero byte in the second item")
        << QByteArray("file:///tmp/a\r\nfile:///tmp/b\0c\r\n", 32) << false << QList<QByteArray>();
}

void DropPayloadTests::decodeUriList()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(QList<QByteArray>, paths);
    // For a rejected row, this stays an empty optional, so both sides print as `<rejected>`.
    std::optional<Paths> expected;
    if (accepted) {
        expected.emplace();
        for (const QByteArray& path : paths)
            expected->push_back(path.toStdString());
    }
    QCOMPARE(Printable(DecodeUriList(payload)), Printable(expected));
}

void DropPayloadTests::droppedFilePath_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("path"); // empty: nothing to examine

    QTest::newRow("one file") << QByteArray("file:///tmp/a%20b\r\n") << QByteArray("/tmp/a b");
    QTest::newRow("one file among comments")
        << QByteArray("#c\r\nfile://localhost/tmp/x\r\n") << QByteArray("/tmp/x");
    // Joined paths could name a real file whose name holds a line feed; they name none here.
    QTest::newRow("two files") << QByteArray("file:///tmp/a\r\nfile:///tmp/b\r\n") << QByteArray();
    QTest::newRow("http") << QByteArray("http://example.org/a") << QByteArray();
    QTest::newRow("nothing") << QByteArray("") << QByteArray();
}

void DropPayloadTests::droppedFilePath()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, path);
    const std::optional<std::string> dropped = DroppedFilePath(payload);
    // A row's expected path being non-empty is what means a path should be found. For this reason
    // no row can expect an empty path.
    QCOMPARE(dropped.has_value(), !path.isEmpty());
    if (dropped)
        QCOMPARE(QByteArray::fromStdString(*dropped), path);
}

void DropPayloadTests::roundTripOfEveryByte()
{
    // Qt's encoder, not ours, escapes a name holding every byte value but zero and '/'.
    QByteArray name;
    // Zero is left out because a name holding it is rejected. '/' is left out because it would
    // split the name into directories.
    for (int value = 1; value < 256; ++value) {
        if (value != '/')
            name.append(static_cast<char>(value));
    }
    const QByteArray path = "/tmp/" + name;
    // `toPercentEncoding` with "/" as an exception keeps '/' and unreserved characters, and
    // escapes everything else, including space, '%' and bytes above 127.
    const QByteArray payload = "file://" + path.toPercentEncoding("/") + "\r\n";
    const std::optional<std::string> dropped = DroppedFilePath(payload);
    QVERIFY(dropped.has_value());
    QCOMPARE(QByteArray::fromStdString(*dropped), path);
}

// Runs the slots without a GUI application. The `.moc` include supplies the meta-object code that
// `Q_OBJECT` needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(DropPayloadTests)
#include "DropPayloadTest.moc"
