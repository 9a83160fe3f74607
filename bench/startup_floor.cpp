// quillon-startup-floor [PATH]: links exactly what quillon-bench links and, without a
// path, ends before doing anything. Timed as a whole process it shows how much of
// quillon-bench's time is only the loading of its libraries. With a path it also runs the
// three digest passes once on this thread, so the cost of the digest library's first use
// shows on its own.

#include "analysis/FileAnalysis.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 0;
    const std::string path = argv[1];
    std::size_t length = 0;
    for (const auto algorithm : {quillon::DigestAlgorithm::Md5, quillon::DigestAlgorithm::Sha1,
                                 quillon::DigestAlgorithm::Sha256})
        length += quillon::FileDigestHex(path, algorithm).size();
    std::printf("%zu\n", length);
    return 0;
}
