// quillon-tls-yardstick ORIGIN AUTHORITY: the yardstick for the memory a lookup adds. What
// libcurl, OpenSSL and one TLS handshake need by themselves, in a process that links libcrypto
// (as the program does, for its digests) and opens libcurl when it needs it (as the program's
// lookup does): it loads libcurl, runs its process-wide set-up, makes one HTTPS GET of ORIGIN
// (a loopback service whose certificate AUTHORITY signed) with the body thrown away, and cleans
// up. No Qt, no window, no second thread, none of the program's code.
//
// Prints one JSON object: resident memory at the start, after loading libcurl, after its set-up
// and after the transfer, and the peak; the yardstick is the peak less the start.

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The kibibytes on one "Name:   123 kB" line of /proc/self/status; -1 when absent. Plain
// system calls, so that the measuring itself brings in nothing of the C++ library's streams.
long StatusKib(const char* name)
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8192];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const std::size_t length = std::strlen(name);
    for (const char* line = text; line != nullptr && *line != '\0';) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':')
            return std::strtol(line + length + 1, nullptr, 10);
        line = std::strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return -1;
}

template <typename Function> bool Resolve(void* library, const char* name, Function& function)
{
    void* const symbol = dlsym(library, name);
    std::memcpy(&function, &symbol, sizeof function);
    return symbol != nullptr;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) noexcept
{
    return size * count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: quillon-tls-yardstick ORIGIN AUTHORITY\n", stderr);
        return 2;
    }
    // Linked as the program links it; nothing of it runs before the transfer's set-up.
    if (OpenSSL_version_num() == 0)
        return 1;
    const long start = StatusKib("VmRSS");

    void* const library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    if (!library || !Resolve(library, "curl_global_init", globalInit) ||
        !Resolve(library, "curl_easy_init", easyInit) ||
        !Resolve(library, "curl_easy_setopt", setopt) ||
        !Resolve(library, "curl_easy_perform", perform) ||
        !Resolve(library, "curl_easy_cleanup", cleanup)) {
        std::fputs("cannot load libcurl\n", stderr);
        return 1;
    }
    const long loaded = StatusKib("VmRSS");
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    const long setUp = StatusKib("VmRSS");

    CURL* const easy = easyInit();
    if (!easy)
        return 1;
    const std::string url = std::string(argv[1]) + "/yardstick";
    setopt(easy, CURLOPT_NOSIGNAL, 1L);
    setopt(easy, CURLOPT_URL, url.c_str());
    setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setopt(easy, CURLOPT_CAINFO, argv[2]);
    const curl_write_callback discard = &Discard;
    setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode result = perform(easy);
    cleanup(easy);
    if (result != CURLE_OK) {
        std::fprintf(stderr, "the transfer failed: %d\n", static_cast<int>(result));
        return 1;
    }
    std::printf("{\"start_rss_kib\": %ld, \"loaded_rss_kib\": %ld, \"set_up_rss_kib\": %ld, "
                "\"after_rss_kib\": %ld, \"peak_rss_kib\": %ld, \"yardstick_kib\": %ld}\n",
                start, loaded, setUp, StatusKib("VmRSS"), StatusKib("VmHWM"),
                StatusKib("VmHWM") - start);
    return 0;
}
