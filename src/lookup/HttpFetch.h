#pragma once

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

    /// Allocates the first block; buffer is null and capacity 0 when memory is short.
    FetchState();

    std::unique_ptr<char, MallocFree> buffer; // contents beyond received are undefined
    std::int32_t capacity = 0;
    std::int64_t received = 0;
};

/// libcurl write callback: appends size * count bytes to the FetchState behind state and
/// returns that count, or 0 (which aborts the transfer) when the body would pass MaxBody
/// or memory runs out.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* state) noexcept;

/// What tests may change about a fetch; a default-constructed one is what the program uses.
struct FetchOptions {
    /// A PEM file of authorities used in place of the platform's CA bundle file (libcurl's
    /// CA directory stays in force); empty for the platform's own.
    std::string caFile;
    /// When set, receives the buffer's capacity just before the final trim.
    std::int32_t* capacityBeforeTrim = nullptr;
};

/// Loads libcurl and runs its process-wide set-up, once; later calls only report the outcome.
/// FetchToMemory calls it, so the library costs nothing until the first lookup. False when
/// no libcurl 7.88 or newer, built with thread-safe set-up, can be loaded and set up; every
/// fetch then gives nothing.
bool InitialiseFetching();

/// One blocking GET of url, following redirects; the body's exact bytes, or nothing when the
/// transfer failed or the body was empty. The status code is not looked at.
std::optional<std::vector<char>> FetchToMemory(const std::string& url,
                                               const FetchOptions& options = {});

} // namespace quillon
