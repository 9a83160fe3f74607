#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillon {

/// How a fetch reaches its server; a default-constructed one is what the program uses.
struct FetchOptions {
    /// A PEM file of authorities used in place of the platform's CA bundle file (libcurl's
    /// CA directory stays in force); empty for the platform's own.
    std::string CaFile;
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
