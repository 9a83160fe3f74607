#pragma once

// The body buffer of a fetch and its growth, for the lookup library and its tests.

#include "lookup/HttpFetch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

/// Frees a block that came from malloc or realloc.
struct MallocFree {
    void operator()(char* block) const { std::free(block); }
};

/// The body of one fetch as it arrives: one heap block that grows in large steps.
struct FetchState {
    /// Bytes of the first block; each growth adds the piece's size and this much again.
    static constexpr std::int32_t GrowthStep = 524288;
    /// A larger body is refused, so capacity stays far below the 32-bit limit.
    static constexpr std::int64_t MaxBody = std::int64_t{64} * 1024 * 1024;

    /// Allocates the first block; Buffer is null and Capacity 0 when memory is short.
    FetchState();

    std::unique_ptr<char, MallocFree> Buffer; // contents beyond Received are undefined
    std::int32_t Capacity = 0;
    std::int64_t Received = 0;
};

/// libcurl write callback: appends size * count bytes to the FetchState behind state and
/// returns that count, or 0 (which aborts the transfer) when the body would pass MaxBody
/// or memory runs out.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* state) noexcept;

/// FetchToMemory that also stores the buffer's capacity just before the final trim in
/// capacityBeforeTrim, when the transfer succeeded.
std::optional<std::vector<char>> FetchToMemory(const std::string& url, const FetchOptions& options,
                                               std::int32_t* capacityBeforeTrim);

} // namespace quillon
