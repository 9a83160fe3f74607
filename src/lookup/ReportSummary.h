#pragma once

#include <QString>
#include <string>
#include <vector>

namespace quillon {

/// The body's bytes up to its first zero byte, decoded as UTF-8 (malformed bytes become U+FFFD,
/// a leading byte-order mark stays U+FEFF).
QString DecodeReportBody(const std::vector<char>& body);

/// The one-line summary cut out of the report text by position, or "File_Unknown".
QString SummariseReport(const QString& report);

/// The report request URL for a SHA-256 digest: host, API path, digest and key, concatenated.
std::string ReportRequestUrl(const std::string& host, const std::string& sha256Hex,
                             const std::string& apiKey);

/// The web report page for an MD5 digest on host.
QString WebReportUrl(const QString& host, const QString& md5Hex);

} // namespace quillon
