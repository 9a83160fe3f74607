#include "analysis/Entropy.h"

#include "analysis/FileAccess.h"
#include "analysis/FileAnalysis.h"
#include "analysis/detail/EntropyDetail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quillon {

namespace {

std::size_t SampleLength(std::int64_t size)
{
    if (size < static_cast<std::int64_t>(SampleBlockSize))
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    if (size <= MiddleSampleThreshold)
        return SampleBlockSize;
    return 2 * SampleBlockSize;
}

} // namespace

double ShannonEntropy(const unsigned char* bytes, std::size_t count)
{
    if (count == 0)
        return 0.0;
    std::array<std::uint64_t, 256> counts{};
    for (std::size_t i = 0; i < count; ++i)
        ++counts[bytes[i]];
    const double total = static_cast<double>(count);
    double entropy = 0.0;
    for (const std::uint64_t c : counts) {
        const double p = static_cast<double>(c) / total;
        if (p > 0)
            entropy -= p * (std::log(p) / std::log(2.0));
    }
    return entropy;
}

double EstimateEntropy(const std::string& path)
{
    return EstimateEntropyForSize(path, QueryFileSize(path));
}

double EstimateEntropyForSize(const std::string& path, std::int64_t size)
{
    // The sample length is fixed before anything is read; bytes that never arrive (the
    // file shrank) stay zero and are counted as zeros.
    std::vector<unsigned char> sample(SampleLength(size), 0);
    const FileHandle file = OpenRegularFileForReading(path);
    if (!file || sample.empty())
        return 0.0;
    const std::size_t firstBlock = std::min(sample.size(), SampleBlockSize);
    ReadFully(file.get(), sample.data(), firstBlock);
    if (size > MiddleSampleThreshold)
        ReadFullyAt(file.get(), sample.data() + firstBlock, SampleBlockSize,
                    static_cast<off_t>(size / 2));
    return ShannonEntropy(sample.data(), sample.size());
}

QString EntropyText(double estimate)
{
    // QString::number formats with "." whatever the locale; the narrowing is deliberate.
    const float narrowed = static_cast<float>(estimate);
    QString text = QString::number(static_cast<double>(narrowed), 'f', 3);
    if (text == QLatin1String("-0.000"))
        text.remove(0, 1); // a zero has no sign on screen
    return text;
}

} // namespace quillon
