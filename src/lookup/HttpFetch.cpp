#include "lookup/HttpFetch.h"

#include <cstring>
#include <curl/curl.h>
#include <limits>
#include <mutex>
#include <new>

namespace quillon {

namespace {

constexpr char UserAgent[] = "Mozilla/5.0 Gecko/41.0 Firefox/41.0";

// libcurl's own default follows redirects without end, so a redirect loop would keep a worker
// busy for ever; a browser gives up after about twenty, and thirty is still generous.
constexpr long MaxRedirects = 30;

// Since 7.62 libcurl offers HTTP/2 over TLS unless told otherwise; the report request has
// always been one plain HTTP/1.1 GET, and servers see it as such.
constexpr long HttpVersion = CURL_HTTP_VERSION_1_1;

// libcurl also follows a redirect to ftp:// unless told otherwise, which would carry the request
// off HTTP, unencrypted, to wherever the Location points. Redirects stay within HTTP(S).
constexpr char RedirectProtocols[] = "http,https";

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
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

void InitialiseFetching()
{
    static std::once_flag once;
    // Never undone: workers may still be fetching while the program ends.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::vector<char>> FetchToMemory(const std::string& url, const FetchOptions& options)
{
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle)
        return std::nullopt;
    FetchState state;
    if (!state.buffer)
        return std::nullopt;

    CURL* const easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent);
    const curl_write_callback append = &AppendBody;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, HttpVersion);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols);
    if (!options.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());

    if (curl_easy_perform(easy) != CURLE_OK)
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
