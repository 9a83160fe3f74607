#include "drop/DropPayload.h"

#include <string_view>

namespace quillon {

namespace {

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i])
            return false;
    }
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Escapes are turned into bytes here rather than through a Unicode URL type, so a name that
// is not valid UTF-8 keeps its exact bytes and still names its file.
std::optional<std::string> PercentDecoded(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A zero byte, raw or escaped, would cut the name short at the system call and name
        // another file.
        if (text[i] == '\0')
            return std::nullopt;
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        if (high == 0 && low == 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

// file:///path, file://localhost/path and the host-less file:/path name a local file;
// a URI with any other host, or any other scheme, names nothing we can open.
std::optional<std::string> LocalPathOfUri(std::string_view uri)
{
    constexpr std::string_view scheme = "file:";
    if (uri.size() < scheme.size() ||
        !EqualsIgnoringAsciiCase(uri.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !EqualsIgnoringAsciiCase(host, "localhost"))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    // File managers escape '#' and '?'; one that arrives raw is taken as part of the name,
    // which can only name the file that the user dragged or no file at all.
    return PercentDecoded(rest);
}

} // namespace

std::optional<std::vector<std::string>> DecodeUriList(const QByteArray& uriList)
{
    std::string_view payload(uriList.constData(), static_cast<std::size_t>(uriList.size()));
    // Some drag sources end the list with a zero byte, as they would a C string.
    while (!payload.empty() && payload.back() == '\0')
        payload.remove_suffix(1);

    std::vector<std::string> paths;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\n');
        std::string_view line = payload.substr(0, end);
        payload = end == std::string_view::npos ? std::string_view() : payload.substr(end + 1);
        // Lines end with CR LF by the format's rule; a bare LF is accepted as well.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::optional<std::string> path = LocalPathOfUri(line);
        if (!path)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

std::optional<std::string> OnlyPath(std::vector<std::string> paths)
{
    // Several items are refused outright instead of being joined by line feeds: on this
    // system a line feed is a legal character of a file name, so a joined list could name a
    // real file.
    if (paths.size() != 1)
        return std::nullopt;
    return std::move(paths.front());
}

std::optional<std::string> DroppedFilePath(const QByteArray& uriList)
{
    std::optional<std::vector<std::string>> paths = DecodeUriList(uriList);
    if (!paths)
        return std::nullopt;
    return OnlyPath(std::move(*paths));
}

} // namespace quillon
