// quillon-drop-bench PATH [RUNS]: times, inside one process, the analysis of one accepted
// drop of PATH against the fastest two cores could possibly do it.
//
// The reference is the two-core floor: each of the three digest passes timed alone with
// OpenSSL EVP (its own file handle and 1 MiB buffer, nothing shared with the code under
// test), then max(longest pass, sum of passes / 2). Every run times the passes and the
// drop back to back, so both see the same machine; the figures are medians over the runs.
// Prints one JSON object on stdout.

#include "TwoCoreFloor.h"

#include "analysis/Entropy.h"
#include "analysis/FileAnalysis.h"
#include "analysis/HexPreview.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quillon::bench::Clock;
using quillon::bench::Median;
using quillon::bench::MillisecondsSince;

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
    const bool sha1Matches =
        quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Sha1Hex));
    const bool md5Matches =
        quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Md5Hex));
    const QString preview = quillon::HexPreviewText(path);
    times.total = MillisecondsSince(start);
    times.fieldsAndPreview = times.total - times.entropy - times.size - times.digests;
    g_sink += static_cast<std::size_t>(entropy.size() + size.size() + preview.size()) +
              digests.Md5Hex.size() + digests.Sha1Hex.size() + digests.Sha256Hex.size() +
              (sha1Matches ? 1u : 0u) + (md5Matches ? 1u : 0u);
    if (digests.Md5Hex.size() != 32 || digests.Sha1Hex.size() != 40 ||
        digests.Sha256Hex.size() != 64)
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

    // One untimed round fills the page cache and lets OpenSSL and the thread start-up
    // settle, as they have by the time a person drops a file.
    bool ok = false;
    quillon::bench::TimeFloor(path, ok);
    if (!ok)
        return 1;
    TimeDrop(path);

    std::vector<quillon::bench::FloorRun> floors;
    std::vector<DropTimes> drops;
    for (int run = 0; run < runs; ++run) {
        floors.push_back(quillon::bench::TimeFloor(path, ok));
        if (!ok)
            return 1;
        drops.push_back(TimeDrop(path));
    }

    auto floorMedian = [&floors](double quillon::bench::FloorRun::*field) {
        std::vector<double> values;
        for (const quillon::bench::FloorRun& f : floors)
            values.push_back(f.*field);
        return Median(values);
    };
    auto medianOf = [&drops](double DropTimes::*field) {
        std::vector<double> values;
        for (const DropTimes& d : drops)
            values.push_back(d.*field);
        return Median(values);
    };
    const double floor = floorMedian(&quillon::bench::FloorRun::floor);
    const double total = medianOf(&DropTimes::total);
    std::printf("{\"runs\": %d, \"md5_ms\": %.3f, \"sha1_ms\": %.3f, \"sha256_ms\": %.3f, "
                "\"floor_ms\": %.3f, \"drop_ms\": %.3f, \"ratio\": %.3f, "
                "\"entropy_ms\": %.3f, \"size_ms\": %.3f, \"digests_ms\": %.3f, "
                "\"fields_and_preview_ms\": %.3f, \"sink\": %zu}\n",
                runs, floorMedian(&quillon::bench::FloorRun::md5),
                floorMedian(&quillon::bench::FloorRun::sha1),
                floorMedian(&quillon::bench::FloorRun::sha256), floor, total, total / floor,
                medianOf(&DropTimes::entropy), medianOf(&DropTimes::size),
                medianOf(&DropTimes::digests), medianOf(&DropTimes::fieldsAndPreview), g_sink);
    return 0;
}
