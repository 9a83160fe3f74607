#pragma once

#include <QString>
#include <cstddef>
#include <string>

namespace quillon {

/// How many leading bytes the preview shows.
inline constexpr std::size_t PreviewByteCount = 256;

/// Hex dump lines of exactly these bytes, every line ending with a line feed.
QString FormatHexLines(const unsigned char* bytes, std::size_t count);

/// Hex dump of the first count bytes (fewer for a smaller file); empty if it cannot be opened.
QString FormatHexPreview(const std::string& path, std::size_t count);

/// FormatHexPreview of the first PreviewByteCount bytes without the final line feed.
QString HexPreviewText(const std::string& path);

} // namespace quillon
