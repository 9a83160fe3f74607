#include "lookup/ReportSummary.h"

#include <QStringDecoder>
#include <algorithm>

namespace quillon {

namespace {

constexpr qsizetype TailLength = 150;
constexpr qsizetype WindowLength = 30;
constexpr qsizetype DateOffset = 13; // the key's 9 characters, then `": "`
constexpr qsizetype DateLength = 19; // YYYY-MM-DD HH:MM:SS

} // namespace

QString DecodeReportBody(const std::vector<char>& body)
{
    const auto end = std::find(body.begin(), body.end(), '\0');
    // Every byte counts toward the positions, a leading byte-order mark included (fromUtf8
    // would drop it and shift them all); without state, so that a sequence cut off at the end
    // still becomes a replacement character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(body.data(), end - body.begin()));
}

QString SummariseReport(const QString& report)
{
    // The answer is cut by position, never parsed: a window near its end and a fixed
    // slot behind the first "scan_date". Positions count UTF-16 units, as QString does.
    const QString tail = report.right(TailLength);
    QString window = tail.left(WindowLength);
    window.remove(QChar(u','));
    window.remove(QChar(u'"'));
    window.replace(QStringLiteral(" positives"), QStringLiteral(" / positives"));

    const qsizetype key = report.indexOf(QStringLiteral("scan_date")); // -1 when absent
    // With the key absent the slot starts at the 13th unit, exactly as a key at position 0
    // (1-based) would place it.
    const qsizetype slotStart = (key < 0 ? 0 : key + 1) + DateOffset - 1;
    const QString slot = slotStart < report.size() ? report.mid(slotStart, DateLength) : QString();
    if (slot.contains(QStringLiteral("resource")))
        return QStringLiteral("File_Unknown");
    return window + QStringLiteral(" (LastScan: ") + slot + QStringLiteral(")");
}

std::string ReportRequestUrl(const std::string& host, const std::string& sha256Hex,
                             const std::string& apiKey)
{
    return host + "/vtapi/v2/file/report?resource=" + sha256Hex + "&apikey=" + apiKey;
}

QString WebReportUrl(const QString& host, const QString& md5Hex)
{
    return host + QStringLiteral("/#/file/") + md5Hex + QStringLiteral("/detection");
}

} // namespace quillon
