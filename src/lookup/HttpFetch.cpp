#include "lookup/HttpFetch.h"

#include "lookup/CurlLibrary.h"
#include "lookup/LookupLog.h"
#include "lookup/detail/FetchDetail.h"

#include <cstring>
#include <limits>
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

struct EasyCleanup {
    const CurlFunctions* Curl;
    void operator()(CURL* handle) const { Curl->EasyCleanup(handle); }
};

} // namespace

FetchState::FetchState() : Buffer(static_cast<char*>(std::malloc(GrowthStep)))
{
    if (Buffer)
        Capacity = GrowthStep;
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* state) noexcept
{
    auto& body = *static_cast<FetchState*>(state);
    if (count != 0 && size > std::numeric_limits<std::size_t>::max() / count)
        return 0;
    const std::size_t n = size * count;
    if (n > static_cast<std::uint64_t>(FetchState::MaxBody - body.Received))
        return 0; // the body would pass MaxBody: refuse it whole
    const auto pieceSize = static_cast<std::int64_t>(n);

    if (body.Received + pieceSize > body.Capacity) {
        // Below MaxBody the new capacity stays under 2 * MaxBody + GrowthStep, well inside 32 bits.
        const std::int64_t grown = std::int64_t{body.Capacity} + pieceSize + FetchState::GrowthStep;
        char* block =
            static_cast<char*>(std::realloc(body.Buffer.get(), static_cast<std::size_t>(grown)));
        if (!block)
            return 0; // the old block stays with body and is freed with it
        (void)body.Buffer.release();
        body.Buffer.reset(block);
        body.Capacity = static_cast<std::int32_t>(grown);
    }
    if (n != 0)
        std::memcpy(body.Buffer.get() + body.Received, data, n);
    body.Received += pieceSize;
    return n;
}

bool InitialiseFetching()
{
    return LoadedCurl() != nullptr;
}

std::optional<std::vector<char>> FetchToMemory(const std::string& url, const FetchOptions& options)
{
    return FetchToMemory(url, options, nullptr);
}

std::optional<std::vector<char>> FetchToMemory(const std::string& url, const FetchOptions& options,
                                               std::int32_t* capacityBeforeTrim)
{
    const CurlFunctions* const curl = LoadedCurl();
    if (!curl) {
        qCDebug(LookupLog, "no request: libcurl is not available");
        return std::nullopt;
    }
    const std::unique_ptr<CURL, EasyCleanup> handle(curl->EasyInit(), EasyCleanup{curl});
    if (!handle) {
        qCDebug(LookupLog, "no request: libcurl could not start a transfer");
        return std::nullopt;
    }
    FetchState state;
    if (!state.Buffer) {
        qCDebug(LookupLog, "no request: no memory for the body");
        return std::nullopt;
    }

    CURL* const easy = handle.get();
    // Fetches run on workers beside the window's thread and may overlap; without this libcurl
    // would switch the whole process's SIGPIPE to ignored and back around every transfer.
    curl->EasySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->EasySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl->EasySetopt(easy, CURLOPT_URL, url.c_str());
    curl->EasySetopt(easy, CURLOPT_USERAGENT, UserAgent);
    const curl_write_callback append = &AppendBody;
    curl->EasySetopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl->EasySetopt(easy, CURLOPT_WRITEDATA, &state);
    curl->EasySetopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl->EasySetopt(easy, CURLOPT_HTTP_VERSION, HttpVersion);
    curl->EasySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols);
    if (!options.CaFile.empty())
        curl->EasySetopt(easy, CURLOPT_CAINFO, options.CaFile.c_str());

    const CURLcode result = curl->EasyPerform(easy);
    long status = 0;
    curl->EasyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    qCDebug(LookupLog, "transfer ended: libcurl result %d (%s), HTTP status %ld, %lld body bytes",
            static_cast<int>(result), curl->EasyStrerror(result), status,
            static_cast<long long>(state.Received));
    if (result != CURLE_OK)
        return std::nullopt;
    if (capacityBeforeTrim)
        *capacityBeforeTrim = state.Capacity;
    if (state.Received == 0) {
        qCDebug(LookupLog, "no answer: the body is empty");
        return std::nullopt; // an empty body counts as no answer
    }
    const char* const begin = state.Buffer.get();
    try {
        return std::vector<char>(begin, begin + state.Received); // trimmed to the body's length
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon
