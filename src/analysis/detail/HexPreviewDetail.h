#pragma once

// The hex dump behind HexPreviewText, for the analysis library and its tests.

#include <QString>
#include <cstddef>
#include <string>

namespace quillon {

/// How many leading bytes the preview shows.
inline constexpr std::size_t PreviewByteCount = 256;

/// Hex dump of the first count bytes (fewer for a smaller file), every line ending with a line
/// feed; empty if it cannot be opened.
QString FormatHexPreview(const std::string& path, std::size_t count);

} // namespace quillon
