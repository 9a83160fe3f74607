#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

/// Bytes in each of the (at most two) sample blocks.
inline constexpr std::size_t SampleBlockSize = 32768;

/// Files larger than this also contribute a block from their middle.
inline constexpr std::int64_t MiddleSampleThreshold = 128128;

/// Shannon entropy in bits per byte of the file's sample; 0.0 when the file cannot be opened.
double EstimateEntropy(const std::string& path);

/// EstimateEntropy with the size already known; bytes the file no longer has count as zeros.
double EstimateEntropyForSize(const std::string& path, std::int64_t size);

/// Shannon entropy of exactly these bytes, counted in byte-value order; 0.0 for no bytes.
double ShannonEntropy(const unsigned char* bytes, std::size_t count);

/// The estimate narrowed to float, with exactly three decimals and "." in every locale.
QString EntropyText(double estimate);

} // namespace quillon
