#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

/// Sizes are accepted strictly between these two bounds, in bytes.
inline constexpr std::int64_t SizeFloor = 15;
inline constexpr std::int64_t SizeCeiling = 15123123;

/// Each digest pass reads the file through one buffer of this many bytes.
inline constexpr std::size_t DigestChunkSize = 1048576;

/// QueryFileSize's codes for a path that names nothing examinable, and for a directory.
inline constexpr std::int64_t SizeOfNothing = -1;
inline constexpr std::int64_t SizeOfDirectory = -2;

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

/// Lowercase hex digests of the file last accepted; a digest whose pass failed is empty.
struct DigestSet {
    std::string Md5Hex;
    std::string Sha1Hex;
    std::string Sha256Hex;
};

/// Size of the regular file at path (symbolic links followed), -2 for a directory, -1 otherwise.
std::int64_t QueryFileSize(const std::string& path);

/// True when SizeFloor < QueryFileSize(path) < SizeCeiling.
bool IsAcceptedFile(const std::string& path);

/// The size in plain decimal digits.
QString SizeText(std::int64_t size);

/// Lowercase hex digest of the whole file; empty if it cannot be opened or read, or when it
/// holds SizeCeiling bytes or more (however it changed since its size was accepted).
std::string FileDigestHex(const std::string& path, DigestAlgorithm algorithm);

/// The three digests, each from its own pass over the file; empty where a pass failed.
DigestSet ComputeDigestSet(const std::string& path);

/// True when the clipboard text, lower-cased, equals digest exactly (nothing trimmed); never
/// for an empty digest.
bool ClipboardMatches(const QString& clipboardText, const QString& digest);

} // namespace quillon
