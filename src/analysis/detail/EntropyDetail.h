#pragma once

// How the entropy estimate samples a file, for the analysis library and its tests.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

/// Bytes in each of the (at most two) sample blocks.
inline constexpr std::size_t SampleBlockSize = 32768;

/// Files larger than this also contribute a block from their middle.
inline constexpr std::int64_t MiddleSampleThreshold = 128128;

/// EstimateEntropy with the size already known; bytes the file no longer has count as zeros.
double EstimateEntropyForSize(const std::string& path, std::int64_t size);

/// Shannon entropy of exactly these bytes, counted in byte-value order; 0.0 for no bytes.
double ShannonEntropy(const unsigned char* bytes, std::size_t count);

} // namespace quillon
