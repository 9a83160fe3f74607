#include "analysis/HexPreview.h"

#include "analysis/FileAccess.h"
#include "analysis/FileAnalysis.h"
#include "analysis/detail/HexPreviewDetail.h"

#include <vector>

namespace quillon {

namespace {

constexpr std::size_t BytesPerLine = 16;
constexpr qsizetype HexColumnWidth = 48;
constexpr char16_t UpperHexDigits[] = u"0123456789ABCDEF";

// Offset, gap, hex column padded to its width, tab, text column, line feed.
void AppendLine(QString& out, std::size_t offset, const unsigned char* bytes, std::size_t count)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        out.append(QChar(UpperHexDigits[(offset >> shift) & 0xf]));
    out.append(QLatin1String("   "));
    for (std::size_t i = 0; i < count; ++i) {
        out.append(QChar(UpperHexDigits[bytes[i] >> 4]));
        out.append(QChar(UpperHexDigits[bytes[i] & 0xf]));
        out.append(QChar(u' '));
    }
    out.append(QString(HexColumnWidth - 3 * static_cast<qsizetype>(count), QChar(u' ')));
    out.append(QChar(u'\t'));
    // Control bytes would break or shift the line; 127 to 255 map to the same code points.
    for (std::size_t i = 0; i < count; ++i)
        out.append(bytes[i] < 32 ? QChar(u' ') : QChar(static_cast<char16_t>(bytes[i])));
    out.append(QChar(u'\n'));
}

/// Hex dump lines of exactly these bytes, every line ending with a line feed.
QString FormatHexLines(const unsigned char* bytes, std::size_t count)
{
    QString out;
    // Ten characters per byte covers the 77 of every 16 bytes, so the text never grows.
    out.reserve(static_cast<qsizetype>(count * 10));
    for (std::size_t offset = 0; offset < count; offset += BytesPerLine)
        AppendLine(out, offset, bytes + offset, std::min(BytesPerLine, count - offset));
    return out;
}

} // namespace

QString FormatHexPreview(const std::string& path, std::size_t count)
{
    std::size_t shown = count;
    const std::int64_t size = QueryFileSize(path);
    if (size > 0 && static_cast<std::uint64_t>(size) < count)
        shown = static_cast<std::size_t>(size);
    std::vector<unsigned char> buffer(shown, 0);
    const FileHandle file = OpenRegularFileForReading(path);
    if (!file)
        return {};
    // Bytes that do not arrive stay zero; the number of lines does not change.
    ReadFullyAt(file.get(), buffer.data(), buffer.size(), 0);
    return FormatHexLines(buffer.data(), buffer.size());
}

QString HexPreviewText(const std::string& path)
{
    QString text = FormatHexPreview(path, PreviewByteCount);
    if (text.endsWith(QChar(u'\n')))
        text.chop(1);
    return text;
}

} // namespace quillon
