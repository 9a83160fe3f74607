#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

/// The local paths, as exact bytes, that a text/uri-list payload names, in order; nullopt when
/// any item is not a well-formed local file URI or when the payload names nothing.
std::optional<std::vector<std::string>> DecodeUriList(const QByteArray& uriList);

/// The one path of a decoded list; nullopt when it names more than one item.
std::optional<std::string> OnlyPath(std::vector<std::string> paths);

/// The one local path that a dropped text/uri-list names, as exact bytes; nullopt when the payload
/// is rejected by DecodeUriList or names more than one item.
std::optional<std::string> DroppedFilePath(const QByteArray& uriList);

} // namespace quillon
