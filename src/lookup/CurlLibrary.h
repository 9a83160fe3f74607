#pragma once

// libcurl as the lookup uses it: opened at the first fetch, not linked at start.

#include <curl/curl.h>

namespace quillon {

/// The libcurl functions the fetch calls, resolved from the loaded library.
struct CurlFunctions {
    decltype(&curl_version_info) VersionInfo = nullptr;
    decltype(&curl_global_init) GlobalInit = nullptr;
    decltype(&curl_easy_init) EasyInit = nullptr;
    decltype(&curl_easy_setopt) EasySetopt = nullptr;
    decltype(&curl_easy_perform) EasyPerform = nullptr;
    decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
};

/// Loads libcurl and runs its process-wide set-up on the first call; later calls only return
/// the outcome. The functions of a libcurl 7.88 or newer built with thread-safe set-up, or null
/// when no such library can be loaded and set up. Never unloaded.
const CurlFunctions* LoadedCurl();

} // namespace quillon
