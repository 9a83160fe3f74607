#include "lookup/HttpFetch.h"

#include <cstring>
#include <curl/curl.h>
#include <dlfcn.h>
#include <limits>
#include <mutex>
#include <new>

namespace quillon {

namespace {

constexpr char UserAgent[] = "Mozilla/5.0 Gecko/41.0 Firefox/41.0";

// libcurl's own default follows redirects without end, so a redirect loop would keep a worker
// busy for ever; a browser gives up after about twenty, and thirty is still generous.
constexpr long MaxRedirects = 30;

// Since 7.62 libcurl offers HTTP/2 over TLS unless told otherwise. The report request is one
// small GET that gains nothing from HTTP/2's streams, and asking for HTTP/1.1 keeps what goes
// over the wire the same whichever libcurl build is loaded.
constexpr long HttpVersion = CURL_HTTP_VERSION_1_1;

// libcurl also follows a redirect to ftp:// unless told otherwise, which would carry the request
// off HTTP, unencrypted, to wherever the Location points. Redirects stay within HTTP(S).
constexpr char RedirectProtocols[] = "http,https";

// libcurl is loaded on the first fetch, not at start: with the two dozen libraries it needs
// (TLS, HTTP/2, SSH, LDAP, Kerberos, IDN, ...) it would cost the window's launch more time and
// memory than everything else the program adds to Qt, for a lookup most sessions never make.
constexpr char CurlLibraryName[] = "libcurl.so.4";
// The oldest libcurl the program was written against; older ones lack options it relies on.
constexpr unsigned int OldestCurl = 0x075800; // 7.88.0

struct CurlFunctions {
    decltype(&curl_version_info) versionInfo = nullptr;
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
};

template <typename Function> bool Resolve(void* library, const char* name, Function& function)
{
    void* const symbol = dlsym(library, name);
    std::memcpy(&function, &symbol, sizeof function);
    return symbol != nullptr;
}

// Filled once by InitialiseFetching when libcurl is usable (all null otherwise); read-only
// afterwards.
CurlFunctions curl;

// Fills curl when libcurl can be loaded and set up; leaves it null otherwise.
void LoadCurl()
{
    // Never unloaded: workers may still be fetching while the program ends.
    void* const library = dlopen(CurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    CurlFunctions loaded;
    if (!Resolve(library, "curl_version_info", loaded.versionInfo) ||
        !Resolve(library, "curl_global_init", loaded.globalInit) ||
        !Resolve(library, "curl_easy_init", loaded.easyInit) ||
        !Resolve(library, "curl_easy_setopt", loaded.easySetopt) ||
        !Resolve(library, "curl_easy_perform", loaded.easyPerform) ||
        !Resolve(library, "curl_easy_cleanup", loaded.easyCleanup))
        return;
    const curl_version_info_data* const version = loaded.versionInfo(CURLVERSION_NOW);
    if (!version || version->version_num < OldestCurl)
        return;
    // Set up from a worker while the window's thread runs: only safe in a libcurl built so.
    if ((version->features & CURL_VERSION_THREADSAFE) == 0)
        return;
    if (loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return;
    curl = loaded;
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl.easyCleanup(handle); }
};

} // namespace

FetchState::FetchState() : buffer(static_cast<char*>(std::malloc(GrowthStep)))
{
    if (buffer)
        capacity = GrowthStep;
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* state) noexcept
{
    auto& body = *static_cast<FetchState*>(state);
    if (count != 0 && size > std::numeric_limits<std::size_t>::max() / count)
        return 0;
    const std::size_t n = size * count;
    if (n > static_cast<std::uint64_t>(FetchState::MaxBody - body.received))
        return 0; // the body would pass MaxBody: refuse it whole
    const auto pieceSize = static_cast<std::int64_t>(n);

    if (body.received + pieceSize > body.capacity) {
        // Below MaxBody the new capacity stays under 2 * MaxBody + GrowthStep, well inside 32 bits.
        const std::int64_t grown = std::int64_t{body.capacity} + pieceSize + FetchState::GrowthStep;
        char* block =
            static_cast<char*>(std::realloc(body.buffer.get(), static_cast<std::size_t>(grown)));
        if (!block)
            return 0; // the old block stays with body and is freed with it
        (void)body.buffer.release();
        body.buffer.reset(block);
        body.capacity = static_cast<std::int32_t>(grown);
    }
    if (n != 0)
        std::memcpy(body.buffer.get() + body.received, data, n);
    body.received += pieceSize;
    return n;
}

bool InitialiseFetching()
{
    static std::once_flag once;
    // Never undone: workers may still be fetching while the program ends. This runs on the
    // first lookup's worker while the window's thread goes on (see LoadCurl).
    std::call_once(once, LoadCurl);
    return curl.easyInit != nullptr;
}

std::optional<std::vector<char>> FetchToMemory(const std::string& url, const FetchOptions& options)
{
    if (!InitialiseFetching())
        return std::nullopt;
    const std::unique_ptr<CURL, EasyCleanup> handle(curl.easyInit());
    if (!handle)
        return std::nullopt;
    FetchState state;
    if (!state.buffer)
        return std::nullopt;

    CURL* const easy = handle.get();
    // Fetches run on workers beside the window's thread and may overlap; without this libcurl
    // would switch the whole process's SIGPIPE to ignored and back around every transfer.
    curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easySetopt(easy, CURLOPT_URL, url.c_str());
    curl.easySetopt(easy, CURLOPT_USERAGENT, UserAgent);
    const curl_write_callback append = &AppendBody;
    curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl.easySetopt(easy, CURLOPT_WRITEDATA, &state);
    curl.easySetopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl.easySetopt(easy, CURLOPT_HTTP_VERSION, HttpVersion);
    curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols);
    if (!options.caFile.empty())
        curl.easySetopt(easy, CURLOPT_CAINFO, options.caFile.c_str());

    if (curl.easyPerform(easy) != CURLE_OK)
        return std::nullopt;
    if (options.capacityBeforeTrim)
        *options.capacityBeforeTrim = state.capacity;
    if (state.received == 0)
        return std::nullopt; // an empty body counts as no answer
    const char* const begin = state.buffer.get();
    try {
        return std::vector<char>(begin, begin + state.received); // trimmed to the body's length
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon
