// quillon-drop-bench PATH [RUNS]: times, inside one process, the analysis of one accepted
// drop of PATH against the fastest two cores could possibly do it.
//
// The reference is the two-core floor: each of the three digest passes timed alone with
// OpenSSL EVP (its own file handle and 1 MiB buffer, nothing shared with the code under
// test), then max(longest pass, sum of passes / 2). Every run times the passes and the
// drop back to back, so both see the same machine; the figures are medians over the runs.
// Prints one JSON object on stdout.

#include "analysis/Entropy.h"
#include "analysis/FileAnalysis.h"
#include "analysis/HexPreview.h"

#include <QString>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One reference pass: open, read in 1 MiB chunks, digest, close. Returns false when the
// file could not be read, so that a broken reference never passes for a fast one.
bool ReferencePass(const std::string& path, const EVP_MD* algorithm)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buffer(1048576);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), algorithm, nullptr) == 1;
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    ::close(fd);
    return ok;
}

// Keeps the results of the timed work alive, so the compiler cannot drop any of it.
std::size_t g_sink = 0;

struct DropTimes {
    double entropy = 0;
    double size = 0;
    double digests = 0;
    double fieldsAndPreview = 0;
    double total = 0;
};

// The drop's analysis in the window's order: acceptance, entropy, size, digests, the two
// clipboard tests, preview.
DropTimes TimeDrop(const std::string& path)
{
    DropTimes times;
    const Clock::time_point start = Clock::now();
    if (!quillon::IsAcceptedFile(path))
        std::abort();
    const QString entropy = quillon::EntropyText(quillon::EstimateEntropy(path));
    times.entropy = MillisecondsSince(start);
    const QString size = quillon::SizeText(quillon::QueryFileSize(path));
    times.size = MillisecondsSince(start) - times.entropy;
    const quillon::DigestSet digests = quillon::ComputeDigestSet(path);
    times.digests = MillisecondsSince(start) - times.entropy - times.size;
    const QString clipboard;
    const bool sha1Matches = quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Sha1Hex));
    const bool md5Matches = quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Md5Hex));
    const QString preview = quillon::HexPreviewText(path);
    times.total = MillisecondsSince(start);
    times.fieldsAndPreview = times.total - times.entropy - times.size - times.digests;
    g_sink += static_cast<std::size_t>(entropy.size() + size.size() + preview.size()) + digests.Md5Hex.size()
              + digests.Sha1Hex.size() + digests.Sha256Hex.size() + (sha1Matches ? 1u : 0u)
              + (md5Matches ? 1u : 0u);
    if (digests.Md5Hex.size() != 32 || digests.Sha1Hex.size() != 40 || digests.Sha256Hex.size() != 64)
        std::abort();
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: quillon-drop-bench PATH [RUNS]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 21;
    if (runs < 1 || !quillon::IsAcceptedFile(path)) {
        std::fputs("need an accepted file and at least one run\n", stderr);
        return 2;
    }

    const EVP_MD* const algorithms[] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
    // One untimed round fills the page cache and lets OpenSSL and the thread start-up
    // settle, as they have by the time a person drops a file.
    for (const EVP_MD* algorithm : algorithms)
        if (!ReferencePass(path, algorithm))
            return 1;
    TimeDrop(path);

    std::vector<double> passTimes[3];
    std::vector<double> floors;
    std::vector<DropTimes> drops;
    for (int run = 0; run < runs; ++run) {
        double longest = 0;
        double sum = 0;
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point start = Clock::now();
            if (!ReferencePass(path, algorithms[i]))
                return 1;
            const double elapsed = MillisecondsSince(start);
            passTimes[i].push_back(elapsed);
            longest = std::max(longest, elapsed);
            sum += elapsed;
        }
        floors.push_back(std::max(longest, sum / 2.0));
        drops.push_back(TimeDrop(path));
    }

    auto medianOf = [&drops](double DropTimes::*field) {
        std::vector<double> values;
        for (const DropTimes& d : drops)
            values.push_back(d.*field);
        return Median(values);
    };
    const double floor = Median(floors);
    const double total = medianOf(&DropTimes::total);
    std::printf("{\"runs\": %d, \"md5_ms\": %.3f, \"sha1_ms\": %.3f, \"sha256_ms\": %.3f, "
                "\"floor_ms\": %.3f, \"drop_ms\": %.3f, \"ratio\": %.3f, "
                "\"entropy_ms\": %.3f, \"size_ms\": %.3f, \"digests_ms\": %.3f, "
                "\"fields_and_preview_ms\": %.3f, \"sink\": %zu}\n",
                runs, Median(passTimes[0]), Median(passTimes[1]), Median(passTimes[2]), floor, total,
                total / floor, medianOf(&DropTimes::entropy), medianOf(&DropTimes::size),
                medianOf(&DropTimes::digests), medianOf(&DropTimes::fieldsAndPreview), g_sink);
    return 0;
}
