/*
 * Checks that SummariseReport turns a report body, first decoded by DecodeReportBody, into the
 * exact text each row expects, and that the two URL builders join their parts as shown. The rows
 * pin down where the summary's text window starts, that quotes and commas are dropped, where the
 * LastScan slot is taken from, and how zero bytes, letter case, UTF-16 positions and malformed
 * UTF-8 change the result.
 */
#include "lookup/ReportSummary.h"

#include "Reports.h"

#include <QtTest>

using namespace quillon;
using quillon::test::TwoOfSixtySevenReport;

class ReportSummaryTests : public QObject {
    Q_OBJECT

private slots:
    void summary_data();
    void summary();
    void urls();
};

// Each row pairs a raw body with the whole expected summary, so any shift of a single position in
// the window or the slot fails a row.
void ReportSummaryTests::summary_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // The expected text of this row begins with a space; the two-digit row below has no leading
    // space, so one more digit in the count changes where the window starts.
    QTest::newRow("2 of 67") << TwoOfSixtySevenReport
                             << " total: 67 / positives: 2  (LastScan: 2018-07-30 09:15:02)";
    QByteArray twelve = TwoOfSixtySevenReport;
    // Only the count changes, from one digit to two; every other byte of the shared report stays
    // as it is.
    twelve.replace("\"positives\": 2", "\"positives\": 12");
    QTest::newRow("two-digit positives")
        << twelve << "total: 67 / positives: 12  (LastScan: 2018-07-30 09:15:02)";
    // A body with response_code 0 gives the fixed text File_Unknown and no window or slot at all.
    QTest::newRow("unknown resource")
        << QByteArray(
               R"({"response_code": 0, "resource": "abc", "verbose_msg": "The requested resource is not among the finished, queued or pending scans"})")
        << "File_Unknown";
    // Without a scan_date the slot still holds text: a stretch of the body taken from a fixed
    // position.
    QTest::newRow("no scan_date, no resource in slot")
        << QByteArray(R"({"response_code": 1, "message": "nothing to see here at all"})")
        << R"({response_code: 1 message (LastScan: ode": 1, "message":))";
    QTest::newRow("shorter than 150: window from start")
        << QByteArray(R"({"scan_date": "2020-01-02 03:04:05", "total": 5, "positives": 1})")
        << "{scan_date: 2020-01-02 03:0 (LastScan: 2020-01-02 03:04:05)";
    // A body this short is shown whole, and the slot is cut from inside it.
    QTest::newRow("shorter than 30: whole text")
        << QByteArray("{\"total\": 3, \"x\": 1}") << "{total: 3 x: 1} (LastScan:  \"x\": 1})";
    // Below 13 characters the slot stays empty, but the quote and comma removal still applies to
    // the window.
    QTest::newRow("shorter than 13: empty slot")
        << QByteArray("short,\"x\"") << "shortx (LastScan: )";
    QTest::newRow("empty braces") << QByteArray("{}") << "{} (LastScan: )";
    // The length is given explicitly so that the QByteArray keeps the zero byte and all that
    // follows it; a zero byte at the start leaves both window and slot empty.
    QTest::newRow("zero byte first")
        << QByteArray("\0{\"scan_date\": \"x\"}", 19) << " (LastScan: )";
    QTest::newRow("zero byte cuts the search")
        << QByteArray("{\"a\": 1, \"b\": 22}\0, \"scan_date\": \"2020-01-01 00:00:00\"", 55)
        << "{a: 1 b: 22} (LastScan: : 22})";
    // Only the first scan_date fills the slot; the second one is ignored.
    QTest::newRow("first scan_date wins")
        << QByteArray(R"({"scan_date": "2001-01-01 01:01:01", "scan_date": "2002-02-02 02:02:02"})")
        << "{scan_date: 2001-01-01 01:0 (LastScan: 2001-01-01 01:01:01)";
    QTest::newRow("other letter case not matched")
        << QByteArray(R"({"t": 1, "Positives": 2, "Scan_date": "2001-01-01 01:01:01"})")
        << R"({t: 1 Positives: 2 Scan (LastScan: sitives": 2, "Scan_))";
    // Three UTF-16 units of non-ASCII text (one of them a surrogate pair) shift every position.
    QTest::newRow("positions count UTF-16 units")
        << QByteArray(
               "\xc3\xa9\xf0\x9f\x98\x80{\"scan_date\": \"2019-05-06 07:08:09\", \"total\": 1}")
        << QString::fromUtf8(
               "\xc3\xa9\xf0\x9f\x98\x80{scan_date: 2019-05-06 0 (LastScan: 2019-05-06 07:08:09)");
    // A byte-order mark is text like any other: the first unit, in the window and in the count.
    QTest::newRow("byte-order mark stays the first unit")
        << QByteArray("\xef\xbb\xbf{\"total\": 3}")
        << QString(QChar(0xfeff)) + "{total: 3} (LastScan: })";
    // Each invalid byte becomes one U+FFFD, and each counts as one unit toward the positions.
    QTest::newRow("malformed UTF-8 becomes replacement characters")
        << QByteArray("\xff\xfe{}") << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd{} (LastScan: )");
}

void ReportSummaryTests::summary()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // DecodeReportBody takes a byte vector, so the test copies the QByteArray into one, keeping
    // any zero bytes.
    const std::vector<char> bytes(body.begin(), body.end());
    // Decoding and summarising are checked as one step, so an error in either shows up here.
    QCOMPARE(SummariseReport(DecodeReportBody(bytes)), expected);
}

void ReportSummaryTests::urls()
{
    // The digest and key go into the address as they are, after the fixed API path, with no
    // escaping.
    const std::string sha256(64, 'a');
    QCOMPARE(ReportRequestUrl("https://127.0.0.1:4443", sha256, "k3y"),
             "https://127.0.0.1:4443/vtapi/v2/file/report?resource=" + sha256 + "&apikey=k3y");
    // The web address puts the hash between #/file/ and /detection, after the base.
    QCOMPARE(WebReportUrl("https://example.test", "0123"),
             QString("https://example.test/#/file/0123/detection"));
}

// The tests need no widgets, so they run without a GUI application.
QTEST_GUILESS_MAIN(ReportSummaryTests)
#include "ReportSummaryTest.moc"
