#pragma once

#include <QString>
#include <string>

namespace quillon {

/// Hex dump of the file's first 256 bytes (fewer for a smaller file) without the final line
/// feed; empty if it cannot be opened.
QString HexPreviewText(const std::string& path);

} // namespace quillon
