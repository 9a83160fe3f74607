// quillon-curl-init-bench: how long curl_global_init with its default flags takes in a
// fresh process, which is what the program pays for it at start-up. Prints one JSON object.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>

int main()
{
    const auto start = std::chrono::steady_clock::now();
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result != CURLE_OK)
        return 1;
    std::printf("{\"curl_global_init_ms\": %.3f}\n", ms);
    return 0;
}
