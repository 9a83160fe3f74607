// What a drag source sends as text/uri-list, checked by properties rather than by a crash:
//
// Any bytes: every path taken from them is absolute and holds no zero byte (the system call
// would stop there and open another file); written back as a file manager writes a list, the
// paths decode to themselves in the same order; and one path is taken for a drop exactly when
// the payload lists one item.
//
// Paths made from the input: the bytes after the first, split at zero bytes, are the paths
// (each given a leading '/'); the first byte picks how they are written (authority, letter
// cases, escapes, line ends, comments, a trailing zero byte). Every form decodes to exactly
// those paths, and a list of several is never taken as one path.
#include "drop/DropPayload.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void Require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

/// How a list is written: the choices drag sources make differently.
struct Form {
    int authority = 0;             // 0 "file://", 1 "file://localhost", 2 "file:"
    bool capitalScheme = false;    // "FILE:" and "LOCALHOST"
    bool lowerCaseHex = false;     // "%e9" rather than "%E9"
    bool escapeUnreserved = false; // letters, digits and "-._~" escaped as well
    bool bareLineFeed = false;     // "\n" rather than "\r\n"
    bool comments = false;         // a comment line before every item
    bool noLastLineEnd = false;    // the last item without its line end
    bool trailingZero = false;     // one zero byte after everything, as some sources add
};

Form FormFromByte(std::uint8_t bits, std::uint8_t more)
{
    Form form;
    form.authority = (bits & 3) % 3;
    form.capitalScheme = (bits & 4) != 0;
    form.lowerCaseHex = (bits & 8) != 0;
    form.escapeUnreserved = (bits & 16) != 0;
    form.bareLineFeed = (bits & 32) != 0;
    form.comments = (bits & 64) != 0;
    form.noLastLineEnd = (bits & 128) != 0;
    form.trailingZero = (more & 1) != 0;
    return form;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Written from the format's rules, not from the decoder: '/' stays, unreserved bytes stay
// unless the form escapes them, every other byte is escaped.
std::string UriOf(const std::string& path, const Form& form)
{
    static constexpr char upper[] = "0123456789ABCDEF";
    static constexpr char lower[] = "0123456789abcdef";
    const char* const digits = form.lowerCaseHex ? lower : upper;
    std::string uri = form.capitalScheme ? "FILE:" : "file:";
    // Without an authority a path that starts with "//" would read as one ("file://host/"),
    // so a writer must give the empty authority for it.
    const bool needsAuthority = path.size() > 1 && path[1] == '/';
    if (form.authority == 0 || (form.authority == 2 && needsAuthority))
        uri += "//";
    else if (form.authority == 1)
        uri += form.capitalScheme ? "//LOCALHOST" : "//localhost";
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '/' || (IsUnreserved(c) && !form.escapeUnreserved)) {
            uri.push_back(byte);
        } else {
            uri.push_back('%');
            uri.push_back(digits[c >> 4]);
            uri.push_back(digits[c & 15]);
        }
    }
    return uri;
}

QByteArray UriList(const std::vector<std::string>& paths, const Form& form)
{
    const char* const lineEnd = form.bareLineFeed ? "\n" : "\r\n";
    std::string list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (form.comments)
            list.append("# item ").append(std::to_string(i)).append(lineEnd);
        list += UriOf(paths[i], form);
        if (i + 1 < paths.size() || !form.noLastLineEnd)
            list += lineEnd;
    }
    if (form.trailingZero)
        list.push_back('\0');
    return QByteArray::fromStdString(list);
}

void CheckAnyPayload(const QByteArray& payload)
{
    const std::optional<std::vector<std::string>> paths = quillon::DecodeUriList(payload);
    const std::optional<std::string> one = quillon::DroppedFilePath(payload);
    if (!paths) {
        Require(!one, "a rejected list gives no path");
        return;
    }
    Require(!paths->empty(), "an accepted list names something");
    for (const std::string& path : *paths) {
        Require(!path.empty() && path.front() == '/', "every path is absolute");
        Require(path.find('\0') == std::string::npos, "no path holds a zero byte");
    }
    Require(one.has_value() == (paths->size() == 1), "one path exactly when one item");
    Require(!one || *one == paths->front(), "the one path is the item's path");

    const std::optional<std::vector<std::string>> again =
        quillon::DecodeUriList(UriList(*paths, {}));
    Require(again && *again == *paths, "paths written back decode to themselves");
}

void CheckBuiltList(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const Form form = FormFromByte(data[0], data[1]);
    std::vector<std::string> paths(1, "/");
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == 0)
            paths.emplace_back("/");
        else
            paths.back().push_back(static_cast<char>(data[i]));
    }
    const QByteArray list = UriList(paths, form);
    const std::optional<std::vector<std::string>> decoded = quillon::DecodeUriList(list);
    Require(decoded && *decoded == paths, "a well-formed list decodes to its paths");
    const std::optional<std::string> one = quillon::DroppedFilePath(list);
    if (paths.size() == 1)
        Require(one && *one == paths.front(), "a list of one gives its path");
    else
        Require(!one, "a list of several is never one path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckAnyPayload(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    CheckBuiltList(data, size);
    return 0;
}
