// Any file's first bytes give full 77-character lines (the last may be shorter) whose hex
// column spells the bytes that were read, and no control character in the text column.
#include "analysis/HexPreview.h"
#include "analysis/detail/HexPreviewDetail.h"

#include "MemoryFile.h"

#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const quillon::fuzz::MemoryFile file(data, size);
    const QString text = quillon::FormatHexPreview(file.Path(), quillon::PreviewByteCount);
    // An empty file is read as the whole requested count of zero bytes.
    const std::size_t shown =
        size == 0 ? quillon::PreviewByteCount : std::min(size, quillon::PreviewByteCount);
    if (!text.endsWith(QLatin1Char('\n')))
        std::abort();
    const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
    if (static_cast<std::size_t>(lines.size()) != (shown + 15) / 16)
        std::abort();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const std::size_t first = static_cast<std::size_t>(i) * 16;
        const std::size_t count = std::min<std::size_t>(16, shown - first);
        if (line.size() != static_cast<qsizetype>(60 + count) || line.at(59) != QLatin1Char('\t'))
            std::abort();
        if (line.left(8) != QString::asprintf("%08zX", first))
            std::abort();
        for (std::size_t b = 0; b < count; ++b) {
            const unsigned value = first + b < size ? data[first + b] : 0u;
            if (line.mid(11 + 3 * static_cast<qsizetype>(b), 2) != QString::asprintf("%02X", value))
                std::abort();
            const QChar shownChar = line.at(60 + static_cast<qsizetype>(b));
            if (shownChar != (value < 32 ? QChar(u' ') : QChar(static_cast<char16_t>(value))))
                std::abort();
        }
    }
    return 0;
}
