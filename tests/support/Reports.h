#pragma once

// Report bodies that the tests serve or parse, and the summaries the program makes of them.

#include <QByteArray>
#include <QString>

namespace quillon::test {

/// A report of a file that 2 of 67 engines flagged, as the service sends it.
inline const QByteArray TwoOfSixtySevenReport =
    R"({"scan_date": "2018-07-30 09:15:02", "total": 67, "positives": 2, "sha256": )"
    R"("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", )"
    R"("md5": "fedcba9876543210fedcba9876543210"})";

/// The same report with another count of positives.
inline QByteArray ReportWithPositives(int positives)
{
    QByteArray report = TwoOfSixtySevenReport;
    report.replace("\"positives\": 2", "\"positives\": " + QByteArray::number(positives));
    return report;
}

/// Its summary: the window is positional, so a count of two digits pushes it one unit to the
/// right and the leading space goes.
inline QString SummaryWithPositives(int positives)
{
    const QString window =
        positives < 10 ? " total: 67 / positives: %1 " : "total: 67 / positives: %1 ";
    return window.arg(positives) + " (LastScan: 2018-07-30 09:15:02)";
}

/// The summary of TwoOfSixtySevenReport.
inline const QString TwoOfSixtySevenSummary = SummaryWithPositives(2);

} // namespace quillon::test
