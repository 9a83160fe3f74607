#include "clipboard/detail/XDisplay.h"

#include <charconv>
#include <limits>

namespace quillon {

namespace {

/// The decimal number that text is, all of it; leading zeros count for nothing.
std::optional<unsigned> DecimalNumber(const QByteArray& text)
{
    if (text.isEmpty())
        return std::nullopt;
    unsigned number = 0;
    const char* end = text.constData() + text.size();
    const auto [stop, error] = std::from_chars(text.constData(), end, number);
    if (error != std::errc() || stop != end ||
        number > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return number;
}

} // namespace

std::optional<unsigned> LocalDisplayNumber(const QByteArray& name)
{
    const qsizetype colon = name.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    // No host, or "unix", means the local server; anything else is reached over the network,
    // which the program does not do for the clipboard.
    const QByteArray host = name.left(colon);
    if (!host.isEmpty() && host != "unix")
        return std::nullopt;
    const QByteArray rest = name.mid(colon + 1);
    const qsizetype dot = rest.indexOf('.');
    if (dot >= 0 && !DecimalNumber(rest.mid(dot + 1)))
        return std::nullopt;
    return DecimalNumber(dot >= 0 ? rest.left(dot) : rest);
}

QList<QByteArray> DisplaySocketPaths(unsigned number)
{
    const QByteArray file = "/tmp/.X11-unix/X" + QByteArray::number(number);
    return {QByteArray(1, '\0') + file, file};
}

} // namespace quillon
