#pragma once

// The yardstick of the in-process drop benchmarks: the three digest passes timed with OpenSSL
// EVP, each with its own file handle and 1 MiB buffer and sharing no code with the program, and
// the least time two cores take for them: made side by side as the program makes them, and,
// for information, one after the other.

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quillon::bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// One pass: open, read in 1 MiB chunks, digest, close. False when the file could not be read,
/// so that a broken reference never passes for a fast one.
inline bool ReferencePass(const std::string& path, const EVP_MD* algorithm)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Left uninitialised, as the program's is: only the pages a read fills are ever touched.
    constexpr std::size_t BufferSize = 1048576;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(BufferSize);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), algorithm, nullptr) == 1;
    while (ok) {
        const ssize_t n = ::read(fd, buffer.get(), BufferSize);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    ::close(fd);
    return ok;
}

/// The three passes of one run and the floor they give.
struct FloorRun {
    double md5 = 0;
    double sha1 = 0;
    double sha256 = 0;
    double floor = 0; ///< max(longest pass, sum of passes / 2)
};

/// Times the three reference passes once; false in ok when one could not read the file.
inline FloorRun TimeFloor(const std::string& path, bool& ok)
{
    FloorRun run;
    double* const times[] = {&run.md5, &run.sha1, &run.sha256};
    const EVP_MD* const algorithms[] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
    ok = true;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        ok = ok && ReferencePass(path, algorithms[i]);
        *times[i] = MillisecondsSince(start);
    }
    run.floor = std::max({run.md5, run.sha1, run.sha256, (run.md5 + run.sha1 + run.sha256) / 2.0});
    return run;
}

/// Times the three reference passes as the program makes them on two cores, started together:
/// MD5 on this thread, SHA-1 then SHA-256 on a thread started first. Both cores share caches
/// and memory, so the passes side by side take longer than the sequential floor says; this is
/// the least that any program making them this way takes. False in ok when one could not read
/// the file.
inline double TimeSideBySide(const std::string& path, bool& ok)
{
    const Clock::time_point start = Clock::now();
    std::future<bool> sha = std::async(std::launch::async, [&path] {
        return ReferencePass(path, EVP_sha1()) && ReferencePass(path, EVP_sha256());
    });
    const bool md5 = ReferencePass(path, EVP_md5());
    const bool shaRead = sha.get();
    const double milliseconds = MillisecondsSince(start);
    ok = md5 && shaRead;
    return milliseconds;
}

} // namespace quillon::bench
