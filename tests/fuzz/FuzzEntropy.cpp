// Any file gives an estimate in [0, 8] whose text has three decimals, equal to the entropy
// of the sample that the size rule picks. The first three input bytes give the file's
// length (up to 300000, so all three sample rules are reached) and the rest is repeated
// to fill it.
#include "analysis/Entropy.h"
#include "analysis/detail/EntropyDetail.h"

#include "MemoryFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    if (inputSize < 4)
        return 0;
    const std::size_t size =
        (std::size_t{input[0]} << 16 | std::size_t{input[1]} << 8 | input[2]) % 300001;
    std::vector<std::uint8_t> content(size);
    for (std::size_t i = 0; i < size; ++i)
        content[i] = input[3 + i % (inputSize - 3)];
    const std::uint8_t* data = content.data();
    const quillon::fuzz::MemoryFile file(data, size);
    const double estimate = quillon::EstimateEntropy(file.Path());
    if (!(estimate >= 0.0 && estimate <= 8.0))
        std::abort();
    const QString text = quillon::EntropyText(estimate);
    if (text.size() != 5 || text.at(1) != QLatin1Char('.') || text.startsWith(QLatin1Char('-')))
        std::abort();
    // The sample by the size rule: the whole of a small file, the first block of a middle one,
    // the first block and the block from the middle of a large one.
    std::vector<std::uint8_t> sample(data, data + std::min(size, quillon::SampleBlockSize));
    if (static_cast<std::int64_t>(size) > quillon::MiddleSampleThreshold)
        sample.insert(sample.end(), data + size / 2, data + size / 2 + quillon::SampleBlockSize);
    if (quillon::EntropyText(quillon::ShannonEntropy(sample.data(), sample.size())) != text)
        std::abort();
    return 0;
}
