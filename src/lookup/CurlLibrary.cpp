#include "lookup/CurlLibrary.h"

#include "lookup/LookupLog.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace quillon {

namespace {

// libcurl is loaded on the first fetch, not at start: with the two dozen libraries it needs
// (TLS, HTTP/2, SSH, LDAP, Kerberos, IDN, ...) it would cost the window's launch more time and
// memory than everything else the program adds to Qt, for a lookup most sessions never make.
constexpr char CurlLibraryName[] = "libcurl.so.4";
// The oldest libcurl the program was written against; older ones lack options it relies on.
constexpr unsigned int OldestCurl = 0x075800; // 7.88.0

template <typename Function> bool Resolve(void* library, const char* name, Function& function)
{
    void* const symbol = dlsym(library, name);
    std::memcpy(&function, &symbol, sizeof function);
    return symbol != nullptr;
}

// Filled once by LoadCurl when libcurl is usable (all null otherwise); read-only afterwards.
CurlFunctions curl;

// Fills curl when libcurl can be loaded and set up; leaves it null otherwise.
void LoadCurl()
{
    // Never unloaded: workers may still be fetching while the program ends.
    void* const library = dlopen(CurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qCDebug(LookupLog, "libcurl could not be loaded: %s", dlerror());
        return;
    }
    CurlFunctions loaded;
    if (!Resolve(library, "curl_version_info", loaded.VersionInfo) ||
        !Resolve(library, "curl_global_init", loaded.GlobalInit) ||
        !Resolve(library, "curl_easy_init", loaded.EasyInit) ||
        !Resolve(library, "curl_easy_setopt", loaded.EasySetopt) ||
        !Resolve(library, "curl_easy_perform", loaded.EasyPerform) ||
        !Resolve(library, "curl_easy_getinfo", loaded.EasyGetinfo) ||
        !Resolve(library, "curl_easy_strerror", loaded.EasyStrerror) ||
        !Resolve(library, "curl_easy_cleanup", loaded.EasyCleanup)) {
        qCDebug(LookupLog, "libcurl could not be loaded: a function is missing from %s",
                CurlLibraryName);
        return;
    }
    const curl_version_info_data* const version = loaded.VersionInfo(CURLVERSION_NOW);
    if (!version || version->version_num < OldestCurl) {
        qCDebug(LookupLog, "libcurl could not be loaded: version %s is older than 7.88",
                version && version->version ? version->version : "unknown");
        return;
    }
    // Set up from a worker while the window's thread runs: only safe in a libcurl built so.
    if ((version->features & CURL_VERSION_THREADSAFE) == 0) {
        qCDebug(LookupLog, "libcurl could not be loaded: %s is not built with thread-safe set-up",
                version->version);
        return;
    }
    const CURLcode setUp = loaded.GlobalInit(CURL_GLOBAL_DEFAULT);
    if (setUp != CURLE_OK) {
        qCDebug(LookupLog, "libcurl could not be loaded: its set-up failed with %d (%s)",
                static_cast<int>(setUp), loaded.EasyStrerror(setUp));
        return;
    }
    curl = loaded;
}

} // namespace

const CurlFunctions* LoadedCurl()
{
    static std::once_flag once;
    // Never undone: workers may still be fetching while the program ends. This runs on the
    // first lookup's worker while the window's thread goes on.
    std::call_once(once, LoadCurl);
    return curl.EasyInit ? &curl : nullptr;
}

} // namespace quillon
